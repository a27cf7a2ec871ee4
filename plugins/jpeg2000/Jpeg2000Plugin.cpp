// JPEG 2000 (JP2 file format and raw J2K code streams) for the image-format plug-in host, over
// OpenJPEG. Save options: "rate=R" with R the compressed size as a fraction of the 24-bit (or 8-bit
// grey) picture; R missing, not a number, not above 0 or at least 1 gives lossless coding.
#include "imaging/ImageContainer.h"

#include <openjpeg.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Zero is success, so decode can test the result of detectCodec as a condition and pass a failure
// straight on.
enum Result { kOk = 0, kCannotOpen = 2, kBadData = 3, kBadPixelFormat = 4, kCannotClose = 5 };

// Decoding keeps one int32 per sample of every component; beyond this the file is refused.
constexpr uint64_t kMaxSampleBytes = uint64_t(1) << 31;
// On loading this is measured at 3 bytes a pixel, grey included, so the largest square picture is
// 18918 x 18918; on saving, paletted pixels count 1 byte.
constexpr uint64_t kMaxPictureBytes = uint64_t(1) << 30;

char loadFilter[] = "JPEG 2000 (*.jp2;*.j2k;*.jpc)|*.jp2;*.j2k;*.jpc";
char saveFilter[] = "JPEG 2000 (*.jp2;*.j2k;*.jpc)|*.jp2;*.j2k;*.jpc";

void quiet(const char*, void*) {}

// Replaces the three message handlers with one that drops the text, so a failure shows through
// return values alone.
void silence(opj_codec_t* codec)
{
    opj_set_info_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_error_handler(codec, quiet, nullptr);
}

// Owns the OpenJPEG handles: every early return in decode and encode releases what was created so
// far, and members still null are skipped.
struct Codec {
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    ~Codec()
    {
        if (stream)
            opj_stream_destroy(stream);
        if (codec)
            opj_destroy_codec(codec);
        if (image)
            opj_image_destroy(image);
    }
};

// Chooses the format by the first bytes, not by the extension. A JP2 file needs its 12-byte
// signature box, a raw code stream its first two markers. The format is set only when kOk is
// returned.
int detectCodec(const char* fileName, OPJ_CODEC_FORMAT& format)
{
    std::FILE* f = std::fopen(fileName, "rb");
    if (!f)
        return kCannotOpen;
    unsigned char head[12] = {};
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    static const unsigned char jp2[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10};
    if (n == 12 && std::memcmp(head, jp2, 12) == 0)
        format = OPJ_CODEC_JP2;
    else if (n >= 4 && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51)
        format = OPJ_CODEC_J2K;
    else
        return kBadData;
    return kOk;
}

// One component sampled at picture pixel (x, y), brought to 'bits' bits. Subsampled components
// are widened by repeating samples; the column of every picture column is worked out once.
struct Sampler {
    const opj_image_comp_t* comp = nullptr;
    // Lifts signed samples to start at 0: with 8 bits it is 128, so -128..127 becomes 0..255.
    int offset = 0;
    // The index within a component line for each picture column.
    std::vector<uint32_t> columns;

    // Needs dx above 0, w above 0 and prec from 1 to 31; decode checks these first, as the
    // division, the clamp and the shift depend on them.
    void setUp(const opj_image_comp_t* c, uint32_t imageX0, uint32_t width)
    {
        comp = c;
        offset = c->sgnd ? int(1u << (c->prec - 1)) : 0;
        columns.resize(width);
        for (uint32_t x = 0; x < width; ++x) {
            // With both origins 0 and dx 2, picture columns 0 to 5 read samples 0, 0, 1, 1, 2, 2.
            // The clamp matters at odd origins: imageX0 1, dx 2 and c->x0 1 give -1 for the first
            // column, which becomes 0.
            int64_t cx = int64_t((uint64_t(imageX0) + x) / c->dx) - int64_t(c->x0);
            columns[x] = uint32_t(std::clamp<int64_t>(cx, 0, int64_t(c->w) - 1));
        }
    }
    // Finds the component line for picture line y by the same mapping as the columns. The pointer
    // leads into the image's own samples, so it is good only while the image exists.
    const OPJ_INT32* row(uint32_t imageY0, uint32_t y) const
    {
        int64_t cy = int64_t((uint64_t(imageY0) + y) / comp->dy) - int64_t(comp->y0);
        cy = std::clamp<int64_t>(cy, 0, int64_t(comp->h) - 1);
        return comp->data + cy * int64_t(comp->w);
    }
    // Reduces by shifting and widens by proportion, so full scale stays full scale: a 12-bit 4095
    // becomes 4095 >> 4 = 255 at 8 bits, and a 4-bit 15 becomes 15 * 255 / 15 = 255.
    int scaled(const OPJ_INT32* line, uint32_t x, int bits) const
    {
        int64_t v = int64_t(line[columns[x]]) + offset;
        const int prec = int(comp->prec);
        const int64_t maxOut = (int64_t(1) << bits) - 1;
        if (prec > bits)
            v >>= prec - bits;
        else if (prec < bits)
            v = v * maxOut / ((int64_t(1) << prec) - 1);
        // A sample beyond its declared precision would otherwise wrap when the caller narrows it
        // to bytes.
        return int(std::clamp<int64_t>(v, 0, maxOut));
    }
};

