// ImageMagick as the peer of a reader benchmark: the same file bytes decoded on each run, and the
// start-up of a benchmark program that compares with it.
#pragma once

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace bench {

// format names the type for files without a signature (nullptr: ImageMagick finds it).
inline void MagickLoadEachRun(benchmark::State& state, const std::vector<uint8_t>& bytes, const char* format = nullptr)
{
    for (auto _ : state) {
        Magick::Image image;
        if (format)
            image.magick(format); // (a string given to read() beside the blob would be a size)
        image.read(Magick::Blob(bytes.data(), bytes.size()));
        benchmark::DoNotOptimize(image.columns());
    }
}

// Runs the registered benchmarks with ImageMagick started; the reporter prints the ratios.
template <class Reporter>
int RunAgainstMagick(int argc, char** argv)
{
    Magick::InitializeMagick(*argv);
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
