// Effects on a 6000 x 4000 RGBA photo (24 megapixels): a 3x3 preset convolution ("Classic Blur"),
// the Gaussian blur at radius 5, automatic levels and a 30-degree free rotation, against
// ImageMagick (Magick++) and libvips, both in this process on the picture in memory; each libvips
// result is written back to memory so that the whole operation is timed. Both sides make the same
// pixels: the rotation's output is 6000 x 4000 on every side (the turned picture scaled to fit, as
// ours does, not the peers' whole bounding box); the blur runs the editor's path on the RGBA
// picture (alpha parked, three colour channels blurred) against the peers blurring the RGBA
// picture into new memory, and also three channels against three (ours in place in a picture
// copied each run, the peers into new memory). The ratios printed last are medians of paired,
// interleaved runs (ours / peer, below 1 = ours faster), wall and CPU.
#include "bench/BenchPictures.h"
#include "bench/BenchSupport.h"
#include "bench/VipsPeer.h"
#include "editing/GR32_ClassicFilters.h"
#include "editing/Rce_BMP_Adjust.h"
#include "editing/UEffects32.h"
#include "editing/UGauss.h"
#include "platform/graphics32/GR32.h"

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

constexpr int kW = 6000, kH = 4000;

const TBitmap32& Source()
{
    static const TBitmap32 src = bench::PhotoLike(kW, kH);
    return src;
}

const TBitmap& Source24()
{
    static const TBitmap bmp = [] {
        TBitmap b;
        Source().AssignTo(b);
        b.SetPixelFormat(pf24bit);
        return b;
    }();
    return bmp;
}

const Magick::Image& MagickSource()
{
    static const Magick::Image img(kW, kH, "BGRA", Magick::CharPixel, Source().Bits());
    return img;
}

// The picture as a libvips image over our pixels (4 bands of bytes), and its colour bands.
VipsImage* VipsRGBA()
{
    static VipsImage* img = vips_image_new_from_memory(Source().Bits(), size_t(kW) * kH * 4, kW, kH, 4, VIPS_FORMAT_UCHAR);
    return img;
}

VipsImage* VipsColour()
{
    static VipsImage* img = [] {
        VipsImage* rgb = nullptr;
        vips_extract_band(VipsRGBA(), &rgb, 0, "n", 3, nullptr);
        return rgb;
    }();
    return img;
}

// Computes a libvips result into memory and drops it.
void Finish(VipsImage* out, const char* what)
{
    if (!out) {
        std::fprintf(stderr, "libvips %s failed: %s\n", what, vips_error_buffer());
        vips_error_clear();
        return;
    }
    size_t bytes = 0;
    g_free(vips_image_write_to_memory(out, &bytes));
    g_object_unref(out);
    benchmark::DoNotOptimize(bytes);
}

// --- 3x3 preset convolution ---

void BM_Convolve3x3_Ours(benchmark::State& state)
{
    TBitmap32 b = Source();
    TUserFilter filter;
    filter.Select3x3(7); // Classic Blur: 3 3 3 / 3 8 3 / 3 3 3, divisor 32
    bench::MeasureWall(state, "conv3x3/ours", [&] { filter.ApplyTo(b); });
}

void BM_Convolve3x3_ImageMagick(benchmark::State& state)
{
    const double k[9] = {3 / 32.0, 3 / 32.0, 3 / 32.0, 3 / 32.0, 8 / 32.0, 3 / 32.0, 3 / 32.0, 3 / 32.0, 3 / 32.0};
    bench::MeasureWall(state, "conv3x3/magick", [&] {
        Magick::Image img(MagickSource());
        img.convolve(3, k);
        benchmark::DoNotOptimize(img.columns());
    });
}

void BM_Convolve3x3_Vips(benchmark::State& state)
{
    VipsImage* mask = vips_image_new_matrixv(3, 3, 3.0, 3.0, 3.0, 3.0, 8.0, 3.0, 3.0, 3.0, 3.0);
    vips_image_set_double(mask, "scale", 32);
    bench::MeasureWall(state, "conv3x3/vips", [&] {
        VipsImage* out = nullptr;
        vips_conv(VipsRGBA(), &out, mask, "precision", VIPS_PRECISION_INTEGER, nullptr);
        Finish(out, "conv");
    });
    g_object_unref(mask);
}

// --- Gaussian blur, radius (sigma) 5 ---

