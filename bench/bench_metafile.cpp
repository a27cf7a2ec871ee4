// Renders LibreOffice's WMF drawing at 96 dpi and at 4x, with our player against ImageMagick's WMF
// reader (libwmf underneath, through Magick++) in the same run. EMF has no such reader on Linux,
// so its runs are reported on their own.
#include "bench/BenchSupport.h"
#include "imaging/MetafilePlayer.h"
#include "platform/filestreams/Streams.h"

#include <Magick++.h>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kData = std::string(QN_BENCH_DATA) + "/metafile/";

const std::vector<uint8_t>& file(const char* name)
{
    // References to map elements survive later insertions, so a caller may keep one while other
    // files are loaded.
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.emplace(name, ReadFileBytes(kData + name)).first;
    return it->second;
}

void BM_Ours_Wmf(benchmark::State& state)
{
    const auto& data = file("lo-mixed.wmf");
    int scale = int(state.range(0));
    // The reader is used only for the header's size, outside the timing. Scale 4 multiplies both
    // sides, giving sixteen times the pixels.
    TMetafileReader reader(data);
    QSize size(reader.Header().Width * scale, reader.Header().Height * scale);
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderMetafile(data, size));
}

void BM_ImageMagick_Wmf(benchmark::State& state)
{
    const auto& data = file("lo-mixed.wmf");
    int scale = int(state.range(0));
    Magick::Blob blob(data.data(), data.size());
    for (auto _ : state) {
        Magick::Image img;
        // Density must be set before read, because the drawing is turned into pixels while it is
        // read. Scale 4 asks for 384 dpi.
        img.density(Magick::Geometry(96 * scale, 96 * scale));
        img.magick("WMF");
        img.read(blob);
        benchmark::DoNotOptimize(img.columns());
    }
}

void BM_Ours_Emf(benchmark::State& state)
{
    const auto& data = file("lo-mixed.emf");
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderMetafile(data));
}

// The argument becomes part of the run's name, as in "BM_Ours_Wmf/4", which Finalize searches for.
BENCHMARK(BM_Ours_Wmf)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ImageMagick_Wmf)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Ours_Emf)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Prints the runs as usual and, at the end, how many times faster ours is per scale.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // A name reported again replaces its earlier time.
        for (const Run& r : runs)
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Waits until all runs are reported, since a ratio needs both sides.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* arg : {"1", "4"}) {
            double ours = 0, theirs = 0;
            for (const auto& [name, t] : times_) {
                // find() == 0 tests for a prefix. The search for "/1" or "/4" is enough for these
                // two scales; an added 16 would match "/1" as well.
                if (name.find("BM_Ours_Wmf/") == 0 && name.find(std::string("/") + arg) != std::string::npos)
                    ours = t;
                if (name.find("BM_ImageMagick_Wmf/") == 0 && name.find(std::string("/") + arg) != std::string::npos)
                    theirs = t;
            }
            // Theirs over ours, so 3000 against 1000 microseconds gives 3 and above 1 means ours
            // is faster. A side that did not run stays 0.
            bench::PrintRatio(std::string("ImageMagick / ours (WMF at ") + arg + "x 96 dpi)", theirs, ours);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    // Must precede QGuiApplication, which picks its platform when constructed. The final 0 leaves
    // a value already set in the environment alone.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    Magick::InitializeMagick(*argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
