// Resamplers of TBitmap32: nearest, linear, cubic B-spline, Lanczos (3 lobes) and Mitchell.
//
// Stretching is separable: per output column and row a table of source taps and weights is built
// once (a filter is widened by the scale when shrinking), rows are filtered horizontally into a
// small ring of float rows and then combined vertically; large jobs are split into bands of rows
// on several threads. Taps beyond the source rectangle repeat its edge pixels.
//
// Straight alpha: colours are weighted by (alpha + 1), so a transparent pixel lends almost no colour
// to its opaque neighbours while an area that is transparent throughout keeps its own colour, and a
// picture of one colour stays that colour at any scale.
#pragma once

#include "platform/graphics32/GR32_Blend.h"

#include <functional>

// The filter's kernel at distance x (source pixels at scale 1), and the radius beyond which it is 0.
double KernelValue(TStretchFilter filter, double x);
double KernelRadius(TStretchFilter filter);

// Resamples srcRect of src onto dstRect of dst through the combiner. Only output pixels inside dst
// whose centres map inside srcRect (clipped to src) are written.
void StretchTransfer(TBitmap32& dst, const TRect& dstRect, const TBitmap32& src, const TRect& srcRect,
                     TStretchFilter filter, const TPixelCombiner& combiner);

// Samples a bitmap at real positions, pixel centres at whole numbers, within a clamp rectangle.
class TPointSampler {
public:
    TPointSampler(const TBitmap32& src, const TRect& clampRect, TStretchFilter filter);
    TColor32 Sample(double u, double v) const;

private:
    const TBitmap32& src_;
    TRect clamp_;
    TStretchFilter filter_;
    double radius_;
    std::vector<float> table_; // kernel values at kTableSteps steps per source pixel
};

// Runs body(first, last) over [0, rows) in bands on up to the machine's thread count when the work
// (about one unit per tap) is large enough to pay for the threads; otherwise on this thread.
void ParallelRows(int rows, int64_t work, const std::function<void(int, int)>& body);
