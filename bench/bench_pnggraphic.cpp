// Loading a 12-megapixel PNG through TPNGGraphic against libpng reading the same bytes into rows
// of the same layout (blue, green, red), in the same run; reported as the ratio ours / libpng.
// Two pictures: 24-bit RGB as libpng writes it by default (level 6, adaptive filters), and the
// same picture with an alpha channel; the RGB one also from a file (ours through LoadFromFile,
// libpng through stdio).
#include "bench/BenchSupport.h"
#include "bench/LibPngPeer.h"
#include "formats_ext/graphics/PNGGraphic.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <random>
#include <vector>

namespace {

using libpngpeer::Bytes;
constexpr int kWidth = 4000, kHeight = 3000;

// A photo-like picture: smooth gradients, soft shapes and sensor noise.
Bytes encode(bool alpha)
{
    const int channels = alpha ? 4 : 3;
    std::mt19937 rng(11);
    std::vector<uint8_t> row(size_t(kWidth) * size_t(channels));
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_set_write_fn(p, &out, libpngpeer::Append, libpngpeer::Flush);
    png_set_IHDR(p, info, kWidth, kHeight, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, 0, 0, 0);
    png_write_info(p, info);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* px = row.data() + size_t(x) * size_t(channels);
            const double shape = 60 * std::sin(x * 0.004) * std::cos(y * 0.006);
            px[0] = uint8_t(std::clamp(90 + x * 100.0 / kWidth + shape + int(rng() % 5), 0.0, 255.0));
            px[1] = uint8_t(std::clamp(60 + y * 120.0 / kHeight - shape + int(rng() % 5), 0.0, 255.0));
            px[2] = uint8_t(std::clamp(140 + 0.5 * shape + (x + y) * 40.0 / kWidth + int(rng() % 5), 0.0, 255.0));
            if (alpha)
                px[3] = uint8_t(200 + (x / 40 + y / 40) % 56);
        }
        png_write_row(p, row.data());
    }
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

const Bytes& file(bool alpha)
{
    static const Bytes rgb = encode(false), rgba = encode(true);
    return alpha ? rgba : rgb;
}

template <bool Alpha>
void BM_Ours(benchmark::State& state)
{
    const Bytes& bytes = file(Alpha);
    for (auto _ : state) {
        TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
        TPNGGraphic g;
        g.LoadFromStream(s);
        benchmark::DoNotOptimize(g.ScanLine(0));
    }
}

template <bool Alpha>
void BM_Libpng(benchmark::State& state)
{
    const Bytes& bytes = file(Alpha);
    for (auto _ : state) {
        // A buffer of its own for every picture, as the bitmap that ours loads into.
        Bytes pixels;
        libpngpeer::LoadBGR(bytes, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
}

const std::string& rgbFile()
{
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / ("qn-bench-png-" + std::to_string(::getpid()) + ".png");
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(file(false).data()),
                                                 std::streamsize(file(false).size()));
        return p.string();
    }();
    return path;
}

void BM_RGBFile_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        TPNGGraphic g;
        g.LoadFromFile(rgbFile());
        benchmark::DoNotOptimize(g.ScanLine(0));
    }
}

void BM_RGBFile_Libpng(benchmark::State& state)
{
    for (auto _ : state) {
        Bytes pixels;
        libpngpeer::LoadBGRFile(rgbFile().c_str(), pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BM_RGB_Ours(benchmark::State& state) { BM_Ours<false>(state); }
void BM_RGB_Libpng(benchmark::State& state) { BM_Libpng<false>(state); }
void BM_RGBA_Ours(benchmark::State& state) { BM_Ours<true>(state); }
void BM_RGBA_Libpng(benchmark::State& state) { BM_Libpng<true>(state); }

class RatioReporter : public bench::MeanTimeReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* kind : {"RGB", "RGBA", "RGBFile"}) {
            const double ours = Mean(std::string("BM_") + kind + "_Ours");
            const double theirs = Mean(std::string("BM_") + kind + "_Libpng");
            if (ours > 0 && theirs > 0)
                std::printf("ratio ours / libpng (PNG load, 12 MP %s): %.2fx %s\n", kind, ours / theirs,
                            ours <= 1.2 * theirs ? "(within 1.2x)" : "(OVER 1.2x)");
        }
    }
};

}  // namespace

// Alternating, so that a busy machine slows both contenders alike.
BENCHMARK(BM_RGB_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGB_Libpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBA_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBA_Libpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBFile_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBFile_Libpng)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    rgbFile();  // the pictures and the file are made before any clock starts
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove(rgbFile());
    return 0;
}
