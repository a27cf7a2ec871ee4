/*
 * Converts single pixels between packed RGB, CMYK and HSV in integer arithmetic, and applies a
 * gamma curve to one channel value. The functions share no state; packed values go in, while the
 * conversions back to RGB write three bytes in bitmap order.
 */
#include "imaging/UColorModes.h"

#include <algorithm>
#include <cmath>

uint32_t RGBToCMYK(uint32_t rgb)
{
    int c = 255 - int((rgb >> 16) & 0xFF);
    int m = 255 - int((rgb >> 8) & 0xFF);
    int y = 255 - int(rgb & 0xFF);
    // The grey part common to all three inks moves into black: RGB 32, 64, 128 gives inks 223,
    // 191, 127, so K is 127 and C, M, Y become 96, 64, 0.
    int k = std::min({c, m, y});
    if (k > 0) {
        c -= k;
        m -= k;
        y -= k;
    }
    return uint32_t(c) | (uint32_t(m) << 8) | (uint32_t(y) << 16) | (uint32_t(k) << 24);
}

void CMYKToRGB(uint32_t cmyk, uint8_t* bgr)
{
    int c = int(cmyk & 0xFF), m = int((cmyk >> 8) & 0xFF), y = int((cmyk >> 16) & 0xFF), k = int(cmyk >> 24);
    // Ink sums can reach 510; without the clamp the byte would wrap to a bright value.
    auto channel = [](int sum) { return uint8_t(sum >= 255 ? 0 : 255 - sum); };
    bgr[2] = channel(c + k);
    bgr[1] = channel(m + k);
    bgr[0] = channel(y + k);
}

void MinMax(int r, int g, int b, int& max, int& min)
{
    max = std::max({r, g, b});
    min = std::min({r, g, b});
}

void RGBToHSV(THSVColor& hsv, uint32_t rgb)
{
    int r = int((rgb >> 16) & 0xFF), g = int((rgb >> 8) & 0xFF), b = int(rgb & 0xFF);
    int v, m;
    MinMax(r, g, b, v, m);
    int d = v - m;
    int s = v == 0 ? 0 : (d * 255) / v;
    int h = 0;
    // Saturation is zero exactly when d is zero, so this also guards the divisions.
    if (s != 0) {
        if (v == r)
            h = ((g - b) * 60) / d;
        else if (v == g)
            h = ((b - r) * 60) / d + 120;
        else
            h = ((r - g) * 60) / d + 240;
        // Reds leaning to blue come out negative: 255, 0, 51 gives -12, stored as 348.
        if (h < 0)
            h += 360;
    }
    hsv.Hue = h;
    hsv.Saturation = s;
    hsv.Value = v;
}

void HSVToRGB(const THSVColor& hsv, uint8_t* bgr)
{
    int v = hsv.Value, s = hsv.Saturation;
    if (s == 0) {
        bgr[0] = bgr[1] = bgr[2] = uint8_t(v);
        return;
    }
    int h = hsv.Hue == 360 ? 0 : hsv.Hue;
    int f = h % 60, sector = h / 60;
    int t = v * s;
    int p = v - t / 255;
    // 15300 is 255 * 60, scaling saturation and the position within the sector together. Hue 30,
    // saturation 255, value 200 gives p = 0 and r = 100, hence red 200, green 100, blue 0.
    int q = v - (t * f) / 15300;
    int r = v - (t * (60 - f)) / 15300;
    int R, G, B;
    switch (sector) {
    case 0: R = v, G = r, B = p; break;
    case 1: R = q, G = v, B = p; break;
    case 2: R = p, G = v, B = r; break;
    case 3: R = p, G = q, B = v; break;
    case 4: R = r, G = p, B = v; break;
    case 5: R = v, G = p, B = q; break;
    default: return;
    }
    bgr[0] = uint8_t(B);
    bgr[1] = uint8_t(G);
    bgr[2] = uint8_t(R);
}

int GammaCorrect(int value, double gamma)
{
    if (value > 255)
        value = 255;
    // Values below 1 skip the logarithm, which has no finite result at zero. The added 0.5 makes
    // the final truncation round: 100 with gamma 2 gives 39.7, so 39.
    double x = value >= 1 ? 255.0 * std::exp(gamma * std::log(value / 255.0)) + 0.5 : 0.0;
    if (x >= 255)
        return 255;
    if (x < 0)
        return 0;
    return int(x);
}
