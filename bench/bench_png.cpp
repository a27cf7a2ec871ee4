// PNG saving and loading against libpng on the same picture. TPNGObject saves with zlib at
// level 7 and the Sub filter, so libpng runs with the same settings; the PNG/MNG loader saves
// with the own deflate engine and adaptive filters, compared with libpng at level 6 with
// adaptive filters. Counters: time_vs_libpng (ours / libpng) and size_vs_libpng.
#include "bench/BenchSupport.h"
#include "bench/LibPngPeer.h"
#include "imaging/PNGLoader.h"
#include "imaging/pngimage.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <random>
#include <utility>
#include <vector>

namespace {

using libpngpeer::Bytes;
using Clock = std::chrono::steady_clock;
constexpr int kW = 1024, kH = 768;

// A photo-like 24-bit picture: gradients with noise.
TBitmap picture()
{
    std::mt19937 rng(5);
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = b.ScanLine(y) + x * 3;
            p[0] = uint8_t(x / 4 + (rng() & 3));
            p[1] = uint8_t(y / 3 + (rng() & 3));
            p[2] = uint8_t((x + y) / 7 + (rng() & 3));
        }
    return b;
}

Bytes libpngSave(const TBitmap& b, int level, int filters)
{
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return {};
    }
    png_set_write_fn(p, &out, libpngpeer::Append, libpngpeer::Flush);
    png_set_compression_level(p, level);
    png_set_filter(p, 0, filters);
    png_set_IHDR(p, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, 0, 0, 0);
    png_write_info(p, info);
    png_set_bgr(p);
    for (int y = 0; y < kH; ++y)
        png_write_row(p, const_cast<png_bytep>(b.ScanLine(y)));
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

template <class F> void report(benchmark::State& state, F ours, double theirs)
{
    const auto start = Clock::now();
    for (auto _ : state)
        ours();
    const double t = std::chrono::duration<double>(Clock::now() - start).count() / double(state.iterations());
    state.counters["time_vs_libpng"] = t / theirs;
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}

void BM_SavePNGObject(benchmark::State& state)
{
    const TBitmap b = picture();
    size_t theirSize = 0, ourSize = 0;
    const double theirs = bench::SecondsPerRun([&] { theirSize = libpngSave(b, 7, PNG_FILTER_SUB).size(); }, 0.3);
    report(state, [&] {
        TPNGObject png;
        png.Assign(b);
        TMemoryStream m;
        png.SaveToStream(m);
        ourSize = size_t(m.Size());
    }, theirs);
    state.counters["size_vs_libpng"] = double(ourSize) / double(theirSize);
}

void BM_SavePNGLoader(benchmark::State& state)
{
    const TBitmap b = picture();
    TLinearBitmap image;
    image.Assign(b);
    size_t theirSize = 0, ourSize = 0;
    const double theirs = bench::SecondsPerRun([&] { theirSize = libpngSave(b, 6, PNG_ALL_FILTERS).size(); }, 0.3);
    report(state, [&] {
        TMemoryStream m;
        TPNGLoader loader;
        loader.SaveToStream(m, "PNG", image);
        ourSize = size_t(m.Size());
    }, theirs);
    state.counters["size_vs_libpng"] = double(ourSize) / double(theirSize);
}

// The file both loads read (libpng, level 6, adaptive filters) and libpng's time to load it.
std::pair<Bytes, double> libpngLoadCase()
{
    const TBitmap b = picture();
    Bytes file = libpngSave(b, 6, PNG_ALL_FILTERS);
    Bytes pixels(size_t(kW) * kH * 3);
    const double theirs = bench::SecondsPerRun([&] { libpngpeer::LoadBGR(file, pixels); }, 0.3);
    return {std::move(file), theirs};
}

void BM_LoadPNGLoader(benchmark::State& state)
{
    const auto [file, theirs] = libpngLoadCase();
    report(state, [&] {
        TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
        TLinearBitmap image;
        TPNGLoader loader;
        loader.LoadFromStream(s, "PNG", image);
        benchmark::DoNotOptimize(image.Map);
    }, theirs);
}

void BM_LoadPNGObject(benchmark::State& state)
{
    const auto [file, theirs] = libpngLoadCase();
    report(state, [&] {
        TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
        TPNGObject png;
        png.LoadFromStream(s);
    }, theirs);
}

}  // namespace

BENCHMARK(BM_SavePNGObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePNGLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPNGLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPNGObject)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
