#include "imaging/TIFFImage.h"

#include "imaging/LinarBitmap.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <tiffio.h>

namespace {

// Collects the first error of one handle; libtiff's per-handle handlers keep messages out of
// stderr and out of other threads' handles.
struct ErrorSink {
    std::string first;
};

int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* sink = static_cast<ErrorSink*>(user);
    if (sink && sink->first.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        sink->first = module && *module ? std::string(module) + ": " + buf : std::string(buf);
    }
    return 1;  // handled: the global handler is not called
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void silenceGlobalHandlers()
{
    // A few messages are raised before a handle exists; they must not reach stderr either.
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

class Options {
public:
    explicit Options(ErrorSink& sink)
    {
        silenceGlobalHandlers();
        opts_ = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(opts_, onError, &sink);
        TIFFOpenOptionsSetWarningHandlerExtR(opts_, onWarning, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts_, tmsize_t(kMaxPictureBytes));
    }
    ~Options() { TIFFOpenOptionsFree(opts_); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    TIFFOpenOptions* get() const { return opts_; }

private:
    TIFFOpenOptions* opts_;
};

class Handle {
public:
    explicit Handle(TIFF* tif) : tif_(tif) {}
    ~Handle()
    {
        if (tif_)
            TIFFClose(tif_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    TIFF* get() const { return tif_; }
    // Closes now; TIFFClose cannot report failure, so writers flush first.
    void close()
    {
        if (tif_)
            TIFFClose(tif_);
        tif_ = nullptr;
    }

private:
    TIFF* tif_;
};

[[noreturn]] void fail(const ErrorSink& sink, const std::string& what)
{
    throw ETIFFError(sink.first.empty() ? "TIFF: " + what : "TIFF: " + what + " (" + sink.first + ")");
}

// Reading from memory for streams and fuzzing.
struct MemoryFile {
    const uint8_t* data;
    toff_t size;
    toff_t pos;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* m = static_cast<MemoryFile*>(h);
    if (n <= 0 || m->pos >= m->size)
        return 0;
    const toff_t left = m->size - m->pos;
    const toff_t take = toff_t(n) < left ? toff_t(n) : left;
    std::memcpy(buf, m->data + m->pos, size_t(take));
    m->pos += take;
    return tmsize_t(take);
}

tmsize_t memWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t memSeek(thandle_t h, toff_t off, int whence)
{
    auto* m = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    m->pos = base + off;
    return m->pos;
}

int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }

int memMap(thandle_t h, void** base, toff_t* size)
{
    auto* m = static_cast<MemoryFile*>(h);
    *base = const_cast<uint8_t*>(m->data);
    *size = m->size;
    return 1;
}

void memUnmap(thandle_t, void*, toff_t) {}

// An 8-bit RGB image with one unassociated alpha sample, stored top-down: read as it is, since
// the RGBA interface would premultiply the colours and lose the exact values.
bool isStraightRGBA(TIFF* tif)
{
    uint16_t photometric = 0, bps = 0, spp = 0, planar = 0, orientation = 0, extraCount = 0;
    uint16_t* extra = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB)
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    return bps == 8 && spp == 4 && planar == PLANARCONFIG_CONTIG && orientation == ORIENTATION_TOPLEFT &&
           extraCount == 1 && extra && extra[0] == EXTRASAMPLE_UNASSALPHA && !TIFFIsTiled(tif);
}

// Whether the RGBA interface will hand over premultiplied colours with alpha. It premultiplies
// colour with unassociated alpha, but hands grey with unassociated alpha over as stored.
bool hasPremultipliedAlpha(TIFF* tif)
{
    uint16_t photometric = 0, spp = 0, extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (extraCount >= 1 && extra) {
        if (extra[0] == EXTRASAMPLE_UNASSALPHA && TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) &&
            (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE))
            return false;
        return extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
    }
    // libtiff takes four RGB samples without the tag as associated alpha.
    return TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_RGB && spp == 4;
}

// libtiff's RGBA reader, told not to stop on errors, also "succeeds" when no strip decodes at all
// and then hands over whatever its strip buffer held. The first strip or tile must decode.
bool firstBlockDecodes(TIFF* tif)
{
    const bool tiled = TIFFIsTiled(tif);
    // A strip may be the whole picture: its first rows tell as much.
    const uint64_t size = tiled ? TIFFTileSize64(tif) : std::min(TIFFStripSize64(tif), TIFFVStripSize64(tif, 16));
    if (size == 0 || size > kMaxPictureBytes)
        return false;
    std::vector<uint8_t> block(static_cast<size_t>(size));
    const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, 0, block.data(), tmsize_t(size))
                               : TIFFReadEncodedStrip(tif, 0, block.data(), tmsize_t(size));
    // Reading a strip leaves the decoder part way; scanline reading must start afresh.
    if (got > 0 && !TIFFSetDirectory(tif, TIFFCurrentDirectory(tif)))
        return false;
    return got > 0;
}

void readStraightRGBA(TIFF* tif, const ErrorSink& sink, TBitmap& bitmap, uint32_t w, uint32_t h)
{
    if (TIFFScanlineSize64(tif) != uint64_t(w) * 4)
        fail(sink, "invalid scanline size");
    uint32_t good = 0;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = bitmap.ScanLine(int(y));
        if (TIFFReadScanline(tif, row, y, 0) < 0) {
            std::memset(row, 0, size_t(w) * 4);
            continue;  // damage in one strip does not end the picture
        }
        ++good;
        for (uint32_t x = 0; x < w; ++x)
            std::swap(row[4 * x], row[4 * x + 2]);
    }
    if (good == 0)
        fail(sink, "cannot decode image");
}