// The editor's path: the RGBA picture's colour blurred with its alpha parked.
void GBlurOurs(TBitmap32& b) { RunParked(b, [](TBitmap& p) { GBlur(p, 5); }); }

void GBlurMagick(const Magick::Image& source)
{
    Magick::Image img(source);
    img.blur(0, 5); // separable, as ours
    benchmark::DoNotOptimize(img.columns());
}

void GBlurVips(VipsImage* source)
{
    VipsImage* out = nullptr;
    vips_gaussblur(source, &out, 5.0, nullptr);
    Finish(out, "gaussblur");
}

const Magick::Image& MagickColour()
{
    static const Magick::Image img(kW, kH, "BGR", Magick::CharPixel, Source24().ScanLine(0));
    return img;
}

void BM_GBlur5_Ours(benchmark::State& state)
{
    TBitmap32 b = Source();
    bench::MeasureWall(state, "gblur5/ours", [&] { GBlurOurs(b); });
}

void BM_GBlur5_ImageMagick(benchmark::State& state)
{
    bench::MeasureWall(state, "gblur5/magick", [&] { GBlurMagick(MagickSource()); });
}

void BM_GBlur5_Vips(benchmark::State& state)
{
    bench::MeasureWall(state, "gblur5/vips", [&] { GBlurVips(VipsRGBA()); });
}

// --- Automatic levels: stretch between the 1 % and 99 % points ---

void BM_AutoLevels_Ours(benchmark::State& state)
{
    const TBitmap& src = Source24();
    TBitmap dst = src;
    bench::MeasureWall(state, "autolevels/ours", [&] { BMPAdjust().AutoLevels(src, dst); });
}

void BM_AutoLevels_ImageMagick(benchmark::State& state)
{
    const double pixels = double(kW) * kH;
    bench::MeasureWall(state, "autolevels/magick", [&] {
        Magick::Image img(MagickSource());
        img.contrastStretch(0.01 * pixels, 0.99 * pixels);
        benchmark::DoNotOptimize(img.columns());
    });
}

void BM_AutoLevels_Vips(benchmark::State& state)
{
    bench::MeasureWall(state, "autolevels/vips", [&] {
        int lo = 0, hi = 255;
        vips_percent(VipsColour(), 1.0, &lo, nullptr);
        vips_percent(VipsColour(), 99.0, &hi, nullptr);
        const double a = hi > lo ? 255.0 / (hi - lo) : 1;
        VipsImage* out = nullptr;
        vips_linear1(VipsColour(), &out, a, -lo * a, "uchar", TRUE, nullptr);
        Finish(out, "linear");
    });
}

// --- Free rotation by 30 degrees (bilinear sampling) ---
// Ours turns the picture about its middle and scales it to fit the same 6000 x 4000; the peers are
// asked for exactly that output, not their default bounding box of the turned picture.

constexpr double kTurn = 30;

double FitScale()
{
    const double a = kTurn * 3.14159265358979323846 / 180, c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    return std::min(kW / (c * (kW - 1) + s * (kH - 1)), kH / (s * (kW - 1) + c * (kH - 1)));
}

void RotateMagick()
{
    Magick::Image img(MagickSource());
    img.filterType(Magick::PointFilter); // plain interpolation instead of the elliptical filter
    img.interpolate(MagickCore::BilinearInterpolatePixel);
    const double args[2] = {FitScale(), kTurn};
    img.distort(Magick::ScaleRotateTranslateDistortion, 2, args, false); // the input's size
    benchmark::DoNotOptimize(img.columns());
}

void RotateVips()
{
    const double a = kTurn * 3.14159265358979323846 / 180, k = FitScale();
    VipsArrayInt* area = vips_array_int_newv(4, 0, 0, kW, kH);
    VipsImage* out = nullptr;
    vips_affine(VipsRGBA(), &out, k * std::cos(a), -k * std::sin(a), k * std::sin(a), k * std::cos(a), "oarea",
                area, "idx", -(kW - 1) / 2.0, "idy", -(kH - 1) / 2.0, "odx", (kW - 1) / 2.0, "ody", (kH - 1) / 2.0,
                nullptr); // bilinear
    vips_area_unref(VIPS_AREA(area));
    Finish(out, "affine");
}

