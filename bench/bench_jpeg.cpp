// Loading a 24-megapixel JPEG through TImages against libjpeg-turbo used the way djpeg uses it
// (stdio source, default settings, rows handed to the output one buffer at a time), in one run.
// Then the paired, interleaved medians: a first open (no kept pixel memory: the pages of the
// picture are faulted in afresh, as on the program's first picture) and a warm one (the controller's
// TImages loading the next photo into the memory the last one left); ours / djpeg, wall and CPU.
// Then saving: the program's compression of the decoded 24 MP picture (quality 90, 4:2:0) against
// libjpeg in one pass the way cjpeg uses it, both into memory, paired; the bytes must be the same.
#include "bench/BenchPhoto.h"
#include "bench/BenchSupport.h"
#include "imaging/ImageIO.h"
#include "platform/classlib/JPEG.h"
#include "platform/classlib/PixelMemory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include <jpeglib.h>

namespace {

const std::filesystem::path& PhotoPath()
{
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "qn-bench-24mp.jpg";
        if (std::filesystem::exists(p))
            return p;
        bench::WritePhotoJPEG(p);
        return p;
    }();
    return path;
}

void BM_TImagesLoadJPEG(benchmark::State& state)
{
    const std::string file = PhotoPath().string();
    for (auto _ : state) {
        TImages images;
        images.LoadImageFile(file);
        benchmark::DoNotOptimize(images.Picture.Bitmap().ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * 24000000);
}

// The viewer's controller keeps one TImages and loads file after file into it.
void BM_TImagesLoadJPEGReused(benchmark::State& state)
{
    const std::string file = PhotoPath().string();
    TImages images;
    for (auto _ : state) {
        images.LoadImageFile(file);
        benchmark::DoNotOptimize(images.Picture.Bitmap().ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * 24000000);
}

// djpeg's loop: read_scanlines into the output module's buffer, which put_pixel_rows writes out.
void DjpegDecode(const std::string& file, FILE* sink)
{
    jpeg_decompress_struct c{};
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    FILE* in = std::fopen(file.c_str(), "rb");
    jpeg_stdio_src(&c, in);
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    const JDIMENSION stride = c.output_width * JDIMENSION(c.output_components);
    JSAMPARRAY buffer = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, stride, 1);
    while (c.output_scanline < c.output_height) {
        JDIMENSION n = jpeg_read_scanlines(&c, buffer, 1);
        std::fwrite(buffer[0], 1, size_t(stride) * n, sink);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    std::fclose(in);
}

void BM_DjpegStyle(benchmark::State& state)
{
    const std::string file = PhotoPath().string();
    FILE* sink = std::fopen("/dev/null", "wb");
    for (auto _ : state)
        DjpegDecode(file, sink);
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations() * 24000000);
}

// cjpeg's loop with the program's settings, into memory like ours.
std::vector<uint8_t> CjpegEncode(const TBitmap& bitmap)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(bitmap.Width());
    c.image_height = JDIMENSION(bitmap.Height());
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(bitmap.ScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

BENCHMARK(BM_TImagesLoadJPEG)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_TImagesLoadJPEGReused)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_DjpegStyle)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    InitializeImagingUnits();
    benchmark::Initialize(&argc, argv);
    bench::MeanTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Mean("BM_TImagesLoadJPEG");
    const double theirs = reporter.Mean("BM_DjpegStyle");
    const double reused = reporter.Mean("BM_TImagesLoadJPEGReused");
    if (ours > 0 && theirs > 0)
        std::printf("TImages / djpeg (means): %.3f new TImages per load, %.3f one TImages\n", ours / theirs,
                    reused / theirs);
    const std::string file = PhotoPath().string();
    FILE* sink = std::fopen("/dev/null", "wb");
    auto djpeg = [&] { DjpegDecode(file, sink); };
    // First open: nothing kept from an earlier picture, so every page of the new one is fresh.
    bench::PrintPaired("24 MP JPEG first open (fresh pages)", "djpeg",
                       bench::RunPaired(
                           15, 5.0, 200,
                           [&] {
                               TImages images;
                               images.LoadImageFile(file);
                               benchmark::DoNotOptimize(images.Picture.Bitmap().ScanLine(0));
                           },
                           djpeg, [] { ReleaseKeptPixelMemory(); }));
    // Warm: the controller's one TImages loads the next photo into the last one's memory.
    {
        TImages images;
        images.LoadImageFile(file);
        bench::PrintPaired("24 MP JPEG warm open (kept memory)", "djpeg",
                           bench::RunPaired(
                               15, 5.0, 200,
                               [&] {
                                   images.LoadImageFile(file);
                                   benchmark::DoNotOptimize(images.Picture.Bitmap().ScanLine(0));
                               },
                               djpeg));
    }
    std::fclose(sink);

    TBitmap picture;
    {
        TImages images;
        images.LoadImageFile(file);
        picture = images.Picture.Bitmap();
    }
    std::printf("24 MP JPEG save: same bytes as one libjpeg pass: %s\n",
                CompressJPEG(picture, 90, false, false) == CjpegEncode(picture) ? "yes" : "NO");
    bench::PrintPaired("24 MP JPEG save (compression into memory)", "cjpeg-style libjpeg",
                       bench::RunPaired(
                           15, 5.0, 200, [&] { benchmark::DoNotOptimize(CompressJPEG(picture, 90, false, false)); },
                           [&] { benchmark::DoNotOptimize(CjpegEncode(picture)); }));
    return 0;
}