// libtiff follows the chain of directories without reading them, and stops at a loop.
int countPages(TIFF* tif)
{
    return int(std::clamp<tdir_t>(TIFFNumberOfDirectories(tif), 1, 1 << 20));
}

void readTIFF(TIFF* tif, const ErrorSink& sink, TBitmap& bitmap)
{
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        fail(sink, "missing image size");
    if (!PictureSizeOk(w, h, 4))
        throw ETIFFError("TIFF: invalid image size " + std::to_string(w) + " x " + std::to_string(h));
    const bool straight = isStraightRGBA(tif);
    if (!straight) {
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tif, message))
            throw ETIFFError(std::string("TIFF: cannot decode image (") + message + ")");
    }
    // Before the picture is allocated: a header promising a huge picture over no data ends here.
    if (!firstBlockDecodes(tif))
        fail(sink, "cannot decode image");
    // Decoded in place: a large picture is not copied once more.
    TBitmap& bmp = bitmap;
    if (bmp.PixelFormat() == pf32bit && bmp.Width() == int(w) && bmp.Height() == int(h)) {
        // Memory of a picture of the same size is reused; it starts zeroed all the same.
        std::memset(bmp.ScanLine(0), 0, size_t(bmp.BytesPerLine()) * h);
    } else {
        bmp = TBitmap();
        bmp.SetPixelFormat(pf32bit);
        bmp.SetSize(int(w), int(h));
    }
    bmp.SetTransparent(false);
    bmp.SetTransparentColor(clDefault);
    if (bmp.BytesPerLine() != int(w) * 4 || (h > 1 && bmp.ScanLine(1) != bmp.ScanLine(0) + size_t(w) * 4))
        throw ETIFFError("TIFF: unexpected bitmap layout");
    if (straight) {
        readStraightRGBA(tif, sink, bmp, w, h);
    } else {
        const bool premultiplied = hasPremultipliedAlpha(tif);
        // Fills whatever it could decode; the raster starts zeroed, so nothing undefined shows.
        auto* raster = reinterpret_cast<uint32_t*>(bmp.ScanLine(0));
        if (!TIFFReadRGBAImageOriented(tif, w, h, raster, ORIENTATION_TOPLEFT, 0))
            fail(sink, "cannot decode image");
        // Red and blue change places: libtiff packs red in the low byte.
        const size_t count = size_t(w) * h;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = raster[i];
            raster[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        }
        if (premultiplied) {
            // The bitmap holds straight alpha.
            for (uint32_t y = 0; y < h; ++y) {
                uint8_t* p = bmp.ScanLine(int(y));
                for (uint32_t x = 0; x < w; ++x, p += 4) {
                    const unsigned a = p[3];
                    if (a == 255)
                        continue;
                    for (int c = 0; c < 3; ++c)
                        p[c] = a == 0 ? 0 : uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
                }
            }
        }
    }
}

}  // namespace