void BM_Rotate30_Ours(benchmark::State& state)
{
    TBitmap32 b = Source();
    b.SetStretchFilter(sfLinear);
    bench::MeasureWall(state, "rotate30/ours", [&] { RotateFree32(b, 0x00FFFFFF, kTurn); });
}

void BM_Rotate30_ImageMagick(benchmark::State& state)
{
    bench::MeasureWall(state, "rotate30/magick", [&] { RotateMagick(); });
}

void BM_Rotate30_Vips(benchmark::State& state)
{
    bench::MeasureWall(state, "rotate30/vips", [&] { RotateVips(); });
}

#define QN_EFFECT_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)
QN_EFFECT_BENCH(BM_Convolve3x3_Ours);
QN_EFFECT_BENCH(BM_Convolve3x3_ImageMagick);
QN_EFFECT_BENCH(BM_Convolve3x3_Vips);
QN_EFFECT_BENCH(BM_GBlur5_Ours);
QN_EFFECT_BENCH(BM_GBlur5_ImageMagick);
QN_EFFECT_BENCH(BM_GBlur5_Vips);
QN_EFFECT_BENCH(BM_AutoLevels_Ours);
QN_EFFECT_BENCH(BM_AutoLevels_ImageMagick);
QN_EFFECT_BENCH(BM_AutoLevels_Vips);
QN_EFFECT_BENCH(BM_Rotate30_Ours);
QN_EFFECT_BENCH(BM_Rotate30_ImageMagick);
QN_EFFECT_BENCH(BM_Rotate30_Vips);

} // namespace

int main(int argc, char** argv)
{
    Magick::InitializeMagick(*argv);
    bench::StartVips(argv[0]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Source24();
    MagickSource();
    VipsColour();
    MagickColour();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::map<std::string, double>& seconds = bench::WallSeconds();
    std::printf("\n%dx%d RGBA, mean wall time per run (ratio: their time / ours, above 1 means ours is faster):\n", kW, kH);
    for (const char* op : {"conv3x3", "gblur5", "autolevels", "rotate30"}) {
        const std::string o = op;
        const double ours = seconds.count(o + "/ours") ? seconds[o + "/ours"] : 0;
        std::printf("  %-11s ours %8.2f ms", op, ours * 1000);
        for (const char* other : {"magick", "vips"}) {
            const std::string key = o + "/" + other;
            if (seconds.count(key) && ours > 0)
                std::printf("   %s %8.2f ms (%.2fx)", other, seconds[key] * 1000, seconds[key] / ours);
        }
        std::printf("\n");
    }
    // Paired, interleaved medians for the blur and the rotation (ImageMagick's blur takes minutes
    // on 24 megapixels: one pair).
    std::printf("\n");
    {
        TBitmap32 b = Source();
        bench::PrintPaired("gblur5 RGBA (editor's path, alpha parked)", "vips",
                           bench::RunPaired(7, 6.0, 40, [&] { GBlurOurs(b); }, [] { GBlurVips(VipsRGBA()); }));
        bench::PrintPaired("gblur5 RGBA (editor's path, alpha parked)", "magick",
                           bench::RunPaired(1, 0, 1, [&] { GBlurOurs(b); }, [] { GBlurMagick(MagickSource()); }));
    }
    {
        // Three channels each: ours in place on a fresh copy (its allocation), theirs into new memory.
        bench::PrintPaired("gblur5 RGB", "vips", bench::RunPaired(7, 6.0, 40, [] {
                               TBitmap b = Source24();
                               GBlur(b, 5);
                           }, [] { GBlurVips(VipsColour()); }));
        bench::PrintPaired("gblur5 RGB", "magick", bench::RunPaired(1, 0, 1, [] {
                               TBitmap b = Source24();
                               GBlur(b, 5);
                           }, [] { GBlurMagick(MagickColour()); }));
    }
    {
        TBitmap32 b = Source();
        b.SetStretchFilter(sfLinear);
        bench::PrintPaired("rotate30 6000x4000 out", "vips",
                           bench::RunPaired(7, 6.0, 40, [&] { RotateFree32(b, 0x00FFFFFF, kTurn); }, [] { RotateVips(); }));
        bench::PrintPaired("rotate30 6000x4000 out", "magick",
                           bench::RunPaired(3, 4.0, 10, [&] { RotateFree32(b, 0x00FFFFFF, kTurn); }, [] { RotateMagick(); }));
    }
    return 0;
}
