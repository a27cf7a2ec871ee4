// Edge-preserving smoothing of a TBitmap32: flat areas take mostly a blurred picture, areas near
// edges keep mostly their own pixels; the alpha channel stays as it was.
#pragma once

#include "platform/classlib/Graphics.h"
#include "platform/graphics32/GR32.h"

class TOptimizer {
public:
    TOptimizer();

    void Optimize(TBitmap32& picture);

    // The work bitmaps, 24-bit, of the last picture's size.
    TBitmap Copy24, Work, Keep, Mask;
};
