/*
 * Removes transparency from a picture by one of two routes, a transparent colour or an alpha
 * channel, and both end in an unmarked 24-bit bitmap. The black-and-white reduction runs this
 * first with white, then converts.
 */
#include "publishing/Transparency.h"

#include <algorithm>

bool FlattenTransparency(TBitmap& bitmap, TColor background)
{
    // Alpha wins over the transparent mark: a 32-bit picture is never treated as keyed.
    const bool keyed = bitmap.Transparent() && bitmap.PixelFormat() != pf32bit;
    if ((bitmap.PixelFormat() != pf32bit && !keyed) || bitmap.Empty())
        return false;
    const TColor rgb = ColorToRGB(background);
    const uint8_t bg[3] = {GetBValue(rgb), GetGValue(rgb), GetRValue(rgb)};  // as stored: B, G, R
    if (keyed) {
        const TColor key = ColorToRGB(bitmap.TransparentColor());
        const uint8_t k[3] = {GetBValue(key), GetGValue(key), GetRValue(key)};
        // After this conversion each pixel is three colour bytes, which the loop compares directly
        // with the key.
        bitmap.SetPixelFormat(pf24bit);
        for (int y = 0; y < bitmap.Height(); ++y) {
            uint8_t* p = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x, p += 3)
                if (p[0] == k[0] && p[1] == k[1] && p[2] == k[2])
                    std::copy(bg, bg + 3, p);
        }
        bitmap.SetTransparent(false);
        return true;
    }
    bool anyAlpha = false;
    for (int y = 0; y < bitmap.Height() && !anyAlpha; ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x)
            if (row[4 * x + 3] != 0) {
                anyAlpha = true;
                break;
            }
    }
    // With alpha 0 everywhere, blending would turn the whole picture into plain background, so it
    // is skipped.
    if (anyAlpha)
        for (int y = 0; y < bitmap.Height(); ++y) {
            uint8_t* p = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x, p += 4) {
                const unsigned a = p[3];
                if (a == 255)
                    continue;
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t((p[c] * a + bg[c] * (255 - a) + 127) / 255);
                p[3] = 255;
            }
        }
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetTransparent(false);
    return true;
}

void ReduceToBlackAndWhite(TBitmap& bitmap)
{
    // The result is ignored because a picture without transparency still needs the reduction
    // below.
    FlattenTransparency(bitmap, clWhite);
    if (bitmap.PixelFormat() != pf1bit)
        bitmap.SetPixelFormat(pf1bit);
}
