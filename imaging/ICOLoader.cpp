/*
 * Converts between icon or cursor files and a single bitmap in which one fixed colour stands for
 * transparency. Loading takes the first image of the list; saving builds a list with one image,
 * splitting the bitmap into colour bits, an AND mask and, for paletted input, a palette. A
 * cursor's hotspot has no place in the bitmap, so it travels from load to save through per-thread
 * variables.
 */
#include "imaging/ICOLoader.h"

#include <cstring>

namespace {

thread_local uint16_t hotspotX = 0;
thread_local uint16_t hotspotY = 0;

// Palette entries are stored blue, green, red, so index 2 reads bytes 6 to 8 and reverses them for
// RGB.
TColor paletteColor(const TLinearBitmap& b, int index)
{
    const uint8_t* e = b.Palette + 3 * index;
    return RGB(e[2], e[1], e[0]);
}

// The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1 of the row. Bits are only
// added, never cleared.
void setMask(TIconImage& im, int32_t x, int32_t fileRow)
{
    im.AndMask[size_t(fileRow) * im.AndLineBytes + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
}

}  // namespace

uint16_t TICOLoader::HotspotX() { return hotspotX; }
uint16_t TICOLoader::HotspotY() { return hotspotY; }

void TICOLoader::SetHotspot(uint16_t x, uint16_t y)
{
    hotspotX = x;
    hotspotY = y;
}

std::string TICOLoader::GetLoadFilter()
{
    return "Windows icon (*.ico)|*.ico|Windows cursor (*.cur)|*.cur";
}

void TICOLoader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap)
{
    TIconList list;
    list.LoadFromStream(stream);
    if (list.Count() == 0)
        throw ELinearBitmap("No icons in file");
    const TIconImage& image = list[0];
    // Loading a plain icon leaves the previously stored hotspot in place.
    if (list.FileType == 2)
        SetHotspot(image.Word1, image.Word2);
    image.ToBitmap(bitmap, TransparentColor);
}

void TICOLoader::SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap)
{
    if (bitmap.Width >= 256 || bitmap.Height >= 256)
        throw Exception("Image is too large for icon");
    if (!bitmap.Present || (bitmap.PixelFormat != pf8bitCode && bitmap.PixelFormat != pf24bitCode))
        throw Exception("Unsupported pixel format");
    TIconList list;
    // Any extension other than ICO, in upper or lower case, produces a cursor.
    list.FileType = UpperCase(ext) == "ICO" ? 1 : 2;
    const int32_t w = bitmap.Width, h = bitmap.Height;
    const TColor tc = TransparentColor;
    TIconImage* image;
    if (bitmap.PixelFormat == pf24bitCode) {
        image = &list.NewImage(w, h, 24);
        for (int32_t y = 0; y < h; ++y) {
            // Icon rows are stored bottom up, so with h = 32 the top row 0 lands in file row 31.
            const int32_t fileRow = h - 1 - y;
            const uint8_t* s = bitmap.ScanLine(y);
            uint8_t* d = &image->XorBits[size_t(fileRow) * image->XorLineBytes];
            std::memcpy(d, s, size_t(w) * 3);
            for (int32_t x = 0; x < w; ++x)
                if (RGB(s[3 * x + 2], s[3 * x + 1], s[3 * x]) == tc) {
                    // Masked pixels must be black, because the colour bits are XORed onto the
                    // background and zero leaves it unchanged.
                    std::memset(d + 3 * x, 0, 3);
                    setMask(*image, x, fileRow);
                }
        }
    } else {
        // Finds the highest index among visible pixels to choose the depth. Transparent pixels
        // don't count: if visible indices reach 9 and the transparent one is 255, 4 bits are
        // enough.
        int highest = 1;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = bitmap.ScanLine(y);
            for (int32_t x = 0; x < w; ++x)
                if (s[x] > highest && paletteColor(bitmap, s[x]) != tc)
                    highest = s[x];
        }
        const bool eight = highest > 15;
        image = &list.NewImage(w, h, eight ? 8 : 4);
        for (int32_t y = 0; y < h; ++y) {
            const int32_t fileRow = h - 1 - y;
            const uint8_t* s = bitmap.ScanLine(y);
            uint8_t* d = &image->XorBits[size_t(fileRow) * image->XorLineBytes];
            for (int32_t x = 0; x < w; ++x) {
                const bool transparent = paletteColor(bitmap, s[x]) == tc;
                if (transparent)
                    setMask(*image, x, fileRow);
                if (eight)
                    d[x] = transparent ? 0 : s[x];
                else if (!transparent)
                    d[x >> 1] |= uint8_t((s[x] & 15) << ((x & 1) ? 0 : 4));
            }
        }
        for (int i = 0; i < image->PaletteCount(); ++i) {
            uint8_t* e = &image->Palette[size_t(i) * 4];
            const TColor c = paletteColor(bitmap, i);
            if (c == tc) {
                std::memset(e, 0, 4);
            } else {
                e[0] = GetRValue(c);
                e[1] = GetGValue(c);
                e[2] = GetBValue(c);
                e[3] = 1;  // PC_RESERVED, as read palettes carry it
            }
        }
    }
    // These are the values from this thread's last SetHotspot call, or zero if there was none.
    image->Word1 = HotspotX();
    image->Word2 = HotspotY();
    list.SaveToStream(stream);
}

void RegisterICOLoader()
{
    static TICOLoader loader;
    RegisterLoader(&loader);
}
