// qnfx IN OUT ROUTINE [ARGS...]
// Loads IN through the load/save switch, applies one effect routine by its name in the code with
// its numeric arguments, and saves OUT through the switch (default options, no dialog). Per-pixel
// routines run through ForEachPixel32; tone operations and GBlur run on the 24-bit picture with the
// alpha parked. Filter presets are "Select3x3 N" and "Select5x5 N".
#include "editing/GR32_ClassicFilters.h"
#include "editing/Rce_BMP_Adjust.h"
#include "editing/UEffects32.h"
#include "editing/UGauss.h"
#include "editing/UOptimize.h"
#include "imaging/ImageIO.h"

#include <QGuiApplication>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Args = std::vector<double>;

// main checks the argument count against minArgs and maxArgs before it calls apply, so the table's
// lambdas may index a[0] or a[1] without a test of their own.
struct Routine {
    size_t minArgs, maxArgs;
    std::function<void(TBitmap32&, const Args&)> apply;
};

// A missing argument reads as 0. PerPixel relies on this, since it passes on three numbers
// whatever the routine takes: "GammaPixel 1.5" runs with 1.5, 0 and 0.
double Arg(const Args& a, size_t i) { return i < a.size() ? a[i] : 0.0; }
// Clamps before the cast, because converting a double outside the range of int is undefined. main
// lets numbers up to 4294967295 through, so 3000000000 becomes 2147483647 here; a fraction is cut
// toward zero, -2.7 giving -2.
int I(const Args& a, size_t i) { return int(std::clamp(Arg(a, i), -2147483648.0, 2147483647.0)); }

Routine PerPixel(TPixelRoutine32 routine, size_t args)
{
    // The third number goes after the routine in the call, not beside the first two.
    return {args, args, [routine](TBitmap32& b, const Args& a) { ForEachPixel32(b, Arg(a, 0), Arg(a, 1), routine, Arg(a, 2)); }};
}

Routine Parked(size_t args, std::function<void(TBitmap&, const Args&)> op)
{
    // op is captured by value because the returned entry outlives this call. The inner lambda can
    // hold op and a by reference, as both exist while RunParked runs.
    return {args, args, [op](TBitmap32& b, const Args& a) { RunParked(b, [&](TBitmap& p) { op(p, a); }); }};
}

