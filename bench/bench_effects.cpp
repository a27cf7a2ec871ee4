// Effects on a 6000 x 4000 RGBA photo (24 megapixels): a 3x3 preset convolution ("Classic Blur"),
// the Gaussian blur at radius 5, automatic levels and a 30-degree free rotation, against
// ImageMagick (Magick++) and libvips, both in this process on the picture in memory; each libvips
// result is written back to memory so that the whole operation is timed.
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
VipsImage* VipsSource()
{
    static VipsImage* img = vips_image_new_from_memory(Source().Bits(), size_t(kW) * kH * 4, kW, kH, 4, VIPS_FORMAT_UCHAR);
    return img;
}

VipsImage* VipsColour()
{
    static VipsImage* img = [] {
        VipsImage* rgb = nullptr;
        vips_extract_band(VipsSource(), &rgb, 0, "n", 3, nullptr);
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
        vips_conv(VipsSource(), &out, mask, "precision", VIPS_PRECISION_INTEGER, nullptr);
        Finish(out, "conv");
    });
    g_object_unref(mask);
}

// --- Gaussian blur, radius (sigma) 5 ---

void BM_GBlur5_Ours(benchmark::State& state)
{
    TBitmap b = Source24();
    bench::MeasureWall(state, "gblur5/ours", [&] { GBlur(b, 5); });
}

void BM_GBlur5_ImageMagick(benchmark::State& state)
{
    bench::MeasureWall(state, "gblur5/magick", [&] {
        Magick::Image img(MagickSource());
        img.blur(0, 5); // separable, as ours
        benchmark::DoNotOptimize(img.columns());
    });
}

void BM_GBlur5_Vips(benchmark::State& state)
{
    bench::MeasureWall(state, "gblur5/vips", [&] {
        VipsImage* out = nullptr;
        vips_gaussblur(VipsSource(), &out, 5.0, nullptr);
        Finish(out, "gaussblur");
    });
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

void BM_Rotate30_Ours(benchmark::State& state)
{
    TBitmap32 b = Source();
    b.SetStretchFilter(sfLinear);
    bench::MeasureWall(state, "rotate30/ours", [&] { RotateFree32(b, 0x00FFFFFF, 30); });
}

void BM_Rotate30_ImageMagick(benchmark::State& state)
{
    bench::MeasureWall(state, "rotate30/magick", [&] {
        Magick::Image img(MagickSource());
        img.rotate(30);
        benchmark::DoNotOptimize(img.columns());
    });
}

void BM_Rotate30_Vips(benchmark::State& state)
{
    bench::MeasureWall(state, "rotate30/vips", [&] {
        VipsImage* out = nullptr;
        vips_rotate(VipsSource(), &out, 30.0, nullptr); // bilinear
        Finish(out, "rotate");
    });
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
    return 0;
}
