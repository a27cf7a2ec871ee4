// Octree quantisation to 256 colours with Floyd-Steinberg diffusion of a 12-megapixel photo-like
// picture, against ImageMagick's "-colors 256 -dither FloydSteinberg" (Magick++) in the same run.
#include "bench/BenchSupport.h"
#include "imaging/ColorReduction.h"

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Draws one synthetic picture in memory, lets both contenders reduce it to a palette, and prints
// how their times compare. The pixels sit in a function-local static that is filled once, so both
// sides start from the same bytes in blue, green, red order. Each benchmark loads them into its
// own library's image before its timed loop starts. The reporter looks up both times in Finalize,
// after the runs are over.
constexpr int kWidth = 4000, kHeight = 3000;

// Smooth sky and ground gradients, soft round shapes and sensor-like noise.
const std::vector<uint8_t>& photoPixels()
{
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3);
        uint32_t seed = 12345;
        auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the noise is -8 to 7; the low bits of such a
            // generator repeat too soon. The fixed seed makes the same picture in every run.
            return int(seed >> 28) - 8;
        };
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                double fy = double(y) / kHeight, fx = double(x) / kWidth;
                double r, g, b;
                if (fy < 0.55) {
                    r = 90 + 100 * fy;
                    g = 140 + 80 * fy;
                    b = 230 - 40 * fy;
                } else {
                    r = 70 + 60 * std::sin(fx * 9) + 40 * fy;
                    g = 110 + 50 * std::cos(fx * 7 + fy * 5);
                    b = 40 + 30 * fy;
                }
                for (int k = 0; k < 5; ++k) {
                    double cx = 0.15 + 0.17 * k, cy = 0.35 + 0.1 * (k % 3), rad = 0.06 + 0.02 * k;
                    // 0.75 is height over width, so distances are in picture widths and the shapes
                    // come out round: k = 4 has radius 0.14, or 560 pixels.
                    double d = std::hypot(fx - cx, (fy - cy) * 0.75);
                    if (d < rad) {
                        double t = 1 - d / rad;
                        r += 120 * t * (k % 2);
                        g += 60 * t;
                        b -= 50 * t * ((k + 1) % 2);
                    }
                }
                // Clamps before the cast, as converting an out-of-range double is undefined. At
                // the centre of shape 1, red is 90 + 45 + 120 = 255, and noise can lift it to 262.
                auto clamp = [](double v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); };
                uint8_t* px = p.data() + (size_t(y) * kWidth + x) * 3;
                px[0] = clamp(b + noise());
                px[1] = clamp(g + noise());
                px[2] = clamp(r + noise());
            }
        return p;
    }();
    return pixels;
}

void BM_Ours_OctreeFloydSteinberg(benchmark::State& state)
{
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(kWidth, kHeight);
    const std::vector<uint8_t>& px = photoPixels();
    for (int y = 0; y < kHeight; ++y)
        std::copy_n(px.data() + size_t(y) * kWidth * 3, kWidth * 3, source.ScanLine(y));
    for (auto _ : state) {
        std::unique_ptr<TBitmap> result = ReduceBitmapColors(source, pcOctree, dkFloydSteinberg, nullptr, 8);
        benchmark::DoNotOptimize(result->ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_ImageMagick_Colors256FloydSteinberg(benchmark::State& state)
{
    Magick::Image base(kWidth, kHeight, "BGR", Magick::CharPixel, photoPixels().data());
    for (auto _ : state) {
        // quantize() changes the image in place, so each pass needs a fresh copy; otherwise later
        // passes would get an already reduced picture.
        Magick::Image work(base);
        work.quantizeColors(256);
        work.quantizeDither(true);
        work.quantizeDitherMethod(Magick::FloydSteinbergDitherMethod);
        work.quantize();
        benchmark::DoNotOptimize(work.totalColors());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

// Wall time also covers work done on other threads, which the main thread's CPU time would miss.
BENCHMARK(BM_Ours_OctreeFloydSteinberg)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ImageMagick_Colors256FloydSteinberg)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Prints the runs as usual and, at the end, how many times faster ours is.
class RatioReporter : public bench::LastTimeReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // These are the leading parts of the benchmark function names, so renaming a function
        // means changing them here too.
        const double ours = TimeOf("BM_Ours"), theirs = TimeOf("BM_ImageMagick");
        bench::PrintRatio("ImageMagick / ours (12 MP, octree 256 + Floyd-Steinberg)", theirs, ours);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Magick::InitializeMagick(*argv);
    benchmark::Initialize(&argc, argv);
    photoPixels();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
