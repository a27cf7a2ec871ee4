// PNG saving and loading of a 12-megapixel photo-like picture against libpng on the same picture,
// ours and libpng interleaved (paired medians of ours / libpng, wall and CPU, and the file sizes).
// TPNGObject saves with zlib at level 7 and the Sub filter, so libpng runs with the same settings;
// the PNG/MNG loader saves with the own deflate engine and adaptive filters, compared with libpng
// at level 6 with adaptive filters. Both loads read libpng's level-6 adaptive file.
#include "bench/BenchSupport.h"
#include "bench/LibPngPeer.h"
#include "imaging/ImagingUnits.h"
#include "imaging/PNGLoader.h"
#include "imaging/pngimage.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

namespace {

using libpngpeer::Bytes;
using Clock = std::chrono::steady_clock;
constexpr int kW = 4000, kH = 3000;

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
            p[0] = uint8_t(x * 255 / kW + (rng() & 3));
            p[1] = uint8_t(y * 255 / kH + (rng() & 3));
            p[2] = uint8_t((x + y) * 255 / (kW + kH) + 40 * std::sin(x * 0.01) + 40 + (rng() & 3));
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

}  // namespace

int main(int argc, char** argv)
{
    InitializeImagingUnits();
    const TBitmap b = picture();
    size_t ours = 0, theirs = 0;
    auto sizes = [&] { std::printf("  sizes: ours %zu bytes, libpng %zu bytes (ours / libpng %.3f)\n", ours, theirs, double(ours) / double(theirs)); };

    bench::PrintPaired("12 MP save, TPNGObject (zlib 7, Sub)", "libpng 7 Sub", bench::RunPaired(7, 5.0, 40, [&] {
        TPNGObject png;
        png.Assign(b);
        TMemoryStream m;
        png.SaveToStream(m);
        ours = size_t(m.Size());
    }, [&] { theirs = libpngSave(b, 7, PNG_FILTER_SUB).size(); }));
    sizes();

    TLinearBitmap image;
    image.Assign(b);
    bench::PrintPaired("12 MP save, PNG/MNG loader (own deflate, adaptive)", "libpng 6 adaptive", bench::RunPaired(7, 5.0, 40, [&] {
        TMemoryStream m;
        TPNGLoader loader;
        loader.SaveToStream(m, "PNG", image);
        ours = size_t(m.Size());
    }, [&] { theirs = libpngSave(b, 6, PNG_ALL_FILTERS).size(); }));
    sizes();

    const Bytes file = libpngSave(b, 6, PNG_ALL_FILTERS);
    Bytes pixels(size_t(kW) * kH * 3);
    auto libpngLoad = [&] { libpngpeer::LoadBGR(file, pixels); };
    bench::PrintPaired("12 MP load, PNG/MNG loader", "libpng", bench::RunPaired(7, 5.0, 40, [&] {
        TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
        TLinearBitmap loaded;
        TPNGLoader loader;
        loader.LoadFromStream(s, "PNG", loaded);
        benchmark::DoNotOptimize(loaded.Map);
    }, libpngLoad));
    bench::PrintPaired("12 MP load, TPNGObject", "libpng", bench::RunPaired(7, 5.0, 40, [&] {
        TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
        TPNGObject png;
        png.LoadFromStream(s);
    }, libpngLoad));
    return 0;
}
