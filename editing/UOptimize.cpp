#include "editing/UOptimize.h"

#include "editing/EffectSupport.h"
#include "editing/UGauss.h"
#include "platform/graphics32/GR32_Resamplers.h"

#include <algorithm>

namespace {

void Make24(TBitmap& b, int w, int h)
{
    b.SetSize(0, 0);
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
}

// The edge kernel 4 4 4 / 4 -33 4 / 4 4 4 (divisor 1); a neighbour outside reads the centre.
void EdgeFilter(const TBitmap& source, TBitmap& target)
{
    const int w = source.Width(), h = source.Height();
    ParallelRows(h, int64_t(w) * h * 27, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* rows[3] = {source.ScanLine(std::max(0, y - 1)), source.ScanLine(y),
                                      source.ScanLine(std::min(h - 1, y + 1))};
            const bool rowInside[3] = {y > 0, true, y + 1 < h};
            uint8_t* d = target.ScanLine(y);
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const int centre = rows[1][3 * x + c];
                    int sum = -33 * centre;
                    for (int r = 0; r < 3; ++r)
                        for (int dx = -1; dx <= 1; ++dx) {
                            if (r == 1 && dx == 0)
                                continue;
                            const int nx = x + dx;
                            const bool inside = rowInside[r] && nx >= 0 && nx < w;
                            sum += 4 * (inside ? rows[r][3 * nx + c] : centre);
                        }
                    d[3 * x + c] = ClampByte(sum);
                }
            }
        }
    });
}

} // namespace

TOptimizer::TOptimizer()
{
    for (TBitmap* b : {&Copy24, &Work, &Keep, &Mask})
        Make24(*b, 8, 8);
}

void TOptimizer::Optimize(TBitmap32& picture)
{
    if (picture.Empty())
        return;
    const int w = picture.Width(), h = picture.Height();
    // The picture as 24 bits (colour only), and the work buffers of its size.
    Make24(Copy24, w, h);
    for (int y = 0; y < h; ++y) {
        const TColor32* s = picture.ScanLine(y);
        uint8_t* d = Copy24.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            d[3 * x] = BlueComponent(s[x]);
            d[3 * x + 1] = GreenComponent(s[x]);
            d[3 * x + 2] = RedComponent(s[x]);
        }
    }
    Work = Copy24;
    Make24(Keep, w, h);
    Make24(Mask, w, h);

    Mask = Work;          // the picture
    Keep = Work;
    EdgeFilter(Keep, Work);
    GBlur(Work, 2);       // the blurred edge map
    Keep = Mask;          // the picture
    Mask = Work;          // the blurred edge map
    Work = Keep;
    GBlur(Work, 3);       // the blurred picture

    // Near edges three quarters of the picture's own pixel, elsewhere seven eighths of the blur.
    ParallelRows(h, int64_t(w) * h * 3, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* p = Keep.ScanLine(y);
            const uint8_t* m = Mask.ScanLine(y);
            uint8_t* b = Work.ScanLine(y);
            for (int x = 0; x < w; ++x) {
                const bool edge = m[3 * x + 2] != 0;
                for (int c = 0; c < 3; ++c) {
                    const int pv = p[3 * x + c], bv = b[3 * x + c];
                    b[3 * x + c] = uint8_t(edge ? (bv + 3 * pv) >> 2 : (pv + 7 * bv) >> 3);
                }
            }
        }
    });
    // Colour from the result, alpha from the picture as it was.
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = Work.ScanLine(y);
        TColor32* d = picture.ScanLine(y);
        for (int x = 0; x < w; ++x)
            d[x] = Color32(s[3 * x + 2], s[3 * x + 1], s[3 * x], AlphaComponent(d[x]));
    }
}
