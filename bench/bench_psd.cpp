// Loading the merged image of a 12-megapixel Photoshop file (8-bit RGB, PackBits, written by
// ImageMagick) from memory, against ImageMagick (Magick++) reading the same bytes in the same run.
#include "bench/BenchPictures.h"
#include "bench/BenchSupport.h"
#include "bench/MagickPeer.h"
#include "formats_ext/graphics/PSDGraphic.h"

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Gradients with flat areas, so PackBits has both runs and literals to unpack.
const std::vector<uint8_t>& PsdBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y)
            bench::FlatGradientRow(rgb.data() + size_t(y) * kWidth * 3, y, kWidth, kHeight, 200, true);
        Magick::Image image(kWidth, kHeight, "RGB", Magick::CharPixel, rgb.data());
        image.depth(8);
        image.compressType(Magick::RLECompression);
        image.magick("PSD");
        Magick::Blob blob;
        image.write(&blob);
        const auto* data = static_cast<const uint8_t*>(blob.data());
        return std::vector<uint8_t>(data, data + blob.length());
    }();
    return bytes;
}

void BM_PSDLoad_Ours(benchmark::State& state)
{
    bench::LoadEachRun<TPSDGraphic>(state, PsdBytes());
}

void BM_PSDLoad_ImageMagick(benchmark::State& state)
{
    bench::MagickLoadEachRun(state, PsdBytes());
}

class RatioReporter : public bench::LastTimeReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double ours = TimeOf("BM_PSDLoad_Ours"), magick = TimeOf("BM_PSDLoad_ImageMagick");
        bench::PrintRatio("ImageMagick / ours (Photoshop PackBits load, 12 MP)", magick, ours);
    }
};

}  // namespace

BENCHMARK(BM_PSDLoad_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PSDLoad_ImageMagick)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::RunAgainstMagick<RatioReporter>(argc, argv); }