// The table is built on the first call and the same map is returned afterwards, so main may
// compare an iterator from one call with end() from another and keep a reference to an entry.
const std::map<std::string, Routine>& Routines()
{
    // Numbers are clamped to the parameter's type before each narrowing cast, so "Brightness
    // 40000" arrives as 32767 instead of wrapping. The colour of RotateFree32 goes through int64_t
    // and not through I, which would cap colours above 2147483647.
    static const std::map<std::string, Routine> routines = {
        {"AdjustHSLPixel", PerPixel(AdjustHSLPixel, 3)},
        {"OffsetRGBPixel", PerPixel(OffsetRGBPixel, 3)},
        {"GammaPixel", PerPixel(GammaPixel, 1)},
        {"NegativePixel", PerPixel(NegativePixel, 0)},
        {"SwapRedBluePixel", PerPixel(SwapRedBluePixel, 0)},
        {"GrayscalePixel", PerPixel(GrayscalePixel, 0)},
        {"SepiaPixel", PerPixel(SepiaPixel, 0)},
        {"ColorNoisePixel", PerPixel(ColorNoisePixel, 1)},
        {"MonoNoisePixel", PerPixel(MonoNoisePixel, 1)},
        {"PosterizePixel", PerPixel(PosterizePixel, 1)},
        {"SolarizePixel", PerPixel(SolarizePixel, 1)},
        {"TintPixel", PerPixel(TintPixel, 1)},
        {"AutoContrast", {0, 0, [](TBitmap32& b, const Args&) { AutoContrast(b); }}},
        {"Despeckle32", {1, 1, [](TBitmap32& b, const Args& a) { Despeckle32(b, uint8_t(std::clamp(a[0], 0.0, 255.0))); }}},
        {"TentBlur32", {1, 1, [](TBitmap32& b, const Args& a) { TentBlur32(b, a[0]); }}},
        {"Emboss32", {0, 0, [](TBitmap32& b, const Args&) { Emboss32(b); }}},
        {"Mosaic32", {1, 1, [](TBitmap32& b, const Args& a) { Mosaic32(b, I(a, 0)); }}},
        {"SplitBlur32", {1, 1, [](TBitmap32& b, const Args& a) { SplitBlur32(b, I(a, 0)); }}},
        {"RotateFree32", {2, 2, [](TBitmap32& b, const Args& a) { RotateFree32(b, TColor32(int64_t(a[0])), a[1]); }}},
        {"EraseRect32", {4, 4, [](TBitmap32& b, const Args& a) { EraseRect32(b, TRect{I(a, 0), I(a, 1), I(a, 2), I(a, 3)}); }}},
        {"CropBitmap32", {4, 4, [](TBitmap32& b, const Args& a) { CropBitmap32(b, TRect{I(a, 0), I(a, 1), I(a, 2), I(a, 3)}); }}},
        {"Select3x3", {1, 1, [](TBitmap32& b, const Args& a) { TUserFilter f; f.Select3x3(I(a, 0)); f.ApplyTo(b); }}},
        {"Select5x5", {1, 1, [](TBitmap32& b, const Args& a) { TUserFilter f; f.Select5x5(I(a, 0)); f.ApplyTo(b); }}},
        {"Highlights", Parked(1, [](TBitmap& p, const Args& a) { BMPAdjust().Highlights(p, p, int16_t(std::clamp(a[0], -32768.0, 32767.0))); })},
        {"Midtones", Parked(1, [](TBitmap& p, const Args& a) { BMPAdjust().Midtones(p, p, int16_t(std::clamp(a[0], -32768.0, 32767.0))); })},
        {"Shadows", Parked(1, [](TBitmap& p, const Args& a) { BMPAdjust().Shadows(p, p, int16_t(std::clamp(a[0], -32768.0, 32767.0))); })},
        {"AutoLevels", Parked(0, [](TBitmap& p, const Args&) { BMPAdjust().AutoLevels(p, p); })},
        {"Brightness", Parked(1, [](TBitmap& p, const Args& a) { BMPAdjust().Brightness(p, p, int16_t(std::clamp(a[0], -32768.0, 32767.0))); })},
        {"Contrast", Parked(1, [](TBitmap& p, const Args& a) { BMPAdjust().Contrast(p, p, int16_t(std::clamp(a[0], -32768.0, 32767.0))); })},
        {"Saturation", Parked(1, [](TBitmap& p, const Args& a) { BMPAdjust().Saturation(p, p, uint16_t(std::clamp(a[0], 0.0, 65535.0))); })},
        {"Curves", Parked(1, [](TBitmap& p, const Args& a) { BMPAdjust().Curves(p, p, a[0]); })},
        {"GBlur", Parked(1, [](TBitmap& p, const Args& a) { GBlur(p, a[0]); })},
        {"Optimize", {0, 0, [](TBitmap32& b, const Args&) { TOptimizer().Optimize(b); }}},
    };
    return routines;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "qnfx: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QGuiApplication, which picks its platform plugin when constructed. The last
    // argument 0 keeps a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    InitializeImagingUnits();
    if (argc < 4)
        return Fail("usage: qnfx IN OUT ROUTINE [ARGS...]");
    // The name, the argument numbers and their count are all checked before IN is opened, so a
    // mistyped command never touches OUT.
    const auto found = Routines().find(argv[3]);
    if (found == Routines().end())
        return Fail(std::string("unknown routine: ") + argv[3]);
    const Routine& routine = found->second;
    Args args;
    for (int i = 4; i < argc; ++i) {
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so a stale value
        // would reject a good number.
        errno = 0;
        const double v = std::strtod(argv[i], &end);
        // The four tests catch different input: empty text, trailing characters as in "12px",
        // overflow as in "1e999", and "inf" or "nan", which strtod accepts without an error.
        if (end == argv[i] || *end || errno || !std::isfinite(v))
            return Fail(std::string("not a number: ") + argv[i]);
        // Integers and colours stay within 32 bits; a colour is passed as its unsigned value.
        if (v < -2147483648.0 || v > 4294967295.0)
            return Fail(std::string("out of range: ") + argv[i]);
        args.push_back(v);
    }
    if (args.size() < routine.minArgs || args.size() > routine.maxArgs)
        return Fail(std::string(argv[3]) + " takes " + std::to_string(routine.minArgs) + " argument(s)");
    try {
        TImages images;
        images.AskOptions = 0;
        if (!images.LoadImageFile(argv[1]))
            return Fail(std::string("cannot read ") + argv[1]);
        // The routine works on a 32-bit copy of the loaded picture, so its result has to be
        // assigned back to images before saving.
        TBitmap32 picture;
        picture.Assign(images.Picture.Bitmap());
        routine.apply(picture, args);
        images.AssignBitmap32(picture);
        // Only a result of 1 counts as saved; any other value is reported as a failure.
        if (images.SaveImageFile(argv[2]) != 1)
            return Fail(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return 0;
}
