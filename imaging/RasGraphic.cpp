/*
 * Reads and writes Sun raster pictures as a TBitmap, with big-endian header fields. Loading checks
 * the header and the stream's remaining length, fills a local bitmap row by row, and assigns it to
 * the object only at the end, so a failed load keeps the old picture. Saving builds the whole file
 * in memory and writes it in one call, using the same row padding and byte order that loading
 * expects.
 */
#include "imaging/RasGraphic.h"

#include "imaging/LinarBitmap.h"
#include "platform/filestreams/ByteOrder.h"

#include <vector>

namespace {

constexpr uint32_t kMagic = 0x59A66A95;

[[noreturn]] void RasError() { throw EInvalidGraphic("RAS Error!"); }

// Header fields beyond 32 bits cannot be written.
void AppendField(std::vector<uint8_t>& out, uint64_t v)
{
    if (v > UINT32_MAX)
        RasError();
    AppendBE32(out, uint32_t(v));
}

} // namespace

void TRASGraphic::LoadFromStream(TStream& stream)
{
    uint8_t h[32];
    stream.ReadBuffer(h, 32);
    // The data length at offset 16 is not read; the size is worked out from width, height and
    // depth instead.
    const uint32_t width = GetBE32(h + 4), height = GetBE32(h + 8), depth = GetBE32(h + 12);
    const uint32_t type = GetBE32(h + 20), mapType = GetBE32(h + 24), mapLength = GetBE32(h + 28);
    if (GetBE32(h) != kMagic || width == 0 || height == 0 || type > 3 ||
        (depth != 1 && depth != 8 && depth != 24 && depth != 32))
        RasError();
    // After this, the types left are 0, 1 and 3, and the depths 8, 24 and 32.
    if (depth == 1 || type == 2)
        RasError();
    if (depth == 8 && mapType == 2)
        RasError();
    if (depth == 8 && mapType == 1 && mapLength != 768)
        RasError();
    const int bytes = int(depth / 8);
    if (!PictureSizeOk(width, height, 4))
        RasError();
    // Rows are padded to an even length; a file shorter than its pixels is refused before the
    // picture is sized.
    const int64_t rowBytes = (int64_t(width) * bytes + 1) / 2 * 2;
    const int64_t mapBytes = (depth == 8 && mapType == 1) ? 768 : mapLength;
    // Measured from the current position, since the raster may be embedded in a larger stream.
    const int64_t left = stream.Size() - stream.Position();
    if (mapBytes + rowBytes * height > left)
        throw EReadError("Stream read error");

    TBitmap bmp;
    if (depth == 8) {
        bmp.SetPixelFormat(pf8bit);
        bmp.SetSize(int(width), int(height));
        std::vector<TRGBQuad>& pal = bmp.Palette();
        if (mapType == 0) {
            pal.assign(256, TRGBQuad{});
            for (int i = 0; i < 256; ++i)
                pal[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
            // A grey picture may still carry map bytes, which have to be passed over to reach the
            // pixels.
            stream.Seek(mapLength, soCurrent);
        } else if (mapType == 1) {
            uint8_t map[768];
            stream.ReadBuffer(map, 768);
            pal.assign(256, TRGBQuad{});
            // The map is stored as 256 reds, then 256 greens, then 256 blues, while the quad takes
            // blue first.
            for (int i = 0; i < 256; ++i)
                pal[i] = TRGBQuad{map[512 + i], map[256 + i], map[i], 0};
        } else {
            stream.Seek(mapLength, soCurrent);
        }
    } else {
        bmp.SetPixelFormat(depth == 24 ? pf24bit : pf32bit);
        bmp.SetSize(int(width), int(height));
        stream.Seek(mapLength, soCurrent);
    }

    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (uint32_t y = 0; y < height; ++y) {
        // Reads the padding byte too, keeping the stream aligned on the next row; the loops below
        // copy only width pixels.
        stream.ReadBuffer(row.data(), rowBytes);
        uint8_t* out = bmp.ScanLine(int(y));
        const uint8_t* in = row.data();
        if (depth == 8) {
            std::copy(in, in + width, out);
        } else if (depth == 24) {
            for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
                // Bitmap rows hold blue, green, red. Type 3 stores red first and is swapped; types
                // 0 and 1 already match.
                if (type == 3)
                    out[0] = in[2], out[1] = in[1], out[2] = in[0];
                else
                    out[0] = in[0], out[1] = in[1], out[2] = in[2];
            }
        } else {
            for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
                if (type == 3)
                    out[0] = in[3], out[1] = in[2], out[2] = in[1];
                else
                    out[0] = in[1], out[1] = in[2], out[2] = in[3];
                // The extra byte comes first in the file but last in the bitmap.
                out[3] = in[0];
            }
        }
    }
    // The base class is named to assign just the bitmap part of this object.
    TBitmap::operator=(bmp);
}