// Adds a half to round to nearest, and clamps before the conversion because converting an
// out-of-range double to uint8_t is undefined.
uint8_t clamp8(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

// Reads the header, checks the sizes it declares, and only then decodes the samples and packs them
// into a malloc'ed buffer. The caller's container is changed only on success; LibFreeImage later
// frees the buffer.
int decode(const char* fileName, TImageContainer* out)
{
    OPJ_CODEC_FORMAT format;
    if (int r = detectCodec(fileName, format))
        return r;
    Codec c;
    c.codec = opj_create_decompress(format);
    if (!c.codec)
        return kBadData;
    // Done before the header is read, so messages from parsing it are dropped too.
    silence(c.codec);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(c.codec, &parameters))
        return kBadData;
    c.stream = opj_stream_create_default_file_stream(fileName, OPJ_TRUE);
    if (!c.stream)
        return kCannotOpen;
    if (!opj_read_header(c.stream, c.codec, &c.image) || !c.image)
        return kBadData;

    const opj_image_t* img = c.image;
    if (img->x1 <= img->x0 || img->y1 <= img->y0 || img->numcomps == 0)
        return kBadData;
    // The check above guarantees x1 > x0 and y1 > y0, so these unsigned subtractions cannot wrap.
    const uint64_t width = img->x1 - img->x0, height = img->y1 - img->y0;
    // The result holds its sizes as int32_t; the limit also keeps width * height * 3 below within
    // 64 bits.
    if (width > INT32_MAX || height > INT32_MAX)
        return kBadData;
    uint64_t samples = 0;
    for (uint32_t i = 0; i < img->numcomps; ++i) {
        const opj_image_comp_t& comp = img->comps[i];
        if (comp.dx == 0 || comp.dy == 0)
            return kBadData;
        // The + 1 allows for a partly covered last sample: width 5 with dx 2 needs 3 samples, and
        // 5 / 2 + 1 is 3.
        samples += (width / comp.dx + 1) * (height / comp.dy + 1);
        if (samples * 4 > kMaxSampleBytes)
            return kBadData;
    }
    if (width * height * 3 > kMaxPictureBytes)
        return kBadData;
    if (!opj_decode(c.codec, c.stream, c.image) || !opj_end_decompress(c.codec, c.stream))
        return kBadData;

    // Components after the third, such as alpha, are ignored, and a two-component picture is shown
    // as grey from its first.
    const uint32_t used = img->numcomps >= 3 ? 3 : 1;
    Sampler s[3];
    // Checked after decoding, when the data pointers are filled in, and before setUp and row rely
    // on these values.
    for (uint32_t i = 0; i < used; ++i) {
        const opj_image_comp_t& comp = img->comps[i];
        if (!comp.data || comp.w == 0 || comp.h == 0 || comp.prec < 1 || comp.prec > 31 || comp.dx == 0
            || comp.dy == 0)
            return kBadData;
    }
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    // The samplers keep pointers into the image owned by c, so they must not outlive it.
    for (uint32_t i = 0; i < used; ++i)
        s[i].setUp(&img->comps[i], img->x0, w);
    const size_t area = size_t(width) * size_t(height);

    TImageContainer result{};
    result.Width = int32_t(w);
    result.Height = int32_t(h);
    // Grey deeper than 8 bits keeps 16 bits a pixel; colour of any depth is brought to 8 bits a
    // channel.
    if (used == 1 && img->comps[0].prec > 8) {
        auto* p = static_cast<uint8_t*>(std::malloc(area * 2));
        if (!p)
            return kBadData;
        for (uint32_t y = 0; y < h; ++y) {
            const OPJ_INT32* line = s[0].row(img->y0, y);
            for (uint32_t x = 0; x < w; ++x) {
                int v = s[0].scaled(line, x, 16);
                size_t i = (size_t(y) * w + x) * 2;
                // Low byte first: 0x1234 is stored as 0x34, 0x12.
                p[i] = uint8_t(v);
                p[i + 1] = uint8_t(v >> 8);
            }
        }
        result.Format = kContainerGray16;
        result.Pixels = p;
    } else if (used == 1) {
        auto* p = static_cast<uint8_t*>(std::malloc(area));
        if (!p)
            return kBadData;
        for (uint32_t y = 0; y < h; ++y) {
            const OPJ_INT32* line = s[0].row(img->y0, y);
            for (uint32_t x = 0; x < w; ++x)
                p[size_t(y) * w + x] = uint8_t(s[0].scaled(line, x, 8));
        }
        result.Format = kContainerPaletted; // no palette: the grey ramp
        result.Pixels = p;
    } else {
        auto* p = static_cast<uint8_t*>(std::malloc(area * 3));
        if (!p)
            return kBadData;
        // Only a picture marked as sYCC is converted here; three components of any other colour
        // space are taken as red, green and blue.
        const bool ycc = img->color_space == OPJ_CLRSPC_SYCC;
        for (uint32_t y = 0; y < h; ++y) {
            const OPJ_INT32* l0 = s[0].row(img->y0, y);
            const OPJ_INT32* l1 = s[1].row(img->y0, y);
            const OPJ_INT32* l2 = s[2].row(img->y0, y);
            for (uint32_t x = 0; x < w; ++x) {
                int r = s[0].scaled(l0, x, 8), g = s[1].scaled(l1, x, 8), b = s[2].scaled(l2, x, 8);
                if (ycc) {
                    // Chroma is stored with 128 as its zero. Y 100, cb 0 and cr 50 give red 170.1,
                    // green 64.3 and blue 100, stored as 170, 64 and 100.
                    const double Y = r, cb = g - 128.0, cr = b - 128.0;
                    r = clamp8(Y + 1.402 * cr);
                    g = clamp8(Y - 0.344136 * cb - 0.714136 * cr);
                    b = clamp8(Y + 1.772 * cb);
                }
                uint8_t* q = p + (size_t(y) * w + x) * 3;
                // The container's pixel order is blue, green, red.
                q[0] = uint8_t(b);
                q[1] = uint8_t(g);
                q[2] = uint8_t(r);
            }
        }
        result.Format = kContainerBGR;
        result.Pixels = p;
    }
    // Options is the one field kept from the caller's container; the assignment below replaces
    // everything else, with fields not set above at zero.
    result.Options = out->Options;
    *out = result;
    return kOk;
}

