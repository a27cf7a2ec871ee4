/*
 * Loads, saves and converts icon and cursor images of 1, 4, 8 or 24 bits. LoadFromStream has
 * NewImage size the buffers of an image from its header and then fills them; SaveToStream lays the
 * same buffers out again behind a fresh directory. Colour and mask rows stay bottom-up as in the
 * file, so the drawing and converting methods turn a top-down row y into file row Height - 1 - y
 * before asking Masked or PixelColor. Palettes are held red first, while the file has blue first,
 * so both loading and saving swap them.
 */
#include "imaging/IconList.h"

#include "platform/filestreams/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

// Set in the flag byte of loaded palette entries; SaveToStream writes 0 there instead.
constexpr uint8_t PC_RESERVED = 0x01;

// Bytes in a row padded to 32 bits: 17 pixels of 4 bits are 68 bits, (68 + 31) / 32 = 3 units, 12
// bytes. The 64-bit width keeps the product from overflowing.
int32_t rowBytes(int64_t width, int32_t bits)
{
    return int32_t(((width * bits + 31) / 32) * 4);
}


// Closest palette entry by the sum of squared differences, the first of equals.
int nearestIndex(const std::vector<TRGBQuad>& pal, TColor c)
{
    int best = 0;
    // Above the largest possible distance, 3 * 255 * 255 = 195075, so the first entry is taken at
    // once. An empty palette yields index 0.
    int bestDist = 1 << 30;
    for (size_t i = 0; i < pal.size(); ++i) {
        const int dr = pal[i].rgbRed - GetRValue(c), dg = pal[i].rgbGreen - GetGValue(c),
                  db = pal[i].rgbBlue - GetBValue(c);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = int(i);
            if (d == 0)
                break;
        }
    }
    return best;
}

}  // namespace

TIconImage::TIconImage(int32_t width, int32_t height, int32_t bitCount)
{
    switch (bitCount) {
    case 1: PixelFormat = pf1bit; break;
    case 4: PixelFormat = pf4bit; break;
    case 8: PixelFormat = pf8bit; break;
    case 24: PixelFormat = pf24bit; break;
    default: throw Exception("Unsupported pixel format");
    }
    if (width < 0 || height < 0)
        throw Exception("Unsupported pixel format");
    Width = width;
    Height = height;
    BitCount = bitCount;
    XorLineBytes = rowBytes(width, bitCount);
    AndLineBytes = rowBytes(width, 1);
    XorSize = XorLineBytes * height;
    AndSize = AndLineBytes * height;
    // Four bytes for each of 2^bitCount colours: 8, 64 or 1024 bytes. At 24 bits there is no
    // palette.
    PaletteSize = bitCount <= 8 ? 4 << bitCount : 0;
    // A zero mask makes a new image fully opaque.
    AndMask.assign(size_t(AndSize), 0);
    // The spare byte keeps &XorBits[0] valid when the width is 0 and the image has no colour
    // bytes. Code that reads or writes the file must use XorSize, not the vector's size.
    XorBits.assign(size_t(XorSize) + 1, 0);
    Palette.assign(size_t(PaletteSize), 0);
}

