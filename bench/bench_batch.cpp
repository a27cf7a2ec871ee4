// Batch-converting a folder of 12-megapixel JPEGs to PNG: the program's batch converter (all
// cores) against ImageMagick's mogrify (one run over the same files), in one run; the ratio is
// printed last. QN_BENCH_BATCH_FILES sets the number of files (default 200).
#include "bench/BenchSupport.h"
#include "imaging/ImageIO.h"
#include "shell/BatchConvert.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

int FileCount()
{
    const char* n = std::getenv("QN_BENCH_BATCH_FILES");
    return n ? std::max(1, std::atoi(n)) : 200;
}

const fs::path& Root()
{
    static const fs::path root = fs::temp_directory_path() / "qn-bench-batch";
    return root;
}

// One photo-like JPEG (smooth shapes with fine grain), copied FileCount() times.
const std::vector<std::string>& Sources()
{
    static const std::vector<std::string> files = [] {
        const fs::path in = Root() / "in";
        fs::create_directories(in);
        const fs::path first = in / "photo0000.jpg";
        if (!fs::exists(first)) {
            TBitmap b;
            b.SetPixelFormat(pf24bit);
            b.SetSize(kWidth, kHeight);
            uint32_t seed = 12345;
            for (int y = 0; y < kHeight; ++y) {
                auto* row = static_cast<uint8_t*>(b.ScanLine(y));
                for (int x = 0; x < kWidth; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    const int grain = int(seed >> 28) - 8;
                    const double v = std::sin(x * 0.0021) * std::cos(y * 0.0017) + std::sin((x + y) * 0.0007);
                    row[3 * x] = uint8_t(std::clamp(int(128 + 60 * v) + grain, 0, 255));
                    row[3 * x + 1] = uint8_t(std::clamp(x * 200 / kWidth + 20 + grain, 0, 255));
                    row[3 * x + 2] = uint8_t(std::clamp(y * 180 / kHeight + 40 + grain, 0, 255));
                }
            }
            TImages images;
            images.AskOptions = 0;
            images.Picture.Bitmap().Assign(b);
            images.SaveImageFile(first.string());
        }
        std::vector<std::string> list;
        for (int i = 0; i < FileCount(); ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "photo%04d.jpg", i);
            const fs::path p = in / name;
            if (!fs::exists(p))
                fs::copy_file(first, p);
            list.push_back(p.string());
        }
        return list;
    }();
    return files;
}

fs::path FreshOut(const char* name)
{
    const fs::path out = Root() / name;
    fs::remove_all(out);
    fs::create_directories(out);
    return out;
}

void BM_BatchConvertJpegToPng(benchmark::State& state)
{
    InitializeImagingUnits();
    TDictionary list;
    for (const std::string& f : Sources())
        list.SetValue(f, f);
    const fs::path out = FreshOut("ours");
    bench::MeasureWall(state, "ours", [&] {
        TBatchConverter c(list, out.string(), "*.png");
        c.ConvertAll(int(std::thread::hardware_concurrency()));
        if (c.Failures() != 0)
            state.SkipWithError("a file failed to convert");
    });
    state.counters["files"] = double(list.Count());
}

void BM_MogrifyJpegToPng(benchmark::State& state)
{
    const fs::path in = Root() / "in";
    Sources();
    const fs::path out = FreshOut("mogrify");
    bench::MeasureWall(state, "mogrify", [&] {
        const std::string cmd = "mogrify -path '" + out.string() + "' -format png '" + in.string() + "'/*.jpg";
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("mogrify failed");
    });
    state.counters["files"] = double(FileCount());
}

BENCHMARK(BM_BatchConvertJpegToPng)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MogrifyJpegToPng)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const double ours = bench::WallSeconds()["ours"], magick = bench::WallSeconds()["mogrify"];
    if (ours > 0 && magick > 0)
        std::printf("batch convert %d JPEG 12 MP -> PNG: ours %.1f s, mogrify %.1f s, ratio mogrify/ours %.2f "
                    "(%u threads)\n",
                    FileCount(), ours, magick, magick / ours, std::thread::hardware_concurrency());
    fs::remove_all(Root() / "ours");
    fs::remove_all(Root() / "mogrify");
    benchmark::Shutdown();
    return 0;
}
