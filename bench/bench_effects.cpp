// Effects on a 6000 x 4000 RGBA photo (24 megapixels): a 3x3 preset convolution ("Classic Blur"),
// the Gaussian blur at radius 5, automatic levels and a 30-degree free rotation, against
// ImageMagick (Magick++, in this process) and libvips (its command-line tool, on ".v" files that it
// maps into memory; its times include starting the program and writing the result).
#include "bench/BenchPictures.h"
#include "bench/BenchSupport.h"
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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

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

// The libvips inputs: the RGBA picture and its colour bands, as ".v" files.
const fs::path& VipsDir()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("qn-bench-effects-" + std::to_string(getpid()));
        fs::create_directories(d);
        std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
        for (size_t i = 0; i < size_t(kW) * kH; ++i) {
            const TColor32 c = Source().Bits()[i];
            rgba[4 * i] = RedComponent(c), rgba[4 * i + 1] = GreenComponent(c), rgba[4 * i + 2] = BlueComponent(c),
            rgba[4 * i + 3] = AlphaComponent(c);
        }
        std::ofstream((d / "in.raw").string(), std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
        const std::string q = d.string() + "/";
        std::system(("vips rawload " + q + "in.raw " + q + "in.v " + std::to_string(kW) + " " + std::to_string(kH) + " 4").c_str());
        std::system(("vips extract_band " + q + "in.v " + q + "rgb.v 0 --n 3").c_str());
        std::ofstream(q + "blur.mat") << "3 3 32 0\n3 3 3\n3 8 3\n3 3 3\n";
        fs::remove(d / "in.raw");
        return d;
    }();
    return dir;
}

std::string V(const char* name) { return (VipsDir() / name).string(); }

void Vips(const std::string& args)
{
    if (std::system(("vips " + args + " >/dev/null").c_str()) != 0)
        std::fprintf(stderr, "vips %s failed\n", args.c_str());
}

std::string VipsOutput(const std::string& args)
{
    std::string out;
    if (FILE* p = popen(("vips " + args).c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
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
    bench::MeasureWall(state, "conv3x3/vips", [&] { Vips("conv " + V("in.v") + " " + V("out.v") + " " + V("blur.mat") + " --precision integer"); });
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
    bench::MeasureWall(state, "gblur5/vips", [&] { Vips("gaussblur " + V("in.v") + " " + V("out.v") + " 5"); });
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
        const double lo = std::atof(VipsOutput("percent " + V("rgb.v") + " 1").c_str());
        const double hi = std::atof(VipsOutput("percent " + V("rgb.v") + " 99").c_str());
        const double a = hi > lo ? 255 / (hi - lo) : 1;
        // "--" ends the options, so that a negative offset is read as a number.
        Vips("linear --uchar -- " + V("rgb.v") + " " + V("out.v") + " " + std::to_string(a) + " " + std::to_string(-lo * a));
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
    bench::MeasureWall(state, "rotate30/vips", [&] { Vips("rotate " + V("in.v") + " " + V("out.v") + " 30"); });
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Source24();
    MagickSource();
    VipsDir();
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
    std::error_code ec;
    fs::remove_all(VipsDir(), ec);
    return 0;
}
