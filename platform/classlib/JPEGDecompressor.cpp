/*
 * Decodes JPEG data from memory into pixel rows or quantised coefficients through one libjpeg
 * object. A source and a header come first; then either start and readRows or skipRows, or
 * readCoefficients and blockRows, take the picture, and finish drops what is left. The steps share
 * one error manager, whose text is filled by libjpeg, by the scan limit or by the data-size check,
 * and which fail turns into an exception.
 */
#include "platform/classlib/JPEGDecompressor.h"

#include "platform/classlib/JPEG.h"
#include "platform/classlib/Warnings.h"

#include <csetjmp>
#include <cstdio>

namespace {

// A progressive file may hold any number of scans, each a pass over the whole coefficient
// buffer; a hostile file with thousands of empty scans would take minutes.
constexpr int kMaxScans = 1000;

void progressMonitor(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        // Scan 1000 still passes and scan 1001 stops the decode. The text is written before the
        // jump, so the step that returns false has a message to report.
        if (d->input_scan_number > kMaxScans) {
            auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
            std::snprintf(err->message, sizeof err->message, "JPEG: too many scans (more than %d)", kMaxScans);
            longjmp(err->jump, 1);
        }
    }
}

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void unexpectedEnd()
{
    try {
        ShowWarning("Warning", "JPEG decompression error. Unexpected end of input.");
    } catch (...) {
        // Nothing may unwind through libjpeg's frames.
    }
}

void initSource(j_decompress_ptr) {}

// Returning TRUE tells libjpeg that data is there, so it never suspends. If it asks again after
// the two marker bytes, it gets them again, with another warning.
boolean fillInput(j_decompress_ptr cinfo)
{
    unexpectedEnd();
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    // Skipping 50 bytes with 20 left discards those 20 and supplies the end marker. Skipping
    // exactly what is left empties the buffer, and the next read calls fillInput.
    if (size_t(count) > cinfo->src->bytes_in_buffer) {
        fillInput(cinfo);
        return;
    }
    cinfo->src->next_input_byte += count;
    cinfo->src->bytes_in_buffer -= size_t(count);
}

void termSource(j_decompress_ptr) {}

// Huffman data spends at least one bit on each 8 x 8 block of each component; data that cannot
// hold that much cannot describe the picture it declares, so its size is never allocated.
// libjpeg fills missing data with flat blocks, which would make a few bytes a giant picture.
bool enoughData(jpeg_decompress_struct& cinfo, JpegErrorManager& err, size_t available)
{
    // A 1600 x 1600 picture in 4:2:0 has 200 x 200 luma blocks and twice 100 x 100 chroma blocks,
    // 60000 in all, so at least 7500 bytes must be available.
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i)
        blocks += uint64_t(cinfo.comp_info[i].width_in_blocks) * cinfo.comp_info[i].height_in_blocks;
    if (uint64_t(available) * 8 >= blocks)
        return true;
    std::snprintf(err.message, sizeof err.message, "not enough image data for %u x %u", cinfo.image_width,
                  cinfo.image_height);
    return false;
}

}  // namespace

TJPEGDecompressor::TJPEGDecompressor()
{
    // The error manager is in place before the create call, which already reports its failures
    // through it. Creation clears the rest of the struct, so the progress monitor and the memory
    // limit are set after it.
    InitJpegErrors(err_);
    cinfo.err = &err_.pub;
    jpeg_create_decompress(&cinfo);
    progress_.progress_monitor = progressMonitor;
    cinfo.progress = &progress_;
    // Progressive and multi-scan files keep the whole coefficient image in memory.
    cinfo.mem->max_memory_to_use = long(kMaxPictureBytes);
}

TJPEGDecompressor::~TJPEGDecompressor() { jpeg_destroy_decompress(&cinfo); }

bool TJPEGDecompressor::readHeader(const uint8_t* data, size_t size)
{
    if (setjmp(err_.jump))
        return false;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // After the header, bytes_in_buffer counts only what follows it, so large metadata before the
    // image does not count as picture data.
    return enoughData(cinfo, err_, cinfo.src->bytes_in_buffer);
}