void LoadTIFF(const std::filesystem::path& file, TBitmap& bitmap, int* pages)
{
    ErrorSink sink;
    Options opts(sink);
    Handle tif(TIFFOpenExt(file.string().c_str(), "r", opts.get()));
    if (!tif.get())
        fail(sink, "cannot open " + file.string());
    readTIFF(tif.get(), sink, bitmap);
    if (pages)
        *pages = countPages(tif.get());
}

void LoadTIFFFromMemory(const uint8_t* data, size_t size, TBitmap& bitmap, int* pages)
{
    ErrorSink sink;
    Options opts(sink);
    MemoryFile mem{data, toff_t(size), 0};
    Handle tif(TIFFClientOpenExt("memory", "rm", &mem, memRead, memWrite, memSeek, memClose, memSize, memMap,
                                 memUnmap, opts.get()));
    if (!tif.get())
        fail(sink, "cannot open data");
    readTIFF(tif.get(), sink, bitmap);
    if (pages)
        *pages = countPages(tif.get());
}

void WriteTIFFFile(const std::filesystem::path& file, const TGraphic& graphic, uint8_t alphaMode, int32_t compression)
{
    TBitmap bmp;
    if (auto* b = dynamic_cast<const TBitmap*>(&graphic))
        bmp = *b;
    else
        bmp.Assign(graphic);
    if (bmp.Empty())
        throw ETIFFError("TIFF: empty image");
    if (alphaMode == 1)
        bmp.SetPixelFormat(pf24bit);
    else if (alphaMode == 2)
        bmp.SetPixelFormat(pf32bit);
    else if (bmp.PixelFormat() != pf32bit)
        bmp.SetPixelFormat(pf24bit);
    const bool alpha = bmp.PixelFormat() == pf32bit;
    const int spp = alpha ? 4 : 3;
    if (compression < 0 || compression > 0xFFFF || !TIFFIsCODECConfigured(uint16_t(compression)))
        throw ETIFFError("TIFF: unsupported compression " + std::to_string(compression));

    ErrorSink sink;
    Options opts(sink);
    Handle tif(TIFFOpenExt(file.string().c_str(), "w", opts.get()));
    if (!tif.get())
        fail(sink, "cannot create " + file.string());
    TIFF* t = tif.get();
    const uint32_t w = uint32_t(bmp.Width()), h = uint32_t(bmp.Height());
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, h) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    if (ok && alpha) {
        // The picture's alpha is straight, so the file says so; associated alpha would make
        // readers take the colours as premultiplied.
        uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    ok = ok && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1) &&
         TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
         TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
         TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(compression));
    if (!ok)
        fail(sink, "cannot set tags");
    std::vector<uint8_t> row(size_t(w) * size_t(spp));
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = bmp.ScanLine(int(y));
        uint8_t* d = row.data();
        for (uint32_t x = 0; x < w; ++x, s += spp, d += spp) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (alpha)
                d[3] = s[3];
        }
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0)
            fail(sink, "cannot write row " + std::to_string(y));
    }
    if (!TIFFFlush(t))
        fail(sink, "cannot write " + file.string());
    tif.close();
}

void SaveTIFF(const std::filesystem::path& file, const TGraphic& graphic, uint8_t alphaMode, int32_t compression)
{
    WriteTIFFFile(file, graphic, alphaMode, compression);
}
