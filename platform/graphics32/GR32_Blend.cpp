/*
 * Combines straight-alpha pixels in integer arithmetic, singly or by the row. Callers first settle
 * the foreground's effective alpha, scaled by a master alpha where there is one, and BlendAlpha or
 * MergeAlpha then uses it in place of the alpha stored in the pixel. No state is kept, so threads
 * may combine separate target rows at the same time.
 */
#include "platform/graphics32/GR32_Blend.h"

#include <cstring>

namespace {

inline uint32_t ScaleAlpha(TColor32 f, uint8_t master)
{
    return Div255(AlphaComponent(f) * uint32_t(master));
}

inline TColor32 BlendAlpha(TColor32 f, uint32_t fa, TColor32 b)
{
    if (fa == 0)
        return b;
    // The effective alpha is 255 only if both F's alpha and the master are, so f can be returned
    // whole.
    if (fa == 255)
        return f;
    const uint32_t ba = AlphaComponent(b), inv = 255 - fa;
    const uint32_t r = Div255(RedComponent(f) * fa + RedComponent(b) * inv);
    const uint32_t g = Div255(GreenComponent(f) * fa + GreenComponent(b) * inv);
    const uint32_t bl = Div255(BlueComponent(f) * fa + BlueComponent(b) * inv);
    const uint32_t a = fa + Div255(ba * inv);
    return (a << 24) | (r << 16) | (g << 8) | bl;
}

inline TColor32 MergeAlpha(TColor32 f, uint32_t fa, TColor32 b)
{
    if (fa == 0)
        return b;
    const uint32_t ba = AlphaComponent(b);
    // Over a transparent background F keeps its exact colour but takes the scaled alpha.
    if (fa == 255 || ba == 0)
        return SetAlpha(f, uint8_t(fa));
    if (ba == 255)
        return BlendAlpha(f, fa, b);
    // Colours weighted by their alphas, everything scaled by 255 to stay in integers.
    const uint32_t fw = fa * 255, bw = ba * (255 - fa), den = fw + bw;
    // Rounds to nearest; den is above 0 because fa is. With both alphas 128, red 200 over 100
    // gives 167 and the alpha is 192.
    auto channel = [&](uint32_t fc, uint32_t bc) { return (2 * (fc * fw + bc * bw) + den) / (2 * den); };
    const uint32_t r = channel(RedComponent(f), RedComponent(b));
    const uint32_t g = channel(GreenComponent(f), GreenComponent(b));
    const uint32_t bl = channel(BlueComponent(f), BlueComponent(b));
    const uint32_t a = Div255(den);
    return (a << 24) | (r << 16) | (g << 8) | bl;
}

} // namespace

TColor32 BlendReg(TColor32 f, TColor32 b) { return BlendAlpha(f, AlphaComponent(f), b); }
TColor32 BlendRegEx(TColor32 f, TColor32 b, uint8_t master) { return BlendAlpha(f, ScaleAlpha(f, master), b); }
TColor32 MergeReg(TColor32 f, TColor32 b) { return MergeAlpha(f, AlphaComponent(f), b); }
TColor32 MergeRegEx(TColor32 f, TColor32 b, uint8_t master) { return MergeAlpha(f, ScaleAlpha(f, master), b); }

TColor32 TPixelCombiner::Pixel(TColor32 f, TColor32 b) const
{
    if (drawMode == dmOpaque)
        return f;
    const uint32_t fa = masterAlpha == 255 ? AlphaComponent(f) : ScaleAlpha(f, masterAlpha);
    return combineMode == cmMerge ? MergeAlpha(f, fa, b) : BlendAlpha(f, fa, b);
}

void TPixelCombiner::Line(const TColor32* src, TColor32* dst, int count) const
{
    if (count <= 0)
        return;
    if (drawMode == dmOpaque) {
        // memmove, since source and target may overlap.
        std::memmove(dst, src, size_t(count) * sizeof(TColor32));
        return;
    }
    // A master alpha of 0 brings every pixel's alpha to 0, which leaves dst as it is; opaque mode
    // ignores it.
    if (masterAlpha == 0)
        return;
    if (combineMode == cmMerge) {
        for (int i = 0; i < count; ++i)
            dst[i] = MergeAlpha(src[i], masterAlpha == 255 ? AlphaComponent(src[i]) : ScaleAlpha(src[i], masterAlpha), dst[i]);
    } else {
        for (int i = 0; i < count; ++i)
            dst[i] = BlendAlpha(src[i], masterAlpha == 255 ? AlphaComponent(src[i]) : ScaleAlpha(src[i], masterAlpha), dst[i]);
    }
}