bool TJPEGDecompressor::setBlockSource(const uint8_t* data, size_t size)
{
    // Only pointers are kept: data must stay valid until decoding from it is over. No libjpeg
    // function is called here, so no jump buffer is needed.
    block_.pub.init_source = initSource;
    block_.pub.fill_input_buffer = fillInput;
    block_.pub.skip_input_data = skipInput;
    block_.pub.resync_to_restart = jpeg_resync_to_restart;
    block_.pub.term_source = termSource;
    block_.pub.next_input_byte = data;
    block_.pub.bytes_in_buffer = size;
    block_.data = data;
    block_.size = size;
    cinfo.src = &block_.pub;
    return true;
}

bool TJPEGDecompressor::readHeader(bool requireImage, int& result)
{
    if (setjmp(err_.jump))
        return false;
    // With requireImage false, a stream holding only tables is a normal result; with true, libjpeg
    // raises an error for it and this returns false.
    result = jpeg_read_header(&cinfo, requireImage ? TRUE : FALSE);
    return true;
}

bool TJPEGDecompressor::holdsPicture(uint64_t available)
{
    // Where size_t is 32 bits, a count above its range is capped rather than wrapped to a small
    // number that would refuse a good picture.
    return enoughData(cinfo, err_, size_t(std::min<uint64_t>(available, SIZE_MAX)));
}

bool TJPEGDecompressor::calcOutput()
{
    if (setjmp(err_.jump))
        return false;
    jpeg_calc_output_dimensions(&cinfo);
    return true;
}

bool TJPEGDecompressor::start()
{
    if (setjmp(err_.jump))
        return false;
    jpeg_start_decompress(&cinfo);
    return true;
}

bool TJPEGDecompressor::readRows(JSAMPARRAY rows, JDIMENSION count, JDIMENSION* done)
{
    // done is cleared before the jump buffer is armed and updated after each read, so when libjpeg
    // fails midway the caller still knows how many rows arrived.
    if (done)
        *done = 0;
    if (setjmp(err_.jump))
        return false;
    JDIMENSION got = 0;
    while (got < count && cinfo.output_scanline < cinfo.output_height) {
        JDIMENSION n = jpeg_read_scanlines(&cinfo, rows + got, count - got);
        if (n == 0)
            break;
        got += n;
        if (done)
            *done = got;
    }
    return true;
}

bool TJPEGDecompressor::readCoefficients(jvirt_barray_ptr*& arrays)
{
    if (setjmp(err_.jump))
        return false;
    // The arrays belong to libjpeg's image memory: finish, abort or the destructor frees them, so
    // they must be used before that.
    arrays = jpeg_read_coefficients(&cinfo);
    return true;
}

bool TJPEGDecompressor::blockRows(jvirt_barray_ptr array, JDIMENSION row, JDIMENSION count, JBLOCKARRAY& blocks)
{
    if (setjmp(err_.jump))
        return false;
    // FALSE asks for read access only. blocks points into the decoder's own memory and is not a
    // copy.
    blocks = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), array, row, count, FALSE);
    return true;
}

bool TJPEGDecompressor::skipRows(JDIMENSION count)
{
    if (setjmp(err_.jump))
        return false;
    while (count > 0 && cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION n = jpeg_skip_scanlines(&cinfo, count);
        if (n == 0)
            break;
        count -= n;
    }
    return true;
}

bool TJPEGDecompressor::finish()
{
    if (setjmp(err_.jump))
        return false;
    // Aborting works at any row, whereas jpeg_finish_decompress raises an error while rows are
    // still unread. It releases the image's memory but keeps the object usable for another header.
    jpeg_abort_decompress(&cinfo);
    return true;
}

bool TJPEGDecompressor::abort() { return finish(); }

void TJPEGDecompressor::fail() const
{
    throw EJPEG(err_.message[0] ? std::string("JPEG error: ") + err_.message : std::string("JPEG error"));
}