// Neither coordinate is checked, so callers stay within Width and Height. Pixels are packed from
// the high bits down: at 4 bits, x = 5 is the low half of byte 2; at 1 bit, x = 10 is bit 5 of
// byte 1.
TColor TIconImage::PixelColor(int32_t x, int32_t fileRow) const
{
    const uint8_t* row = &XorBits[size_t(fileRow) * XorLineBytes];
    switch (BitCount) {
    case 24: {
        const uint8_t* p = row + 3 * x;
        return RGB(p[2], p[1], p[0]);
    }
    case 8: return PaletteColor(row[x]);
    case 4: return PaletteColor((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
    case 1: return PaletteColor((row[x >> 3] >> (7 - (x & 7))) & 1);
    default: throw Exception("Unsupported pixel format: " + std::to_string(BitCount) + " bits");
    }
}

void TIconImage::DrawPixels(int32_t x, int32_t y, TBitmap& canvas) const
{
    // Tested up front, so an unsupported depth raises even if clipping or the mask would leave no
    // pixel to look up.
    if (BitCount != 1 && BitCount != 4 && BitCount != 8 && BitCount != 24)
        throw Exception("Unsupported pixel format: " + std::to_string(BitCount) + " bits");
    for (int32_t row = 0; row < Height; ++row) {
        const int32_t ty = y + row;
        if (ty < 0 || ty >= canvas.Height())
            continue;
        const int32_t fileRow = Height - 1 - row;
        uint8_t* line = canvas.ScanLine(ty);
        for (int32_t col = 0; col < Width; ++col) {
            const int32_t tx = x + col;
            // Clipping pixel by pixel lets the image hang over the canvas edges, with x and y
            // negative if need be.
            if (tx < 0 || tx >= canvas.Width() || Masked(col, fileRow))
                continue;
            const TColor c = PixelColor(col, fileRow);
            if (canvas.PixelFormat() == pf24bit) {
                uint8_t* p = line + 3 * tx;
                p[0] = GetBValue(c);
                p[1] = GetGValue(c);
                p[2] = GetRValue(c);
            } else if (canvas.PixelFormat() == pf8bit) {
                // Takes the nearest colour if the canvas palette lacks the exact one. The palette
                // is searched again for each pixel drawn.
                line[tx] = uint8_t(nearestIndex(canvas.Palette(), c));
            }
        }
    }
}

void TIconImage::ToBitmap(TBitmap& target, TColor transparentColor) const
{
    TBitmap bmp;
    bmp.SetPixelFormat(PixelFormat);
    if (BitCount <= 8) {
        std::vector<TRGBQuad> pal(static_cast<size_t>(PaletteCount()));
        for (int i = 0; i < PaletteCount(); ++i)
            pal[size_t(i)] = TRGBQuad{Palette[4 * i + 2], Palette[4 * i + 1], Palette[4 * i], 0};
        bmp.Palette() = pal;
    }
    bmp.SetSize(Width, Height);
    // The target's own colour has to be read here, before the assignment at the end replaces it.
    TColor tc = transparentColor == -1 ? target.TransparentColor() : transparentColor;
    bmp.SetTransparentColor(tc);
    // The bitmap keeps the colour as it was given; the channel values needed below come from the
    // resolved one.
    tc = ColorToRGB(tc);
    // The shorter of the two row lengths keeps the copy inside both buffers.
    const int32_t copy = std::min(XorLineBytes, bmp.BytesPerLine());
    for (int32_t y = 0; y < Height; ++y)
        std::memcpy(bmp.ScanLine(y), &XorBits[size_t(Height - 1 - y) * XorLineBytes], size_t(copy));
    // A palette without the transparent colour gives its closest entry, so masked pixels may then
    // differ slightly from the colour set on the bitmap.
    const int tIndex = BitCount <= 8 ? nearestIndex(bmp.Palette(), tc) : 0;
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* line = bmp.ScanLine(y);
        for (int32_t x = 0; x < Width; ++x) {
            if (!Masked(x, Height - 1 - y))
                continue;
            switch (BitCount) {
            case 24:
                line[3 * x] = GetBValue(tc);
                line[3 * x + 1] = GetGValue(tc);
                line[3 * x + 2] = GetRValue(tc);
                break;
            case 8: line[x] = uint8_t(tIndex); break;
            case 4: {
                const int shift = (x & 1) ? 0 : 4;
                // Replaces one half-byte and keeps its neighbour: at x = 3 the shift is 0 and the
                // low half of byte 1 changes.
                line[x >> 1] = uint8_t((line[x >> 1] & ~(15 << shift)) | (tIndex << shift));
                break;
            }
            case 1: {
                const int shift = 7 - (x & 7);
                line[x >> 3] = uint8_t((line[x >> 3] & ~(1 << shift)) | ((tIndex & 1) << shift));
                break;
            }
            }
        }
    }
    target = bmp;
}

void TIconImage::ToBitmap(TLinearBitmap& target, TColor transparentColor) const
{
    const TColor tc = ColorToRGB(transparentColor == -1 ? TColor(0xFF00FF) : transparentColor);
    TLinearBitmap bmp;
    if (BitCount == 24) {
        bmp.New(Width, Height, pf24bitCode);
        for (int32_t y = 0; y < Height; ++y) {
            const int32_t fileRow = Height - 1 - y;
            uint8_t* d = bmp.ScanLine(y);
            // Copies the pixels without the row padding; masked ones are overwritten next.
            std::memcpy(d, &XorBits[size_t(fileRow) * XorLineBytes], size_t(Width) * 3);
            for (int32_t x = 0; x < Width; ++x)
                if (Masked(x, fileRow)) {
                    d[3 * x] = GetBValue(tc);
                    d[3 * x + 1] = GetGValue(tc);
                    d[3 * x + 2] = GetRValue(tc);
                }
        }
        target.TakeOver(bmp);
        return;
    }
    // Only an exact match counts here, and the search stops at the first. Otherwise the colour has
    // to be added, or the picture widened to 24 bits.
    int tIndex = -1;
    for (int i = 0; i < PaletteCount() && tIndex < 0; ++i)
        if (PaletteColor(i) == tc)
            tIndex = i;
    const bool lacks = tIndex < 0;
    // All 256 indices of an 8-bit image may be in use, leaving none for the transparent colour, so
    // the result becomes 24-bit.
    if (BitCount == 8 && lacks) {
        bmp.New(Width, Height, pf24bitCode);
        // Masked pixels get their colour from this fill, and the loop paints just the others.
        bmp.ClearColor(tc);
        for (int32_t y = 0; y < Height; ++y) {
            const int32_t fileRow = Height - 1 - y;
            uint8_t* d = bmp.ScanLine(y);
            for (int32_t x = 0; x < Width; ++x)
                if (!Masked(x, fileRow)) {
                    const TColor c = PixelColor(x, fileRow);
                    d[3 * x] = GetBValue(c);
                    d[3 * x + 1] = GetGValue(c);
                    d[3 * x + 2] = GetRValue(c);
                }
        }
        target.TakeOver(bmp);
        return;
    }
    // Depths of 1 and 4 bits are widened to one byte per pixel, as are 8-bit images whose palette
    // has the colour.
    bmp.New(Width, Height, pf8bitCode);
    std::memset(bmp.Palette, 0, 768);
    // The linear bitmap's palette has three bytes per entry, blue first.
    for (int i = 0; i < PaletteCount(); ++i) {
        bmp.Palette[3 * i] = Palette[4 * i + 2];
        bmp.Palette[3 * i + 1] = Palette[4 * i + 1];
        bmp.Palette[3 * i + 2] = Palette[4 * i];
    }
    if (lacks) {
        // Just 1-bit and 4-bit images get here without a match. Their indices end at 15, so 255 is
        // free; its entry starts at byte 3 * 255 = 765.
        tIndex = 255;
        bmp.Palette[765] = GetBValue(tc);
        bmp.Palette[766] = GetGValue(tc);
        bmp.Palette[767] = GetRValue(tc);
    }
    for (int32_t y = 0; y < Height; ++y) {
        const int32_t fileRow = Height - 1 - y;
        const uint8_t* row = &XorBits[size_t(fileRow) * XorLineBytes];
        uint8_t* d = bmp.ScanLine(y);
        for (int32_t x = 0; x < Width; ++x) {
            if (Masked(x, fileRow)) {
                d[x] = uint8_t(tIndex);
                continue;
            }
            switch (BitCount) {
            case 8: d[x] = row[x]; break;
            case 4: d[x] = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15; break;
            default: d[x] = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
            }
        }
    }
    target.TakeOver(bmp);
}

// The reference stays valid while the list grows, since Items holds pointers, and ends when the
// image is removed. An unsupported depth raises before the list changes.
TIconImage& TIconList::NewImage(int32_t width, int32_t height, int32_t bitCount)
{
    Items.push_back(std::make_unique<TIconImage>(width, height, bitCount));
    return *Items.back();
}

// The old content is dropped first. An exception part of the way leaves the images made so far in
// the list, the last perhaps incomplete.
void TIconList::LoadFromStream(TBaseStream& stream)
{
    Clear();
    TNoDataExceptGuard strict(stream, true);
    // Offsets in the directory count from here, so an icon may lie in the middle of a larger
    // stream.
    const int64_t base = stream.Position();
    uint8_t header[6];
    stream.Read(header, 6);
    const uint16_t type = GetLE16(header + 2);
    // Other types are still read, but with 0 here SaveToStream will refuse the list.
    FileType = type == 1 || type == 2 ? type : 0;
    const int count = GetLE16(header + 4);
    if (count == 0)
        return;
    Items.reserve(size_t(count));
    // Entries may all point at the same image; the sum of what they allocate is capped.
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        // Reading an image moves the stream away from the directory, so each entry is sought
        // afresh.
        stream.SetPosition(base + 6 + 16 * int64_t(i));
        uint8_t entry[16];
        stream.Read(entry, 16);
        stream.SetPosition(base + int64_t(GetLE32(entry + 12)));
        uint8_t info[40];
        stream.Read(info, 40);
        const int32_t infoWidth = int32_t(GetLE32(info + 4));
        const int32_t infoHeight = int32_t(GetLE32(info + 8));
        const int32_t width = entry[0], height = entry[1];
        // The header's height covers colour and mask rows: a 32 x 32 entry needs 64 there.
        if (width != infoWidth || infoHeight / 2 != height)
            throw Exception("Size mismatch in icon " + std::to_string(i));
        const int32_t bits = GetLE16(info + 14);
        TIconImage& image = NewImage(width, height, bits);
        total += uint64_t(image.XorSize) + image.AndSize + image.PaletteSize;
        if (total > kMaxPictureBytes)
            throw Exception("Icon file too large (icon " + std::to_string(i) + ")");
        image.Word1 = GetLE16(entry + 4);
        image.Word2 = GetLE16(entry + 6);
        if (image.PaletteSize > 0) {
            stream.Read(image.Palette.data(), image.PaletteSize);
            for (int p = 0; p < image.PaletteCount(); ++p) {
                uint8_t* e = &image.Palette[size_t(p) * 4];
                // From the file's blue, green, red to the red-first order that PaletteColor
                // expects.
                std::swap(e[0], e[2]);
                e[3] = PC_RESERVED;
            }
        }
        stream.Read(image.XorBits.data(), image.XorSize);
        stream.Read(image.AndMask.data(), image.AndSize);
    }
}

