/*
 * Changes tones pixel by pixel, by one of two routes. Brightness, contrast, levels and curves fill
 * 256-entry tables that MapChannels looks up; saturation and the three weighted shifts need all
 * channels of a pixel at once and compute it directly. Both routes end in ForEachPixel24, which
 * checks the bitmap pair and spreads the rows over ParallelRows. The constructor's table supplies
 * the logarithms for the curves and the weights for the shifts.
 */
#include "editing/Rce_BMP_Adjust.h"

#include "editing/EffectSupport.h"
#include "editing/Rce_BMP_Histogram.h"
#include "platform/graphics32/GR32_Resamplers.h"

#include <algorithm>
#include <cmath>

namespace {

bool Suitable(const TBitmap& source, const TBitmap& destination)
{
    return source.PixelFormat() == pf24bit && destination.PixelFormat() == pf24bit &&
           source.Width() == destination.Width() && source.Height() == destination.Height();
}

// Each pixel (blue, green, red) of the destination from the same pixel of the source.
template <class Pixel>
void ForEachPixel24(const TBitmap& source, TBitmap& destination, Pixel pixel)
{
    if (!Suitable(source, destination))
        return;
    const int w = source.Width();
    ParallelRows(source.Height(), int64_t(w) * source.Height() * 4, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* s = source.ScanLine(y);
            uint8_t* d = destination.ScanLine(y);
            for (int x = 0; x < w; ++x, s += 3, d += 3)
                pixel(s, d);
        }
    });
}

// One table per channel: the operation of a channel that does not depend on the other two.
void MapChannels(const TBitmap& source, TBitmap& destination, const uint8_t* red, const uint8_t* green, const uint8_t* blue)
{
    ForEachPixel24(source, destination, [&](const uint8_t* s, uint8_t* d) {
        d[0] = blue[s[0]];
        d[1] = green[s[1]];
        d[2] = red[s[2]];
    });
}

} // namespace

TRceBMPAdjust::TRceBMPAdjust()
{
    Table[0] = 0;
    // Starts at 1 because the logarithm of 0 is minus infinity.
    for (int i = 1; i <= 255; ++i)
        Table[size_t(i)] = std::log(i / 255.0);
    for (int k = 1; k <= 339; ++k) {
        // A squared triangle: the weight is 0.25 at k = 85, peaks at 1 for k = 170 and falls back
        // to almost 0 at 339.
        const double f = k <= 170 ? k / 170.0 : (340 - k) / 170.0;
        Table[size_t(255 + k)] = f * f;
    }
}

void TRceBMPAdjust::WeightedShift(const TBitmap& source, TBitmap& destination, int centre, int16_t amount) const
{
    ForEachPixel24(source, destination, [&](const uint8_t* s, uint8_t* d) {
        // Taken from all three channels before any is written, since s and d may be the same
        // pixel.
        const double w = Weight((s[0] + s[1] + s[2]) / 3 + centre);
        for (int c = 0; c < 3; ++c) {
            const double v = w * amount + s[c];
            d[c] = v > 255 ? 255 : v < 0 ? 0 : uint8_t(v);
        }
    });
}

void TRceBMPAdjust::Highlights(const TBitmap& source, TBitmap& destination, int16_t amount) const
{
    // Means up to 85 get no shift; the weight then grows to 1 at 255.
    WeightedShift(source, destination, -85, amount);
}

void TRceBMPAdjust::Midtones(const TBitmap& source, TBitmap& destination, int16_t amount) const
{
    // The full shift falls on a mean of 85; black still gets a quarter of it, white none.
    WeightedShift(source, destination, 85, amount);
}

void TRceBMPAdjust::Shadows(const TBitmap& source, TBitmap& destination, int16_t amount) const
{
    // The full shift falls on a mean of 5, and means from 175 up get none.
    WeightedShift(source, destination, 165, amount);
}

void TRceBMPAdjust::AutoLevels(const TBitmap& source, TBitmap& destination) const
{
    // Checked here as well because BuildHistogram throws on a bitmap that is not 24-bit.
    if (!Suitable(source, destination))
        return;
    TBusyCursor busy;
    THistogram histogram;
    histogram.BuildHistogram(3, source);
    const int lo = histogram.Percentile(1.0), hi = histogram.Percentile(99.0), d = hi - lo;
    // Works out as 255 / d, stretching lo..hi over the whole range. With lo = 20 and hi = 122 the
    // factor is 2.5, so level 60 becomes 100.
    const double factor = d == 0 ? 1.0 : (d + RoundHalfEven((255 - d) * 1.0)) / d;
    uint8_t lut[256];
    for (int v = 0; v < 256; ++v)
        lut[v] = uint8_t(std::clamp(RoundHalfEven((v - lo) * factor), 0.0, 255.0));
    MapChannels(source, destination, lut, lut, lut);
}

void TRceBMPAdjust::Brightness(const TBitmap& source, TBitmap& destination, int16_t amount) const
{
    if (amount == 0)
        return;
    uint8_t lut[256];
    for (int v = 0; v < 256; ++v)
        lut[v] = ClampByte(v + amount);
    MapChannels(source, destination, lut, lut, lut);
}

void TRceBMPAdjust::Contrast(const TBitmap& source, TBitmap& destination, int16_t amount) const
{
    if (amount == 0)
        return;
    uint8_t lut[256];
    for (int v = 0; v < 256; ++v) {
        // The push away from 127 grows with the distance from it. For amount 100, level 200 moves
        // by 28 to 228 and level 50 by 30 to 20.
        const int f = amount * std::abs(127 - v) / 255;
        lut[v] = ClampByte(v > 127 ? v + f : v - f);
    }
    MapChannels(source, destination, lut, lut, lut);
}

void TRceBMPAdjust::Saturation(const TBitmap& source, TBitmap& destination, uint16_t amount) const
{
    // The formula below would change nothing either: a channel is at most 170 from the mean, and
    // 170 * 256 / 255 truncates to 170.
    if (amount == 256)
        return;
    const int s = amount;
    ForEachPixel24(source, destination, [s](const uint8_t* p, uint8_t* d) {
        const int m = (p[0] + p[1] + p[2]) / 3;
        for (int c = 0; c < 3; ++c)
            d[c] = ClampByte(m + (p[c] - m) * s / 255);
    });
}

void TRceBMPAdjust::Curves(const TBitmap& source, TBitmap& destination, double x) const
{
    if ((x >= 0.78 && x <= 0.82) || !std::isfinite(x))
        return;
    TBusyCursor busy;
    uint8_t red[256], green[256], blue[256];
    const double dr = 1.6 - 0.77 * x, dg = 0.82 + 0.23 * x, db = 0.45 + 0.71 * x;
    // Set by hand because Table[0] holds 0, from which entry would make 255.
    red[0] = green[0] = blue[0] = 0;
    auto entry = [this](int i, double d) {
        // Equals 255 * (i / 255)^(1 / d), so a d above 1 brightens: d = 2 takes level 64 to 128.
        return uint8_t(std::clamp(RoundHalfEven(255 * std::exp(Table[size_t(i)] / d)), 0.0, 255.0));
    };
    for (int i = 1; i < 256; ++i) {
        red[i] = entry(i, dr);
        green[i] = entry(i, dg);
        blue[i] = entry(i, db);
    }
    MapChannels(source, destination, red, green, blue);
}

TRceBMPAdjust& BMPAdjust()
{
    static TRceBMPAdjust adjust;
    return adjust;
}
