// Loading a large LZW TIFF through TImages against libtiff used the way tiff2rgba uses it
// (the whole image through TIFFReadRGBAImageOriented), in one run; the ratio is printed last.
#include "bench/BenchSupport.h"
#include "imaging/ImageIO.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include <tiffio.h>

namespace {

// 24 million pixels: 72,000,000 bytes as stored RGB, 96,000,000 in the four-byte raster that
// BM_Tiff2rgbaStyle fills.
constexpr uint32_t kWidth = 6000, kHeight = 4000;

const std::filesystem::path& TiffPath()
{
    // The lambda runs on the first call only, and a file left by an earlier run is taken as it is.
    // After a change to the size, tags or pattern below, delete the old file, or the benchmarks go
    // on reading it.
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "qn-bench-24mp-lzw.tif";
        if (std::filesystem::exists(p))
            return p;
        TIFF* t = TIFFOpen(p.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // Predictor 2 stores each sample as its difference from the same channel one pixel to the
        // left. Smooth gradients then become small repeating values that LZW packs well, and both
        // readers must undo the step.
        TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
        // 4000 rows make 250 strips of 16 x 18,000 = 288,000 bytes each before compression.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        std::vector<uint8_t> row(size_t(kWidth) * 3);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                // Red swings between 28 and 228, so it fits a byte without wrapping.
                row[3 * x] = uint8_t(128 + 100 * std::sin(x * 0.003) * std::cos(y * 0.004));
                row[3 * x + 1] = uint8_t(x * 255 / kWidth);
                // The modulo term adds 0 to 4 that changes along the row; without it blue would be
                // constant across each row and the predictor would reduce it to zeros.
                row[3 * x + 2] = uint8_t(y * 255 / kHeight + (x * 7 + y * 3) % 5);
            }
            TIFFWriteScanline(t, row.data(), y, 0);
        }
        // Closing writes out the last strip and the directory, without which the file could not be
        // read back.
        TIFFClose(t);
        return p;
    }();
    return path;
}

void BM_TImagesLoadTIFF(benchmark::State& state)
{
    const std::string file = TiffPath().string();
    for (auto _ : state) {
        // Constructed inside the loop, so building and destroying the object count in the time;
        // BM_TImagesLoadTIFFReused leaves both out.
        TImages images;
        images.LoadImageFile(file);
        benchmark::DoNotOptimize(images.Picture.Bitmap().ScanLine(0));
    }
}

void BM_TImagesLoadTIFFReused(benchmark::State& state)
{
    const std::string file = TiffPath().string();
    TImages images;
    for (auto _ : state) {
        images.LoadImageFile(file);
        benchmark::DoNotOptimize(images.Picture.Bitmap().ScanLine(0));
    }
}

void BM_Tiff2rgbaStyle(benchmark::State& state)
{
    const std::string file = TiffPath().string();
    for (auto _ : state) {
        TIFF* t = TIFFOpen(file.c_str(), "r");
        uint32_t w = 0, h = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        auto* raster = static_cast<uint32_t*>(_TIFFmalloc(tmsize_t(w) * h * 4));
        // The top-left orientation asks for rows from the top down; the last argument, 0, lets
        // libtiff carry on after a read error.
        TIFFReadRGBAImageOriented(t, w, h, raster, ORIENTATION_TOPLEFT, 0);
        benchmark::DoNotOptimize(raster[0]);
        _TIFFfree(raster);
        TIFFClose(t);
    }
}

// Real time is measured, so work done on other threads shows as elapsed time. The function names
// are also the keys that main looks up.
BENCHMARK(BM_TImagesLoadTIFF)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_TImagesLoadTIFFReused)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_Tiff2rgbaStyle)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    InitializeImagingUnits();
    benchmark::Initialize(&argc, argv);
    bench::MeanTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Mean("BM_TImagesLoadTIFF");
    const double theirs = reporter.Mean("BM_Tiff2rgbaStyle");
    const double reused = reporter.Mean("BM_TImagesLoadTIFFReused");
    // Both means must be positive, which also rules out a division by zero. Below 1 TImages is
    // faster: 120 ms against 200 ms prints 0.600.
    if (ours > 0 && theirs > 0)
        std::printf("TImages / tiff2rgba: %.3f fresh TImages, %.3f reused TImages\n", ours / theirs, reused / theirs);
    return 0;
}
