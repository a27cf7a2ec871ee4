// The 256-level histogram of one channel of a 24-bit class-library bitmap, its bar chart and its
// percentiles.
#pragma once

#include "platform/classlib/Graphics.h"

#include <array>
#include <cstdint>

class QPainter;

QN_DECLARE_EXCEPTION(EHistogramError, Exception)

class THistogram {
public:
    std::array<int32_t, 256> Counts{};

    void Clear() { Counts.fill(0); }
    // Channel codes: 0 red, 1 green, 2 blue, 3 the largest of the three, 4 their mean (truncated);
    // any other code counts every pixel into level 0. Only 24-bit bitmaps are counted.
    void BuildHistogram(int channel, const TBitmap& bitmap);
    // The bar chart over the painter's device (or its clip rectangle when one is set).
    void Draw(QPainter& canvas) const;
    int64_t Total() const;
    // The first level (at most 254) at which the cumulative share reaches p percent; 0 for an empty
    // histogram.
    int Percentile(double p) const;
};
