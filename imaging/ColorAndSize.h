// Colour texts and size fitting shared by the shell, the thumbnail maker and the HTML album.
#pragma once

#include "platform/classlib/Graphics.h"

#include <string>

// "#RRGGBB" in upper-case hexadecimal; system colours resolved first.
std::string ColorToHTML(TColor color);
// From "#RRGGBB"; EConvertError on any other text.
TColor HTMLToColor(const std::string& text);

struct TSize2 {
    int width, height;
    bool operator==(const TSize2&) const = default;
};
TSize2 ShrinkToFit(int boxWidth, int boxHeight, int width, int height);
// The longer side becomes size and the shorter one keeps the aspect ratio (small pictures grow).
TSize2 FitSizeKeepAspect(int size, int width, int height);
