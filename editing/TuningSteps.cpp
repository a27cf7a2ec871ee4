/*
 * Drives the wizard's steps: which page follows which, whether a page's settings would change
 * anything, and the operation itself. ApplyTuningStep works in place and passes the picture to the
 * pixel routines, the shared BMPAdjust tables or the caller's filter. The neutral values tested in
 * TuningStepIsNeutral must agree with what those operations leave unchanged, or a real change
 * could be skipped. The hue strips preview the manual colour change on a single row of pixels.
 */
#include "editing/TuningSteps.h"

#include "editing/Rce_BMP_Adjust.h"
#include "editing/UEffects32.h"
#include "editing/UOptimize.h"

#include <algorithm>

const std::array<TTuningPageInfo, kTuningPageCount> TuningPages = {{
    {"Default", "Load From:"},
    {"Scanner (TWAIN)", "Acquire (TWAIN):"},
    {"RAW Import", "RAW(Import) Options:"},
    {"Negative", "Negative Image:"},
    {"Gamma", "Gamma Corection:"},
    {"Enhance", "Colors..."},
    {"Remove Noise", "Optimization..."},
    {"Output", "Output Style:"},
    {"Preview", "Preview:"},
}};

int TuningNextPage(int page, int source)
{
    if (page == tpSource)
        return source == tsScanner ? tpScanner : source == tsRaw ? tpRaw : tpNegative;
    // Steps over the RAW page, which only its own source leads to.
    if (page == tpScanner)
        return tpNegative;
    return std::min(page + 1, int(tpPreview));
}

int TuningBackPage(int page)
{
    // Both return straight to the source list, so Back from the negative page does not revisit the
    // scanner or RAW page it may have come from.
    if (page == tpRaw || page == tpNegative)
        return tpSource;
    return std::max(page - 1, int(tpSource));
}

bool TuningStepIsNeutral(int page, const TTuningSettings& s)
{
    switch (page) {
    case tpNegative:
        return !s.Invert;
    case tpGamma:
        return s.Gamma == 1000;
    case tpEnhance:
        return !s.AutoEnhance && !s.AutoContrast && s.Hue == 0 && s.Saturation == 256 && s.Lightness == 0;
    case tpRemoveNoise:
        return !s.Optimize && !s.Antialias && !s.RemoveNoise;  // a turn and its turn back cancel out
    case tpOutput:
        return s.PhotoStyle == 0;
    default:
        return true;
    }
}

void ApplyManualColor(TBitmap32& bitmap, int hue, int saturation, int lightness)
{
    if (hue == 0 && saturation == 256 && lightness == 0)
        return;
    ForEachPixel32(bitmap, hue, 0, AdjustHSLPixel, 0);
    RunParked(bitmap, [&](TBitmap& p) {
        // Limited before narrowing, as a plain cast would wrap: 70000 would turn into 4464 instead
        // of 65535.
        BMPAdjust().Saturation(p, p, uint16_t(std::clamp(saturation, 0, 65535)));
        BMPAdjust().Brightness(p, p, int16_t(std::clamp(lightness, -32768, 32767)));
    });
}

void ApplyTuningStep(int page, const TTuningSettings& s, TUserFilter& filter, TBitmap32& bitmap, const TBitmap32& work)
{
    switch (page) {
    case tpNegative:
        if (s.Invert)
            ForEachPixel32(bitmap, 0, 0, NegativePixel, 0);
        break;
    case tpGamma:
        ForEachPixel32(bitmap, s.Gamma / 1000.0, 0, GammaPixel, 0);
        break;
    case tpEnhance:
        // The order counts: levels are stretched first, contrast works on that result, and the
        // manual change comes last.
        if (s.AutoEnhance)
            RunParked(bitmap, [](TBitmap& p) { BMPAdjust().AutoLevels(p, p); });
        if (s.AutoContrast)
            AutoContrast(bitmap);
        ApplyManualColor(bitmap, s.Hue, s.Saturation, s.Lightness);
        break;
    case tpRemoveNoise:
        if (bitmap.Empty())
            break;
        // The turn is undone after the filters, so they see the picture sideways but it ends
        // upright as it came. The empty check stands before both turns.
        if (s.Horizontal)
            bitmap.Rotate90();
        if (s.Optimize) {
            TOptimizer optimizer;
            optimizer.Optimize(bitmap);
        }
        if (s.Antialias) {
            // The weights of preset 22 add up to its divisor, 32, so flat areas keep their level.
            // The caller's filter stays on this preset afterwards.
            filter.Select3x3(22);
            filter.ApplyTo(bitmap);
        }
        if (s.RemoveNoise)
            Despeckle32(bitmap, 25);
        if (s.Horizontal)
            bitmap.Rotate270();
        break;
    case tpOutput:
        if (s.PhotoStyle == 1) {
            ForEachPixel32(bitmap, 0, 0, GrayscalePixel, 0);
        } else if (s.PhotoStyle == 2) {
            ForEachPixel32(bitmap, 0, 0, GrayscalePixel, 0);
            ForEachPixel32(bitmap, 4500, 2500, AdjustHSLPixel, 3700);
        }
        break;
    case tpPreview:
        // When bitmap is work itself there is nothing to copy.
        if (s.FullPreview && &bitmap != &work)
            bitmap.Assign(work);
        break;
    default:
        break;
    }
}

TBitmap32 MakeHueStrip()
{
    TBitmap32 strip(186, 1);
    // Dividing by the width stops the hue at 185/186, short of 1, where red would come round
    // again.
    for (int x = 0; x < 186; ++x)
        strip.SetPixel(x, 0, HSLtoRGB(float(x) / 186.0f, 1.0f, 0.5f));
    return strip;
}

TBitmap32 AdjustedHueStrip(const TBitmap32& strip, int hue, int saturation, int lightness)
{
    TBitmap32 adjusted = strip;
    // Saturation counts from its neutral 256 and is scaled to the pixel routine's units: 300 gives
    // 44 * 128 = 5632, and a lightness of 10 gives 640.
    if (hue != 0 || saturation != 256 || lightness != 0)
        ForEachPixel32(adjusted, hue, (saturation - 256) * 128, AdjustHSLPixel, lightness * 64);
    return adjusted;
}