void TIconList::SaveToStream(TBaseStream& stream)
{
    if (FileType != 1 && FileType != 2)
        throw Exception("Unsupported file format");
    const int count = Count();
    std::vector<uint8_t> out(6 + 16 * size_t(count));
    PutLE16(&out[2], uint32_t(FileType));
    PutLE16(&out[4], uint32_t(count));
    // The first image follows the directory. With two 16 x 16 images of 4 bits it starts at 6 + 32
    // = 38; its 40 + 64 + 128 + 64 = 296 bytes put the second at 334.
    uint32_t offset = 6 + 16 * uint32_t(count);
    for (int i = 0; i < count; ++i) {
        const TIconImage& im = *Items[size_t(i)];
        uint8_t* e = &out[6 + 16 * size_t(i)];
        const uint32_t bytes = 40 + uint32_t(im.PaletteSize + im.XorSize + im.AndSize);
        e[0] = uint8_t(im.Width);
        e[1] = uint8_t(im.Height);
        e[2] = uint8_t(1u << im.BitCount);  // 0 for 8 and 24 bits
        e[3] = 0;
        PutLE16(e + 4, im.Word1);
        PutLE16(e + 6, im.Word2);
        PutLE32(e + 8, bytes);
        PutLE32(e + 12, offset);
        offset += bytes;
    }
    // Must append the images in the directory's order and with exactly the byte counts used there,
    // or the offsets already stored would miss them.
    for (int i = 0; i < count; ++i) {
        const TIconImage& im = *Items[size_t(i)];
        uint8_t info[40] = {};
        PutLE32(info, 40);
        PutLE32(info + 4, uint32_t(im.Width));
        PutLE32(info + 8, uint32_t(im.Height * 2));
        PutLE16(info + 12, 1);
        PutLE16(info + 14, uint32_t(im.BitCount));
        PutLE32(info + 20, uint32_t(im.XorSize + im.AndSize));
        out.insert(out.end(), info, info + 40);
        for (int p = 0; p < im.PaletteCount(); ++p) {
            const uint8_t* s = &im.Palette[size_t(p) * 4];
            const uint8_t entry[4] = {s[2], s[1], s[0], 0};
            out.insert(out.end(), entry, entry + 4);
        }
        // Leaves out the spare byte at the end of XorBits, which would shift the mask and the
        // images after it.
        out.insert(out.end(), im.XorBits.begin(), im.XorBits.begin() + im.XorSize);
        out.insert(out.end(), im.AndMask.begin(), im.AndMask.end());
    }
    // A single write at the end, so an exception while building leaves the stream untouched.
    stream.WriteBuffer(out.data(), int64_t(out.size()));
}
