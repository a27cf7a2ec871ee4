// The picture view's whole redraw after a window resize: a 6000 x 4000 photo fitted into a
// 1920 x 1080 view (background, layer set-up, one Lanczos resample, painting), against what a user
// would otherwise run for the same fit: ImageMagick's "-filter Lanczos -resize" and Qt's smooth
// scaling. bench_lanczos compares the bare resamplers; this one checks that the view adds little.
#include "bench/BenchSupport.h"
#include "shell/GR32_Image.h"
#include "shell/UMainClass.h"

#include <Magick++.h>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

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

std::map<std::string, double>& gSeconds = bench::WallSeconds(); // mean wall time per run, by contender

void BM_View_Redraw(benchmark::State& state)
{
    TMainClass main({});
    main.Image = Source();
    main.ZoomStep = -1;
    TImage32 view;
    view.resize(kViewW, kViewH);
    QImage screen(kViewW, kViewH, QImage::Format_ARGB32_Premultiplied);
    int resamples = 0;
    bench::MeasureWall(state, "view", [&] {
        main.ClearView(view);
        main.ShowImage(view);
        QPainter p(&screen);
        view.render(&p);
        resamples += dynamic_cast<TBitmapLayer*>(view.Layer(0))->ResampleCount();
        benchmark::DoNotOptimize(screen.constBits());
    });
    state.counters["resamples_per_redraw"] = double(resamples) / double(state.iterations());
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

BENCHMARK(BM_View_Redraw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Qt_Smooth)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ImageMagick_Lanczos)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!getenv("LORVANTICA_HOME")) {
        static std::string home = "/tmp/qn-bench-home-" + std::to_string(::getpid());
        setenv("LORVANTICA_HOME", home.c_str(), 1);
    }
    QApplication app(argc, argv);
    Magick::InitializeMagick(*argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Source();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double view = gSeconds.count("view") ? gSeconds["view"] : 0;
    std::printf("\n%dx%d fitted into a %dx%d view, mean wall time:\n", kSrcW, kSrcH, kViewW, kViewH);
    for (const auto& [name, s] : gSeconds) {
        if (name == "view" || view == 0)
            std::printf("  %-7s %8.2f ms\n", name.c_str(), s * 1000);
        else
            std::printf("  %-7s %8.2f ms  (%.2fx the view's redraw)\n", name.c_str(), s * 1000, s / view);
    }
    return 0;
}
