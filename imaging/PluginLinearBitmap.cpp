/*
 * Copies pictures between TLinearBitmap and the record TImageContainer. Inward, the record's
 * format, size and pixel pointer are checked before the bitmap is first resized, so a refused
 * record leaves it as it was; packed pixels are then copied whole, while planar ones go through
 * InterleavePlanes. Outward, the record only borrows the bitmap's memory, so it must not be used
 * once that map is replaced or freed.
 */
#include "imaging/PluginLinearBitmap.h"

#include <cstring>
#include <vector>

void InterleavePlanes(TLinearBitmap& bitmap, const uint8_t* planes, int count)
{
    if (bitmap.PixelFormat != pf24bitCode)
        throw ELinearBitmap("Unsupported pixel format");
    const int64_t area = int64_t(bitmap.Width) * bitmap.Height;
    const int n = count < 3 ? count : 3;
    if (n <= 0)
        return;
    std::vector<uint8_t> copy;
    // Writing into the map would overwrite planes not yet read, so its first n planes are saved
    // before the loop.
    if (!planes || planes == bitmap.Map) {
        copy.assign(bitmap.Map, bitmap.Map + size_t(area) * size_t(n));
        planes = copy.data();
    }
    for (int k = 0; k < n; ++k) {
        const uint8_t* src = planes + area * k;
        uint8_t* dst = bitmap.Map + k;
        for (int64_t i = 0; i < area; ++i, dst += 3)
            *dst = src[i];
    }
}

void ContainerToLinearBitmap(TLinearBitmap& bitmap, const TImageContainer& c)
{
    // The low four bits count the channels and 0x10 marks planes: 0x13 is three planes, 3 is three
    // packed bytes.
    const int n = c.Format & 15;
    if (n == 0)
        throw ELinearBitmap("Unsupported bitmap format");
    // The record comes from outside the program: its size must fit the cap before any block is
    // read, and a null pixel block is bad data, not something to dereference.
    const int bytesPerPixel = c.Format == kContainerGray16 ? 2 : n == 1 ? 1 : n == 4 && c.Format == 4 ? 4 : 3;
    if (c.Width < 1 || c.Height < 1 || !PictureSizeOk(c.Width, c.Height, bytesPerPixel)
        || (n > 3 && !PictureSizeOk(c.Width, c.Height, n)))
        throw ELinearBitmap("Invalid bitmap size");
    const bool planar = (c.Format & 0xF0) == 0x10;
    if (!(n == 1 || c.Format == 3 || c.Format == 4 || planar))
        throw ELinearBitmap("Unsupported pixel format");
    if (!c.Pixels)
        throw ELinearBitmap("Error in bitmap data");
    const auto* pixels = static_cast<const uint8_t*>(c.Pixels);

    if (n == 1)
        bitmap.New(c.Width, c.Height, c.Format == kContainerGray16 ? pf16bitGray : pf8bitCode);
    else
        bitmap.New(c.Width, c.Height, pf24bitCode);
    // Two planes fill only bytes 0 and 1 of each pixel, so byte 2 is cleared beforehand.
    if (n == 2)
        bitmap.FillBytes(0);

    if (n == 1 || c.Format == 3) {
        std::memcpy(bitmap.Map, pixels, size_t(bitmap.Size));
    } else if (c.Format == 4) {
        // The map must be 32-bit during the copy so that Size matches the four-byte source pixels.
        bitmap.New(c.Width, c.Height, pf32bitCode);
        std::memcpy(bitmap.Map, pixels, size_t(bitmap.Size));
        bitmap.ChangePixelFormat(pf24bitCode);
    } else {
        InterleavePlanes(bitmap, pixels, n);
    }
    if (bitmap.PixelFormat == pf8bitCode)
        std::memcpy(bitmap.Palette, c.Palette ? static_cast<const uint8_t*>(c.Palette) : GrayPalette, 768);
}

void LinearBitmapToContainer(TLinearBitmap& bitmap, TImageContainer& c)
{
    c = TImageContainer{};
    if (bitmap.PixelFormat == pf8bitCode)
        c.Format = kContainerPaletted;
    else if (bitmap.PixelFormat == pf24bitCode)
        c.Format = kContainerBGR;
    else
        throw ELinearBitmap("Unsupported pixel format");
    c.Width = bitmap.Width;
    c.Height = bitmap.Height;
    c.BytesPerLine = bitmap.BytesPerLine;
    c.Pixels = bitmap.Map;
    c.Palette = bitmap.PixelFormat == pf8bitCode ? bitmap.Palette : nullptr;
}
