/*
 * Converts between colour values and HTML colour texts, and computes picture sizes that keep the
 * aspect ratio; the functions share no state.
 */
#include "imaging/ColorAndSize.h"

#include "platform/classlib/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

std::string ColorToHTML(TColor color)
{
    TColor c = ColorToRGB(color);
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

TColor HTMLToColor(const std::string& text)
{
    if (text.size() != 7 || text[0] != '#' || !std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        throw EConvertError("'" + text + "' is not a valid integer value");
    // Red is the low byte of a TColor, so the pairs are joined in reverse: "#FF8000" is parsed as
    // 0080FF.
    return TColor(std::stoul(text.substr(5, 2) + text.substr(3, 2) + text.substr(1, 2), nullptr, 16));
}

TSize2 ShrinkToFit(int boxWidth, int boxHeight, int width, int height)
{
    if (width > boxWidth || height > boxHeight) {
        double a = double(boxWidth) / width, b = double(boxHeight) / height;
        // The smaller ratio decides: 400 x 200 in a 100 x 100 box gives a = 0.25 and b = 0.5, so
        // 100 x 50.
        if (a >= b)
            return {int(std::nearbyint(width * b)), boxHeight};
        return {boxWidth, int(std::nearbyint(a * height))};
    }
    return {width, height};
}

TSize2 FitSizeKeepAspect(int size, int width, int height)
{
    if (width == height)
        return {size, size};
    if (width > height)
        return {size, int(std::nearbyint(height / (double(width) / size)))};
    return {int(std::nearbyint(width / (double(height) / size))), size};
}
