// Fitting a 6000 x 4000 photo into a 1920 x 1080 screen (1620 x 1080, aspect kept), as the viewer
// does: our Lanczos stretch against Qt's smooth scaling, ImageMagick's "-filter Lanczos -resize" and
// libvips' resize, with the wall time and the CPU time (all threads) of each.
#include "bench/BenchPictures.h"
#include "bench/BenchSupport.h"
#include "bench/VipsPeer.h"
#include "platform/graphics32/GR32.h"

#include <Magick++.h>
#include <QImage>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

// The height sets the limit: 1080 / 4000 = 0.27, and 6000 * 0.27 = 1620, so both axes shrink by
// the same factor.
constexpr int kSrcW = 6000, kSrcH = 4000, kDstW = 1620, kDstH = 1080;

const TBitmap32& Source()
{
    static const TBitmap32 src = bench::PhotoLike(kSrcW, kSrcH);
    return src;
}

const Magick::Image& MagickSource()
{
    // Built on the first call, which must come after InitializeMagick in main.
    static const Magick::Image img(kSrcW, kSrcH, "BGRA", Magick::CharPixel, Source().Bits());
    return img;
}


void BM_Ours_Lanczos(benchmark::State& state)
{
    TBitmap32 src = Source(); // copied outside the timing, to set its filter
    src.SetStretchFilter(sfLanczos);
    // Results are filed under this name, and main asks for "ours" again when it prints the table.
    bench::MeasureWall(state, "ours", [&] {
        // The target is created inside the timing because the other libraries also make a new
        // image for each resize.
        TBitmap32 dst(kDstW, kDstH);
        dst.Draw(TRect{0, 0, kDstW, kDstH}, src.BoundsRect(), src);
        benchmark::DoNotOptimize(dst.Bits());
    });
}

void BM_Qt_SmoothTransformation(benchmark::State& state)
{
    const QImage src = Source().View();
    bench::MeasureWall(state, "qt", [&] {
        // The target already has the source's 3:2 shape, so ignoring the aspect ratio distorts
        // nothing.
        QImage dst = src.scaled(kDstW, kDstH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(dst.constBits());
    });
}

void BM_ImageMagick_Lanczos(benchmark::State& state)
{
    const Magick::Image& src = MagickSource();
    bench::MeasureWall(state, "magick", [&] {
        Magick::Image img(src); // shares the pixels; resize reads them and makes a new image
        img.filterType(Magick::LanczosFilter);
        // A plain Geometry is a box to fit into with the aspect kept. A 3:2 source fills it
        // exactly; another shape would come out smaller on one side.
        img.resize(Magick::Geometry(kDstW, kDstH));
        benchmark::DoNotOptimize(img.columns());
    });
}

void BM_Vips_Lanczos(benchmark::State& state)
{
    bench::MeasureWall(state, "vips", [&] { benchmark::DoNotOptimize(bench::VipsResize(Source(), kDstW, kDstH)); });
}

// Wall time decides here, since CPU time of the calling thread would miss work done on other
// threads.
BENCHMARK(BM_Ours_Lanczos)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Qt_SmoothTransformation)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ImageMagick_Lanczos)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Vips_Lanczos)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// How far our pixels lie from ImageMagick's for the same task.
void CompareWithMagick()
{
    TBitmap32 src = Source();
    src.SetStretchFilter(sfLanczos);
    TBitmap32 ours(kDstW, kDstH);
    ours.Draw(TRect{0, 0, kDstW, kDstH}, src.BoundsRect(), src);
    Magick::Image img(MagickSource());
    img.filterType(Magick::LanczosFilter);
    img.resize(Magick::Geometry(kDstW, kDstH));
    // The byte-by-byte comparison below needs equal sizes, so a different result is reported and
    // not compared.
    if (int(img.columns()) != kDstW || int(img.rows()) != kDstH) {
        std::printf("ImageMagick gave %zux%zu\n", img.columns(), img.rows());
        return;
    }
    std::vector<uint8_t> theirs(size_t(kDstW) * kDstH * 4);
    // Exported as BGRA, four bytes a pixel, to line up with our own pixel memory.
    img.write(0, 0, kDstW, kDstH, "BGRA", Magick::CharPixel, theirs.data());
    const uint8_t* mine = reinterpret_cast<const uint8_t*>(ours.Bits());
    double sum = 0;
    int worst = 0, worstInterior = 0;
    size_t at = 0;
    // Walks bytes, alpha included. Byte 6487 belongs to pixel 6487 / 4 = 1621, which is x = 1621 %
    // 1620 = 1 and y = 1621 / 1620 = 1.
    for (size_t i = 0; i < theirs.size(); ++i) {
        const int d = std::abs(int(mine[i]) - int(theirs[i]));
        sum += d;
        // Strictly greater, so the first pixel with the largest difference is the one reported.
        if (d > worst)
            worst = d, at = i / 4;
        const int x = int(i / 4 % kDstW), y = int(i / 4 / kDstW);
        // Keeps x from 2 to 1617 and y from 2 to 1077. Near the border the filter reaches past the
        // source, where libraries may fill in differently.
        if (x >= 2 && y >= 2 && x < kDstW - 2 && y < kDstH - 2)
            worstInterior = std::max(worstInterior, d);
    }
    std::printf("Pixels against ImageMagick: mean difference %.4f levels, largest %d at (%zu, %zu); "
                "two pixels in from the edges: largest %d\n",
                sum / theirs.size(), worst, at % kDstW, at / kDstW, worstInterior);
}

} // namespace

int main(int argc, char** argv)
{
    Magick::InitializeMagick(*argv);
    bench::StartVips(*argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Both sources are made up front; BM_Vips_Lanczos calls Source() inside its timed code and
    // would otherwise pay for it when run alone.
    Source();
    MagickSource();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%dx%d -> %dx%d, mean time per resize:\n", kSrcW, kSrcH, kDstW, kDstH);
    bench::PrintWallAndCpu("ours");
    CompareWithMagick();
    return 0;
}
