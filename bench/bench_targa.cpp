// Loading a run-length Truevision picture of 12 megapixels from memory, against ImageMagick
// (Magick++) reading the same bytes in the same run; and the colour manager's 16-bit to 8-bit RGB
// row conversion of 24 megapixels against a plain loop doing the same arithmetic.
#include "bench/BenchPictures.h"
#include "bench/BenchSupport.h"
#include "bench/MagickPeer.h"
#include "formats_ext/graphics/TargaGraphic.h"

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Gradients with flat areas: run-length files come from renders and screenshots.
const std::vector<uint8_t>& TargaBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        TTargaGraphic g;
        g.SetPixelFormat(pf24bit);
        g.SetSize(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            bench::FlatGradientRow(g.ScanLine(y), y, kWidth, kHeight, 200);
        TMemoryStream s;
        g.SaveToStream(s);
        return s.Data();
    }();
    return bytes;
}

void BM_TargaRLE_Ours(benchmark::State& state)
{
    bench::LoadEachRun<TTargaGraphic>(state, TargaBytes());
}

void BM_TargaRLE_ImageMagick(benchmark::State& state)
{
    // Truevision files have no signature: the format is named.
    bench::MagickLoadEachRun(state, TargaBytes(), "TGA");
}

constexpr int kRowPixels = 6000, kRows = 4000;  // 24 megapixels

const std::vector<uint16_t>& Row48()
{
    static const std::vector<uint16_t> row = [] {
        std::vector<uint16_t> r(size_t(kRowPixels) * 3);
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = uint16_t(i * 2654435761u >> 7);
        return r;
    }();
    return row;
}

void BM_RGB16To8_ColorManager(benchmark::State& state)
{
    TColorManager cm;
    cm.SetSourceColorScheme(csRGB);
    cm.SetTargetColorScheme(csBGR);
    cm.SetSourceSampleBits(16);
    cm.SetTargetSampleBits(8);
    cm.SourceOptions = coNeedByteSwap;
    std::vector<uint8_t> out(size_t(kRowPixels) * 3);
    const auto& row = Row48();
    for (auto _ : state) {
        for (int y = 0; y < kRows; ++y)
            cm.ConvertLine(row.data(), out.data(), kRowPixels);
        benchmark::DoNotOptimize(out.data());
    }
}

// What a reader would write by hand: swap, scale to 8 bits, store blue first.
void BM_RGB16To8_PlainLoop(benchmark::State& state)
{
    std::vector<uint8_t> out(size_t(kRowPixels) * 3);
    const auto& row = Row48();
    for (auto _ : state) {
        for (int y = 0; y < kRows; ++y) {
            const uint16_t* s = row.data();
            uint8_t* d = out.data();
            for (int x = 0; x < kRowPixels; ++x, s += 3, d += 3)
                for (int c = 0; c < 3; ++c) {
                    const uint16_t v = uint16_t(s[c] << 8 | s[c] >> 8);
                    d[2 - c] = uint8_t(uint32_t(v) * 255 / 65535);
                }
            benchmark::DoNotOptimize(out.data());
        }
    }
}

class RatioReporter : public bench::LastTimeReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double ours = TimeOf("BM_TargaRLE_Ours"), magick = TimeOf("BM_TargaRLE_ImageMagick");
        bench::PrintRatio("ImageMagick / ours (Targa run-length load, 12 MP)", magick, ours);
        const double cm = TimeOf("BM_RGB16To8_ColorManager"), plain = TimeOf("BM_RGB16To8_PlainLoop");
        bench::PrintRatio("plain loop / colour manager (16-bit to 8-bit RGB, 24 MP)", plain, cm);
    }
};

}  // namespace

BENCHMARK(BM_TargaRLE_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargaRLE_ImageMagick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGB16To8_ColorManager)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGB16To8_PlainLoop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::RunAgainstMagick<RatioReporter>(argc, argv); }
