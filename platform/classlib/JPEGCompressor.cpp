/*
 * Turns pixel rows, or quantised coefficients made elsewhere, into JPEG data through one libjpeg
 * object. Setup fixes the destination and parameters; then start and writeRows, or
 * requestCoefficients and writeCoefficients, supply the picture, and finish completes the output.
 * A libjpeg error jumps back into the running step, which returns false and leaves the text in the
 * shared error manager for fail to throw.
 */
#include "platform/classlib/JPEGCompressor.h"

#include "platform/classlib/JPEG.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <string>

TJPEGCompressor::TJPEGCompressor()
{
    InitJpegErrors(err_);
    cinfo.err = &err_.pub;
    jpeg_create_compress(&cinfo);
}

TJPEGCompressor::~TJPEGCompressor()
{
    jpeg_destroy_compress(&cinfo);
    std::free(out_);
}

bool TJPEGCompressor::setup(const TJPEGWriteSettings& s)
{
    if (setjmp(err_.jump))
        return false;
    // jpeg_mem_dest allocates the buffer with malloc and sets out_ and outSize_ for good only when
    // compression finishes, so they are read after finish and released with free.
    if (destination)
        cinfo.dest = destination;
    else
        jpeg_mem_dest(&cinfo, &out_, &outSize_);
    cinfo.image_width = JDIMENSION(s.width);
    cinfo.image_height = JDIMENSION(s.height);
    cinfo.in_color_space = s.space;
    cinfo.input_components = s.components;
    // The defaults depend on the input colour space set above and overwrite colour space, quality
    // and scan script, so the settings' own choices follow. The progressive script comes last
    // because it depends on the component count.
    jpeg_set_defaults(&cinfo);
    if (s.grayscale)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    if (s.progressive)
        jpeg_simple_progression(&cinfo);
    return true;
}

bool TJPEGCompressor::start()
{
    if (setjmp(err_.jump))
        return false;
    jpeg_start_compress(&cinfo, TRUE);
    return true;
}

bool TJPEGCompressor::writeRows(JSAMPARRAY rows, JDIMENSION count)
{
    if (setjmp(err_.jump))
        return false;
    JDIMENSION done = 0;
    while (done < count) {
        JDIMENSION n = jpeg_write_scanlines(&cinfo, rows + done, count - done);
        if (n == 0)
            return false;
        done += n;
    }
    return true;
}

bool TJPEGCompressor::requestCoefficients(Coefficients& k)
{
    if (setjmp(err_.jump))
        return false;
    auto* common = reinterpret_cast<j_common_ptr>(&cinfo);
    int maxH = 1, maxV = 1;
    for (int c = 0; c < cinfo.num_components; ++c) {
        maxH = std::max(maxH, cinfo.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, cinfo.comp_info[c].v_samp_factor);
    }
    // A component's blocks as libjpeg counts them, rounded up to whole MCUs.
    auto blocksOf = [](JDIMENSION size, int samp, int maxSamp) {
        // For a width of 100 with luma sampled 2 and chroma 1, luma gives 215 / 16 = 13 blocks,
        // rounded up to 14, and chroma 115 / 16 = 7: seven MCUs each. The 64-bit product cannot
        // overflow.
        const uint64_t n = (uint64_t(size) * unsigned(samp) + 8u * unsigned(maxSamp) - 1) / (8u * unsigned(maxSamp));
        return JDIMENSION((n + unsigned(samp) - 1) / unsigned(samp) * unsigned(samp));
    };
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        k.rows[c] = blocksOf(cinfo.image_height, comp.v_samp_factor, maxV);
        k.columns[c] = blocksOf(cinfo.image_width, comp.h_samp_factor, maxH);
        k.arrays[c] = (*cinfo.mem->request_virt_barray)(common, JPOOL_IMAGE, FALSE, k.columns[c], k.rows[c], k.rows[c]);
    }
    (*cinfo.mem->realize_virt_arrays)(common);
    return true;
}

bool TJPEGCompressor::writeCoefficients(jvirt_barray_ptr* arrays)
{
    if (setjmp(err_.jump))
        return false;
    jpeg_write_coefficients(&cinfo, arrays);
    return true;
}

bool TJPEGCompressor::finish()
{
    if (setjmp(err_.jump))
        return false;
    jpeg_finish_compress(&cinfo);
    return true;
}

void TJPEGCompressor::fail() const
{
    // The text is empty when writeRows stopped because libjpeg took no rows, as no libjpeg error
    // was raised.
    throw EJPEG(err_.message[0] ? std::string("JPEG error: ") + err_.message : std::string("JPEG error"));
}

std::vector<uint8_t> CompressJPEGRows(const JSAMPROW* rows, const TJPEGWriteSettings& settings)
{
    TJPEGCompressor e;
    if (!e.setup(settings) || !e.start() ||
        !e.writeRows(const_cast<JSAMPARRAY>(rows), JDIMENSION(settings.height)) || !e.finish())
        e.fail();
    return e.Bytes();
}
