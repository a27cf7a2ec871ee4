// The steps of the tuning wizard: its pages and their order, the operation of each step and the
// colour strips of its colour page.
#pragma once

#include "editing/GR32_ClassicFilters.h"
#include "platform/graphics32/GR32.h"

#include <array>

enum TTuningPage : int {
    tpSource = 0,
    tpScanner = 1,
    tpRaw = 2,
    tpNegative = 3,
    tpGamma = 4,
    tpEnhance = 5,
    tpRemoveNoise = 6,
    tpOutput = 7,
    tpPreview = 8,
};
constexpr int kTuningPageCount = 9;

// The entries of the source list, by index.
enum TTuningSource : int { tsThisImage = 0, tsScanner = 1, tsRaw = 2, tsClipboard = 3 };

struct TTuningPageInfo {
    const char* Name;
    const char* Title;
};
extern const std::array<TTuningPageInfo, kTuningPageCount> TuningPages;

// The controls of the steps that change the picture.
struct TTuningSettings {
    int Source = tsThisImage;
    bool Invert = false;
    int Gamma = 1000;  // the slider, gamma x 1000
    bool AutoContrast = false, AutoEnhance = false;
    int Hue = 0, Saturation = 256, Lightness = 0;
    bool Optimize = false, RemoveNoise = false, Antialias = false, Horizontal = false;
    int PhotoStyle = 0;  // 0 "Normal - Coloured", 1 "Gray Scale", 2 "Classic Look"
    bool FullPreview = true;
};

// The page that "Next" leads to from page (the source list decides where page 0 leads), and the
// page that "Back" leads to; the last page leads nowhere further.
int TuningNextPage(int page, int source);
int TuningBackPage(int page);

// True when the step of the page changes nothing with these settings, so that committing it may be
// skipped.
bool TuningStepIsNeutral(int page, const TTuningSettings& settings);

// The operation of a page on the bitmap, in place. Pages 0 to 2 change nothing; page 8 makes the
// bitmap a copy of work when "Full Preview" is checked.
void ApplyTuningStep(int page, const TTuningSettings& settings, TUserFilter& filter, TBitmap32& bitmap, const TBitmap32& work);

// The manual colour change of the colour page: hue, then saturation and lightness with the alpha
// parked; nothing while all three are at their neutral positions.
void ApplyManualColor(TBitmap32& bitmap, int hue, int saturation, int lightness);

// The fixed colour strip: 186 x 1 opaque pixels through the hue circle at full saturation and half
// lightness, pure red at the left.
TBitmap32 MakeHueStrip();
// The strip with the manual change: a copy of strip with the hue, saturation and lightness shifts.
TBitmap32 AdjustedHueStrip(const TBitmap32& strip, int hue, int saturation, int lightness);