void TRASGraphic::SaveToStream(TStream& stream)
{
    // Works on a copy, because the format changes below must not alter the picture being saved.
    TBitmap bmp(*this);
    switch (bmp.PixelFormat()) {
    case pf1bit:
    case pf4bit:
        // Loading accepts neither 1-bit nor 4-bit data, so these are widened to 8 bits with a
        // palette.
        bmp.SetPixelFormat(pf8bit);
        break;
    case pf8bit:
    case pf24bit:
    case pf32bit:
        break;
    default:
        bmp.SetPixelFormat(pf24bit);
    }
    const int64_t w = bmp.Width(), h = bmp.Height();
    const TPixelFormat pf = bmp.PixelFormat();
    std::vector<uint8_t> out;
    AppendField(out, kMagic);
    AppendField(out, w);
    AppendField(out, h);
    if (pf == pf8bit) {
        AppendField(out, 8);
        // This size includes the padding: a width of 5 and height of 2 give 6 * 2 = 12 bytes.
        AppendField(out, (w + (w & 1)) * h);
        AppendField(out, 1);
        AppendField(out, 1);
        AppendField(out, 768);
        const std::vector<TRGBQuad>& pal = bmp.Palette();
        // The map has 256 entries whatever the palette's length; the ones it lacks are written as
        // black.
        auto entry = [&](int i) { return i < int(pal.size()) ? pal[i] : TRGBQuad{}; };
        for (int i = 0; i < 256; ++i)
            out.push_back(entry(i).rgbRed);
        for (int i = 0; i < 256; ++i)
            out.push_back(entry(i).rgbGreen);
        for (int i = 0; i < 256; ++i)
            out.push_back(entry(i).rgbBlue);
    } else if (pf == pf32bit) {
        AppendField(out, 32);
        AppendField(out, w * h * 4);
        AppendField(out, 1);
        AppendField(out, 0);
        AppendField(out, 0);
    } else {
        AppendField(out, 24);
        // 3 * w is odd exactly when w is, so w & 1 is the right padding here as well.
        AppendField(out, (w * 3 + (w & 1)) * h);
        AppendField(out, 1);
        AppendField(out, 0);
        AppendField(out, 0);
    }
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* p = bmp.ScanLine(int(y));
        if (pf == pf8bit) {
            out.insert(out.end(), p, p + w);
            if (w & 1)
                out.push_back(0);
        } else if (pf == pf32bit) {
            for (int64_t x = 0; x < w; ++x, p += 4)
                out.insert(out.end(), {p[3], p[0], p[1], p[2]});
        } else {
            out.insert(out.end(), p, p + w * 3);
            if (w & 1)
                out.push_back(0);
        }
    }
    stream.WriteBuffer(out.data(), int64_t(out.size()));
}

void RegisterRasUnit()
{
    // The class name given here is the one UnregisterRasUnit passes to remove the format again.
    TPicture::RegisterFileFormat("ras", "Sun RAS", "TRASGraphic", [] { return std::make_unique<TRASGraphic>(); });
}

void UnregisterRasUnit() { TPicture::UnregisterGraphicClass("TRASGraphic"); }
