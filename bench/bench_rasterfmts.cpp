// Decoding PCX (three planes, run-length) and Sun raster (24-bit) pictures of 8 megapixels from
// memory, against ImageMagick (Magick++) reading the same bytes in the same run.
#include "bench/BenchPictures.h"
#include "bench/BenchSupport.h"
#include "bench/MagickPeer.h"
#include "imaging/PCXLoader.h"
#include "imaging/RasGraphic.h"

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 3264, kHeight = 2448;

// Smooth gradients with flat areas, as scans and screenshots saved as PCX tend to be.
TLinearBitmap& Picture()
{
    static TLinearBitmap image = [] {
        TLinearBitmap b;
        b.New(kWidth, kHeight, pf24bitCode);
        for (int y = 0; y < kHeight; ++y)
            bench::FlatGradientRow(b.ScanLine(y), y, kWidth, kHeight, 256);
        return TLinearBitmap(b);
    }();
    return image;
}

const std::vector<uint8_t>& PCXBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        TMemoryStream s;
        PCXLoader().SaveToStream(s, "PCX", Picture());
        return s.Data();
    }();
    return bytes;
}

const std::vector<uint8_t>& RASBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        TRASGraphic g;
        Picture().AssignTo(g);
        TMemoryStream s;
        g.SaveToStream(s);
        return s.Data();
    }();
    return bytes;
}

void BM_PCX_Ours(benchmark::State& state)
{
    const auto& bytes = PCXBytes();
    for (auto _ : state) {
        TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
        TLinearBitmap b;
        PCXLoader().LoadFromStream(s, "PCX", b);
        benchmark::DoNotOptimize(b.Map);
    }
}

void BM_PCX_ImageMagick(benchmark::State& state)
{
    bench::MagickLoadEachRun(state, PCXBytes(), "PCX");
}

void BM_RAS_Ours(benchmark::State& state)
{
    bench::LoadEachRun<TRASGraphic>(state, RASBytes());
}

void BM_RAS_ImageMagick(benchmark::State& state)
{
    bench::MagickLoadEachRun(state, RASBytes(), "SUN");
}

// Prints ImageMagick's time over ours for each format after the table.
class RatioReporter : public bench::LastTimeReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* format : {"PCX", "RAS"}) {
            const double ours = TimeOf(std::string("BM_") + format + "_Ours");
            const double theirs = TimeOf(std::string("BM_") + format + "_ImageMagick");
            bench::PrintRatio(std::string("ImageMagick / ours (") + format + " decode, 8 MP)", theirs, ours);
        }
    }
};

} // namespace

BENCHMARK(BM_PCX_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PCX_ImageMagick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RAS_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RAS_ImageMagick)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::RunAgainstMagick<RatioReporter>(argc, argv); }
