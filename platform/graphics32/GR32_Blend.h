// Straight-alpha combining of a foreground colour F with a background colour B.
// All divisions by 255 round to nearest, so 255 and 0 act exactly as "all" and "nothing".
#pragma once

#include "platform/graphics32/GR32.h"

// round(x / 255) for 0 <= x <= 255 * 255, without a division.
constexpr uint32_t Div255(uint32_t x)
{
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// Blend: each colour channel is F x Fa + B x (255 - Fa); the alpha is the union Fa + Ba x (255 - Fa).
// Meant for opaque backgrounds, where the alpha stays 255.
TColor32 BlendReg(TColor32 f, TColor32 b);
// BlendReg with F's alpha scaled by a master alpha first.
TColor32 BlendRegEx(TColor32 f, TColor32 b, uint8_t master);
// Merge: "F over B" for two translucent pictures: Ra = Fa + Ba x (255 - Fa) and each colour channel
// (F x Fa + B x Ba x (255 - Fa) / 255) / Ra; a transparent background gives F itself.
TColor32 MergeReg(TColor32 f, TColor32 b);
TColor32 MergeRegEx(TColor32 f, TColor32 b, uint8_t master);

// Writes count source pixels onto dst by a bitmap's draw mode, combine mode and master alpha.
struct TPixelCombiner {
    TDrawMode drawMode = dmOpaque;
    TCombineMode combineMode = cmBlend;
    uint8_t masterAlpha = 0xFF;
    static TPixelCombiner Of(const TBitmap32& src)
    {
        return TPixelCombiner{src.DrawMode(), src.CombineMode(), src.MasterAlpha()};
    }
    void Line(const TColor32* src, TColor32* dst, int count) const;
    TColor32 Pixel(TColor32 f, TColor32 b) const;
};