// The rate from "rate=R" (the decimal point is always '.'); 0 means lossless.
double rateOf(const char* options)
{
    if (!options)
        return 0;
    std::string_view text(options);
    size_t p = text.find("rate=");
    if (p == std::string_view::npos)
        return 0;
    text.remove_prefix(p + 5);
    double rate = 0;
    // Parsing stops at the first character that is no part of a number, so "rate=0.1;x" gives 0.1.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rate);
    // Written as !(rate > 0) so that a parsed "nan" is refused as well.
    if (ec != std::errc() || !(rate > 0) || rate >= 1)
        return 0;
    return rate;
}

// Spreads the packed pixels into one plane per component and codes them. Paletted and BGR pictures
// are accepted; the 16-bit grey that decode can deliver is answered with kBadPixelFormat.
int encode(const char* fileName, const char* ext, const TImageContainer* in)
{
    if (in->Width < 1 || in->Height < 1 || !in->Pixels)
        return kBadData;
    const bool paletted = in->Format == kContainerPaletted;
    if (!paletted && in->Format != kContainerBGR)
        return kBadPixelFormat;
    const uint64_t w = uint64_t(in->Width), h = uint64_t(in->Height);
    const uint64_t pixelBytes = paletted ? 1 : 3;
    if (w * h * pixelBytes > kMaxPictureBytes)
        return kBadData;
    // A BytesPerLine that is zero, negative or too small means packed lines: 10 BGR pixels take 30
    // bytes, while a given 32 is kept as 32.
    const uint64_t stride = std::max<uint64_t>(uint64_t(std::max(in->BytesPerLine, 0)), w * pixelBytes);
    const auto* pixels = static_cast<const uint8_t*>(in->Pixels);
    const auto* palette = static_cast<const uint8_t*>(in->Palette);

    bool grey = !paletted ? false : true;
    // When entry i is (i, i, i) throughout, the index is itself the grey value and one component
    // is enough. A single differing entry makes it a colour picture. A missing palette counts as
    // the grey ramp, matching what decode delivers.
    if (paletted && palette)
        for (int i = 0; i < 256 && grey; ++i)
            grey = palette[i * 3] == i && palette[i * 3 + 1] == i && palette[i * 3 + 2] == i;
    const uint32_t n = grey ? 1 : 3;

    opj_image_cmptparm_t params[3];
    std::memset(params, 0, sizeof params);
    for (uint32_t i = 0; i < n; ++i) {
        params[i].dx = params[i].dy = 1;
        params[i].w = uint32_t(w);
        params[i].h = uint32_t(h);
        params[i].prec = 8;
        params[i].sgnd = 0;
    }
    Codec c;
    c.image = opj_image_create(n, params, n == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!c.image)
        return kBadData;
    // The picture area is set apart from the component sizes given in params, and the encoder
    // setup reads it.
    c.image->x0 = c.image->y0 = 0;
    c.image->x1 = uint32_t(w);
    c.image->y1 = uint32_t(h);
    for (uint64_t y = 0; y < h; ++y) {
        const uint8_t* row = pixels + y * stride;
        for (uint64_t x = 0; x < w; ++x) {
            // The planes are packed, so the target index uses the width while the source line uses
            // the stride.
            const size_t i = size_t(y * w + x);
            if (grey) {
                c.image->comps[0].data[i] = row[x];
            } else if (paletted) {
                // Palette entries are in blue, green, red order like the pixels, and component 0
                // is red.
                const uint8_t* e = palette + row[x] * 3;
                c.image->comps[0].data[i] = e[2];
                c.image->comps[1].data[i] = e[1];
                c.image->comps[2].data[i] = e[0];
            } else {
                c.image->comps[0].data[i] = row[x * 3 + 2];
                c.image->comps[1].data[i] = row[x * 3 + 1];
                c.image->comps[2].data[i] = row[x * 3];
            }
        }
    }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    const double rate = rateOf(in->Options);
    parameters.tcp_numlayers = 1;
    parameters.cp_disto_alloc = 1;
    // OpenJPEG wants a compression ratio, not a fraction: rate 0.1 becomes 10, meaning 10:1. With
    // 0 and the reversible transform chosen below, coding is lossless.
    parameters.tcp_rates[0] = rate > 0 ? float(1.0 / rate) : 0.0f;
    parameters.irreversible = rate > 0 ? 1 : 0;
    // The colour transform works on three components, so it must stay off for grey.
    parameters.tcp_mct = n == 3 ? 1 : 0;
    // Each resolution level halves the picture; a level count the picture cannot hold fails.
    int levels = 1;
    // The shorter side decides: for 100 x 5 it goes 5, 2, 1 and gives 3 levels; a side of 1 pixel
    // gives 1, and 6 is the most.
    for (uint64_t side = std::min(w, h); side > 1 && levels < 6; side >>= 1)
        ++levels;
    parameters.numresolution = levels;

    std::string_view e(ext ? ext : "");
    // These four spellings give a raw code stream; any other extension, or none, gives a JP2 file.
    const bool codestream = e == "J2K" || e == "JPC" || e == "j2k" || e == "jpc";
    c.codec = opj_create_compress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    if (!c.codec)
        return kBadData;
    silence(c.codec);
    if (!opj_setup_encoder(c.codec, &parameters, c.image))
        return kBadData;
    // Opened for writing only now, so a picture or parameters refused above leave an existing file
    // untouched.
    c.stream = opj_stream_create_default_file_stream(fileName, OPJ_FALSE);
    if (!c.stream)
        return kCannotOpen;
    if (!opj_start_compress(c.codec, c.image, c.stream) || !opj_encode(c.codec, c.stream))
        return kBadData;
    // The end step finishes the file, so its failure has a code of its own even though the picture
    // was coded.
    if (!opj_end_compress(c.codec, c.stream))
        return kCannotClose;
    return kOk;
}

} // namespace

extern "C" {

// The extension is not consulted, as decode goes by the file's content.
__attribute__((visibility("default"))) int LibLoadImage(char* fileName, char* ext, TImageContainer* image)
{
    if (!fileName || !image)
        return kCannotOpen;
    return decode(fileName, image);
}

__attribute__((visibility("default"))) int LibSaveImage(char* fileName, char* ext, TImageContainer* image)
{
    if (!fileName || !image)
        return kCannotOpen;
    return encode(fileName, ext, image);
}

// Uses free, so both buffers must come from malloc, as those of decode do. Clearing the pointers
// makes a second call do nothing; Options is left alone.
__attribute__((visibility("default"))) int LibFreeImage(TImageContainer* image)
{
    if (image) {
        std::free(image->Pixels);
        std::free(image->Palette);
        image->Pixels = nullptr;
        image->Palette = nullptr;
    }
    return 0;
}

// Both filters are static text inside the plug-in, which the caller must not free.
__attribute__((visibility("default"))) char* LibGetLoadFilter() { return loadFilter; }
__attribute__((visibility("default"))) char* LibGetSaveFilter() { return saveFilter; }

}
