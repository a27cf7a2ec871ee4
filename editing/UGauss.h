// Gaussian blur of a 24-bit class-library bitmap in place: a horizontal and a vertical pass of a
// truncated, normalised kernel.
#pragma once

#include "platform/classlib/Graphics.h"

#include <array>

struct TGaussianKernel {
    // Taps -Size..Size are used; Weights[100 + i] is the weight of tap i.
    int Size = 0;
    std::array<float, 201> Weights{};
};

// Taps where the dropped tails would move a channel by less than half a level, normalised to sum 1.
TGaussianKernel BuildGaussianKernel(double radius);

// Raises Exception "GBlur only works for 24-bit bitmaps" for any other bitmap before anything
// changes; a radius that is not a positive number changes nothing. Each pass rounds its sums to the
// nearest level, so a uniform picture keeps its level.
void GBlur(TBitmap& bitmap, double radius);
