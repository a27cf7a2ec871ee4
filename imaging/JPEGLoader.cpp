/*
 * Connects the class library's JPEG graphic to the loader registry. Loading decodes the stream
 * straight into the linear bitmap as 8-bit grey or 24-bit colour; saving first builds a 24-bit
 * TBitmap and hands that to the encoder. File loads and saves arrive here through the base class,
 * which opens the file and calls the stream methods. ToGrayScale also works on its own for a
 * bitmap from another source.
 */
#include "imaging/JPEGLoader.h"

#include "platform/classlib/JPEG.h"

#include <cstring>

namespace {

const char* const kJPEGDescription = "Joint Picture Expert Group";

inline uint8_t grayOf(uint8_t b, uint8_t g, uint8_t r)
{
    // The weights add up to 6 and the 3 rounds to nearest: blue 10, green 20, red 30 gives 133 / 6
    // = 22. A pixel that is already grey keeps its value, and white stays 255.
    return uint8_t((2 * r + 3 * g + b + 3) / 6);
}

}  // namespace

std::string TJPEGLoader::GetLoadFilter()
{
    return std::string(kJPEGDescription) + " (*.jpg;*.jpeg;*.jpe)|*.jpg;*.jpeg;*.jpe";
}

std::string TJPEGLoader::GetSaveFilter()
{
    return std::string(kJPEGDescription) + " (*.jpg)|*.jpg";
}

void TJPEGLoader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap)
{
    TJPEGImage jpeg;
    jpeg.Performance = jpBestQuality;
    jpeg.Scale = jsFullSize;
    jpeg.PixelFormat = jf24Bit;
    {
        TNoDataExceptGuard lenient(stream, false);  // the graphic reads to the end of the stream
        jpeg.LoadFromStream(stream);
    }
    // Decoded straight into the linear bitmap: a large photo is held once, not twice.
    jpeg.DecodeInto([&](int w, int h, bool gray, ptrdiff_t& stride) {
        // New has to come first: it allocates the palette filled below and sets the stride and map
        // handed to the decoder.
        bitmap.New(w, h, gray ? pf8bitCode : pf24bitCode);
        if (gray)
            std::memcpy(bitmap.Palette, GrayPalette, 768);
        stride = bitmap.BytesPerLine;
        return bitmap.Map;
    });
    if (jpeg.Grayscale())
        ToGrayScale(bitmap);
}

void TJPEGLoader::SaveToStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap)
{
    if (!bitmap.Present)
        throw ELinearBitmap("Invalid bitmap size");
    TBitmap bmp;
    if (bitmap.PixelFormat == pf8bitCode || bitmap.PixelFormat == pf24bitCode) {
        // An 8-bit image is expanded through its palette.
        bmp.SetPixelFormat(pf24bit);
        bmp.SetSize(bitmap.Width, bitmap.Height);
        for (int32_t y = 0; y < bitmap.Height; ++y) {
            const uint8_t* s = bitmap.ScanLine(y);
            uint8_t* d = bmp.ScanLine(y);
            if (bitmap.PixelFormat == pf24bitCode) {
                std::memcpy(d, s, size_t(bitmap.Width) * 3);
            } else {
                for (int32_t x = 0; x < bitmap.Width; ++x, d += 3)
                    std::memcpy(d, bitmap.Palette + 3 * s[x], 3);
            }
        }
    } else {
        // 16-bit grey and 32-bit images are not converted by the original saver; true colour
        // of the same picture is the useful answer.
        TLinearBitmap copy(bitmap);
        // ChangePixelFormat converts in place, so it runs on a copy and the caller's bitmap keeps
        // its depth.
        copy.ChangePixelFormat(pf24bitCode);
        copy.AssignTo(bmp);
    }
    TJPEGImage jpeg;
    jpeg.Scale = jsFullSize;
    jpeg.PixelFormat = jf24Bit;
    jpeg.Assign(bmp);
    if (kQuality > 0)
        jpeg.CompressionQuality = kQuality;
    // The test reads the caller's bitmap, so a 24-bit picture whose pixels are all grey is also
    // stored as greyscale.
    jpeg.SetGrayscale(bitmap.IsGrayScale());
    jpeg.SaveToStream(stream);
}

void ToGrayScale(TLinearBitmap& bitmap)
{
    if (!bitmap.Present)
        return;
    if (bitmap.PixelFormat == pf8bitCode) {
        // A grey ramp maps every index to itself.
        if (std::memcmp(bitmap.Palette, GrayPalette, 768) == 0)
            return;
        // The table is filled from the old palette before the ramp overwrites it.
        uint8_t table[256];
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = bitmap.Palette + 3 * i;
            table[i] = grayOf(e[0], e[1], e[2]);
        }
        for (int32_t y = 0; y < bitmap.Height; ++y) {
            uint8_t* p = bitmap.ScanLine(y);
            for (int32_t x = 0; x < bitmap.Width; ++x)
                p[x] = table[p[x]];
        }
        std::memcpy(bitmap.Palette, GrayPalette, 768);
        return;
    }
    if (bitmap.PixelFormat != pf24bitCode)
        return;
    TLinearBitmap gray;
    gray.New(bitmap.Width, bitmap.Height, pf8bitCode);
    std::memcpy(gray.Palette, GrayPalette, 768);
    for (int32_t y = 0; y < bitmap.Height; ++y) {
        const uint8_t* s = bitmap.ScanLine(y);
        uint8_t* d = gray.ScanLine(y);
        for (int32_t x = 0; x < bitmap.Width; ++x, s += 3)
            d[x] = grayOf(s[0], s[1], s[2]);
    }
    // The buffers change hands, which leaves gray nothing to free.
    bitmap.TakeOver(gray);
}

void RegisterJPEGLoader()
{
    static TJPEGLoader loader;
    // The registry keeps the bare pointer, hence the static object.
    RegisterLoader(&loader);
}
