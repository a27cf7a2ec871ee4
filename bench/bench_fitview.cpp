// The picture view's whole redraw after a window resize: a 6000 x 4000 photo fitted into a view of
// about 1920 x 1080 (background, layer set-up, one Lanczos resample, painting), beside the bare
// resample of the same fit and what a user would otherwise run for it: Qt's smooth scaling,
// ImageMagick's "-filter Lanczos -resize" and libvips' resize. The view shows the controller's
// picture without copying it, so a redraw should cost little more than its one resample; a
// redraw at an unchanged size resamples nothing.
#include "bench/BenchSupport.h"
#include "bench/VipsPeer.h"
#include "platform/graphics32/GR32_Blend.h"
#include "platform/graphics32/GR32_Resamplers.h"
#include "widgets/GR32_Image.h"
#include "shell/UMainClass.h"

#include <Magick++.h>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSrcW = 6000, kSrcH = 4000, kViewW = 1920, kViewH = 1080;

const TBitmap32& Source()
{
    static const TBitmap32 src = [] {
        TBitmap32 b(kSrcW, kSrcH);
        std::mt19937 rng(7);
        for (int y = 0; y < kSrcH; ++y) {
            TColor32* row = b.ScanLine(y);
            for (int x = 0; x < kSrcW; ++x) {
                const unsigned n = rng() & 15;
                row[x] = Color32(uint8_t((x / 24 + n) & 0xFF), uint8_t((y / 16 + n) & 0xFF),
                                 uint8_t(((x ^ y) >> 3) & 0xFF));
            }
        }
        return b;
    }();
    return src;
}

// One redraw as the main window does it after its view changed size: background, layers, paint.
// heights alternate between the given ones, so every redraw after the first has a new shown size.
void Redraw(benchmark::State& state, const char* name, int heightA, int heightB)
{
    TMainClass main({});
    main.Image = Source();
    main.ZoomStep = -1;
    TImage32 view;
    QImage screen(kViewW, kViewH + 1, QImage::Format_ARGB32_Premultiplied);
    int resamples = 0, round = 0;
    bench::MeasureWall(state, name, [&] {
        view.resize(kViewW, (round++ & 1) ? heightB : heightA);
        main.ClearView(view);
        main.ShowImage(view);
        QPainter p(&screen);
        view.render(&p);
        resamples += dynamic_cast<TBitmapLayer*>(view.Layer(0))->ResampleCount();
        benchmark::DoNotOptimize(screen.constBits());
    });
    state.counters["resamples_per_redraw"] = double(resamples) / double(state.iterations());
}

void BM_View_Redraw(benchmark::State& state) { Redraw(state, "view", kViewH, kViewH + 1); }

// Redrawn at the same size (a zoom label changed, a dialog closed): the resampled picture stays.
void BM_View_RedrawSameSize(benchmark::State& state) { Redraw(state, "view-same", kViewH, kViewH); }

// The resample that the view's redraw makes, alone.
void BM_Ours_Lanczos(benchmark::State& state)
{
    const TBitmap32& src = Source();
    const TSize2 fit = ShrinkToFit(kViewW, kViewH, kSrcW, kSrcH);
    bench::MeasureWall(state, "resample", [&] {
        TBitmap32 dst(fit.width, fit.height);
        StretchTransfer(dst, dst.BoundsRect(), src, src.BoundsRect(), sfLanczos, TPixelCombiner{});
        benchmark::DoNotOptimize(dst.Bits());
    });
}

// The target's figure: a bare resample and a redraw after a resize timed one after the other in
// each run, so a busy machine slows both alike; the median of their ratios is printed.
std::vector<double> gRedrawRatios;

void BM_Redraw_Vs_Resample(benchmark::State& state)
{
    const TBitmap32& src = Source();
    TMainClass main({});
    main.Image = src;
    main.ZoomStep = -1;
    TImage32 view;
    QImage screen(kViewW, kViewH + 1, QImage::Format_ARGB32_Premultiplied);
    int round = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t = Clock::now();
        {
            const TSize2 fit = ShrinkToFit(kViewW, kViewH + (round & 1), kSrcW, kSrcH);
            TBitmap32 dst(fit.width, fit.height);
            StretchTransfer(dst, dst.BoundsRect(), src, src.BoundsRect(), sfLanczos, TPixelCombiner{});
            benchmark::DoNotOptimize(dst.Bits());
        }
        const double resample = std::chrono::duration<double>(Clock::now() - t).count();
        t = Clock::now();
        view.resize(kViewW, kViewH + (round++ & 1));
        main.ClearView(view);
        main.ShowImage(view);
        QPainter p(&screen);
        view.render(&p);
        benchmark::DoNotOptimize(screen.constBits());
        gRedrawRatios.push_back(std::chrono::duration<double>(Clock::now() - t).count() / resample);
    }
}

void BM_Qt_Smooth(benchmark::State& state)
{
    const QImage src = Source().View();
    const TSize2 fit = ShrinkToFit(kViewW, kViewH, kSrcW, kSrcH);
    bench::MeasureWall(state, "qt", [&] {
        QImage dst = src.scaled(fit.width, fit.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(dst.constBits());
    });
}

void BM_ImageMagick_Lanczos(benchmark::State& state)
{
    static const Magick::Image src(kSrcW, kSrcH, "BGRA", Magick::CharPixel, Source().Bits());
    const TSize2 fit = ShrinkToFit(kViewW, kViewH, kSrcW, kSrcH);
    bench::MeasureWall(state, "magick", [&] {
        Magick::Image img(src);
        img.filterType(Magick::LanczosFilter);
        img.resize(Magick::Geometry(fit.width, fit.height));
        benchmark::DoNotOptimize(img.columns());
    });
}

void BM_Vips_Lanczos(benchmark::State& state)
{
    const TSize2 fit = ShrinkToFit(kViewW, kViewH, kSrcW, kSrcH);
    bench::MeasureWall(state, "vips", [&] { benchmark::DoNotOptimize(bench::VipsResize(Source(), fit.width, fit.height)); });
}

BENCHMARK(BM_View_Redraw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_View_RedrawSameSize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Ours_Lanczos)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Redraw_Vs_Resample)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_Qt_Smooth)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ImageMagick_Lanczos)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Vips_Lanczos)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bench::UseScratchHome();
    QApplication app(argc, argv);
    InitializeImagingUnits();
    Magick::InitializeMagick(*argv);
    bench::StartVips(*argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Source();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%dx%d fitted into a %dx%d view, mean time per run:\n", kSrcW, kSrcH, kViewW, kViewH);
    bench::PrintWallAndCpu("view");
    auto& wall = bench::WallSeconds();
    if (wall.count("view") && wall.count("resample") && wall["resample"] > 0)
        std::printf("View redraw / bare resample, means of separate runs: %.2f\n", wall["view"] / wall["resample"]);
    if (!gRedrawRatios.empty()) {
        std::sort(gRedrawRatios.begin(), gRedrawRatios.end());
        std::printf("View redraw / bare resample, median of %zu interleaved runs: %.2f (target <= 1.2)\n",
                    gRedrawRatios.size(), gRedrawRatios[gRedrawRatios.size() / 2]);
    }
    return 0;
}
