// Publishing a web album of 8 camera photos (4000 x 3000 JPEGs): the HTML album writer (each
// photo copied into "images", a 120-pixel Lanczos thumbnail at quality 80, progressive, and the
// page) against the same work done with ImageMagick (Magick++: copy, read, Lanczos resize, write),
// in one run; the ratio is printed last.
#include "bench/BenchPhoto.h"
#include "bench/BenchSupport.h"
#include "imaging/ImageIO.h"
#include "publishing/Album_HTML.h"

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Both contenders work from the same source photos, which are kept in the temporary folder between
// runs, and write to separate folders under one root. MeasureWall records each one's mean wall and
// CPU time under its name, and main prints the comparison from those records once the benchmarks
// have run.
constexpr int kPhotos = 8, kW = 4000, kH = 3000, kThumb = 120;

const fs::path& Root()
{
    static const fs::path root = fs::temp_directory_path() / "qn-bench-album";
    return root;
}

const std::vector<std::string>& Sources()
{
    // Built on the first call only; main makes that call before the benchmarks start, so writing
    // the JPEGs stays out of the timed runs.
    static const std::vector<std::string> files = [] {
        fs::create_directories(Root() / "in");
        std::vector<std::string> list;
        for (int i = 0; i < kPhotos; ++i) {
            const fs::path p = Root() / "in" / ("photo" + std::to_string(i) + ".jpg");
            // A photo already on disk is reused unchecked, so a new size or seed takes effect only
            // once the old files are gone.
            if (!fs::exists(p))
                bench::WritePhotoJPEG(p, nullptr, kW, kH, unsigned(i + 1));
            list.push_back(p.string());
        }
        return list;
    }();
    return files;
}

void BM_Ours_HTMLAlbum(benchmark::State& state)
{
    const std::string out = (Root() / "ours").string();
    bench::MeasureWall(state, "ours", [&] {
        THTMLAlbum album;
        album.Files = Sources();
        TWebSchemeStruct s = DefaultWebScheme();
        s.ThumbSize = kThumb;
        album.SetSettings(s);
        album.SetFolder(out);
        benchmark::DoNotOptimize(album.SaveToFile());
        if (!album.Problems.empty())
            state.SkipWithError(album.Problems.front().Message.c_str());
    });
}

void BM_ImageMagick_Album(benchmark::State& state)
{
    const fs::path out = Root() / "magick";
    fs::create_directories(out / "images");
    fs::create_directories(out / "thumbs");
    bench::MeasureWall(state, "magick", [&] {
        for (const std::string& src : Sources()) {
            const std::string name = fs::path(src).stem().string() + "_jpg.jpg";
            // Each run writes the same names (photo0.jpg becomes photo0_jpg.jpg); without
            // overwrite_existing the second run would throw.
            fs::copy_file(src, out / "images" / name, fs::copy_options::overwrite_existing);
            Magick::Image img(src);
            img.filterType(Magick::LanczosFilter);
            // The geometry is a box to fit, with the aspect ratio kept: 4000 x 3000 becomes 120 x
            // 90.
            img.resize(Magick::Geometry(kThumb, kThumb));
            img.quality(80);
            img.interlaceType(Magick::PlaneInterlace);
            img.write((out / "thumbs" / name).string());
        }
    });
}

// With UseRealTime the 3-second minimum counts wall time, not the main thread's CPU time.
BENCHMARK(BM_Ours_HTMLAlbum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ImageMagick_Album)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    Magick::InitializeMagick(*argv);
    InitializeImagingUnits();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Sources();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%d photos of %dx%d, %d-pixel thumbnails, mean time per album:\n", kPhotos, kW, kH, kThumb);
    // The ratio is ours / magick; if a filter leaves either benchmark out, no ratio is printed.
    bench::PrintWallAndCpu("ours");
    return 0;
}
