/*
 * Places a 32-bit picture on a solid background and drops its alpha byte, in two passes over the
 * rows: the first looks for any non-zero alpha, the second blends.
 */
#include "publishing/PictureAlpha.h"

bool FlattenAlpha(TBitmap& bitmap, TColor background)
{
    if (bitmap.PixelFormat() != pf32bit)
        return false;
    bool anyAlpha = false;
    for (int y = 0; y < bitmap.Height() && !anyAlpha; ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x)
            if (row[4 * x + 3] != 0) {
                anyAlpha = true;
                break;
            }
    }
    if (anyAlpha) {
        const TColor rgb = ColorToRGB(background);
        const unsigned bg[3] = {GetBValue(rgb), GetGValue(rgb), GetRValue(rgb)};  // as stored: B, G, R
        for (int y = 0; y < bitmap.Height(); ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x) {
                uint8_t* p = row + 4 * x;
                const unsigned a = p[3];
                if (a == 255)
                    continue;
                // Adding 127 rounds to the nearest value: colour 10 at alpha 150 over 0 gives 1627
                // / 255 = 6, where plain division would give 5.
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t((p[c] * a + bg[c] * (255 - a) + 127) / 255);
                p[3] = 255;
            }
        }
    }
    bitmap.SetPixelFormat(pf24bit);
    return true;
}
