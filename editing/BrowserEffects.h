// The twenty effects of the effect browser: their names, page titles and settings, the one table
// that applies them, and the before/after preview of a view-sized part of the picture.
#pragma once

#include "editing/GR32_ClassicFilters.h"
#include "platform/classlib/Graphics.h"
#include "platform/graphics32/GR32.h"

#include <array>
#include <functional>

// Every control of the effect pages that an effect reads. Sliders start at their default positions;
// check boxes, combo boxes and radio buttons at the state the dialog opens with.
struct TEffectSettings {
    // Brightness & Contrast
    int Brightness = 0, Contrast = 0;
    // Color Transform
    bool Grayscale = false, Negative = false, SwapChannels = false, Posterize = false, Solarize = false;
    int PosterizeLevel = 1, SolarizeLevel = 0;
    // Gamma Correction: the slider, gamma x 1000
    int Gamma = 1000;
    // Glass Satin: -1 until a colour is chosen
    TColor TintColor = -1;
    // Hue & Saturation
    int Hue = 0, Saturation = 256, Lightness = 0;
    // Red, Green, Blue
    int Red = 0, Green = 0, Blue = 0;
    // Shadows & Highlights
    int Highlights = 0, Midtones = 0, Shadows = 0;
    // Temperature: the slider, x 1000
    int Temperature = 800;
    // Antialiasing: the active tab (0 Standard, 1 Gaussian, 2 Split), its filter and sliders
    int BlurTab = 0, BlurFilter = 2, Gaussian = 1, Split = 0;
    // Remove Noise
    bool SetValue = false, Features = false, Antialias = false, HorizontalRemoving = false;
    int Despeckle = 25;
    // Sharpen, Double Vision, Edge Detect, Emboss, Vibrate: the chosen item
    int SharpenFilter = 1, DoubleVisionFilter = 1, EdgeFilter = 0, EmbossFilter = 0, VibrateFilter = 1;
    // Film Grain
    bool ColorNoise = false;
    int Volume = 0;
    // Mosaic
    int MosaicSize = 0;
    // Rotate: Degrees (0 Free Rotate, 1 90, 2 180, 3 270, 4 flip horizontal, 5 flip vertical)
    int Degrees = 0;
    double Angle = 0;
    bool RotateRight = true, Transparent = true;
    TColor BackgroundColor = clWhite;

    // "Default" with "Sliders" checked: every slider back to its default position.
    void DefaultSliders();
};

// One item of a filter list: the preset it selects.
struct TPresetItem {
    const char* Name;
    bool Is5x5;
    int Preset;
};
extern const std::array<TPresetItem, 6> BlurFilters;
extern const std::array<TPresetItem, 4> SharpenFilters;
extern const std::array<TPresetItem, 2> DoubleVisionFilters;
extern const std::array<TPresetItem, 13> EdgeFilters;
// Item 0 is "Emboss Classic" (no preset: the emboss routine); item 1 a preset.
extern const std::array<TPresetItem, 2> EmbossFilters;
extern const std::array<TPresetItem, 2> VibrateFilters;

using TEffectRoutine = void (*)(const TEffectSettings& settings, TUserFilter& filter, TBitmap32& bitmap);

struct TEffect {
    const char* Name;      // the list entry
    const char* PageTitle; // the title of its page
    TEffectRoutine Apply;
};

constexpr int kEffectCount = 20;
constexpr int kResizeEffect = 18, kRotateEffect = 19;
// In list order: the index is the page number and the effect index the controller passes.
extern const std::array<TEffect, kEffectCount> Effects;

// Applies one effect with the page settings to the bitmap in place; an index outside 0..19 does
// nothing.
void ApplyEffect(int effect, const TEffectSettings& settings, TUserFilter& filter, TBitmap32& bitmap);
// True when the effect turns or flips the picture (a rotation by any angle, a flip).
bool EffectTurns(int effect, const TEffectSettings& settings);

// The preview of a view-sized part: before is cleared to grey ($00808080) and work is drawn on it at
// the pan offset; after becomes a copy of before and the effect runs on it. Only the part of work
// that falls inside the view is touched, so the cost does not grow with the picture.
void RenderPreview(const TBitmap32& work, int panX, int panY, TBitmap32& before, TBitmap32& after,
                   const std::function<void(TBitmap32&)>& effect);

// The resize of the effect browser: a new bitmap of width x height cleared to transparent black,
// with work drawn stretched over all of it by the filter (merge combine mode while it is drawn).
// Sizes below 1 leave work as it is; a size over the picture cap raises EOutOfMemory.
void ResizeBitmap32(TBitmap32& work, int width, int height, TStretchFilter filter);

// The gamma curve beside the gamma sliders: the image filled white and a black line from
// (0, height - 1) through (i div 2, height - GammaCorrect(i, gamma) div 2 - 1) for i = 1..255.
void DrawGammaCurve(TBitmap32& image, double gamma);
