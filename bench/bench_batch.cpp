// Batch-converting a folder of 12-megapixel JPEGs to PNG: the program's batch converter (all
// cores) against ImageMagick's mogrify (one process over the same files), and against peers that
// use all cores as ours does: "xargs -P N convert" (one ImageMagick process per file, N at a time)
// and "xargs -P N vips copy" with the PNG settings ours writes (zlib level 7, Sub filter) and with
// vips' defaults. The ratios printed last are medians of paired, interleaved runs (ours / peer,
// below 1 = ours faster), wall time and CPU time (all threads and child processes) beside it.
// QN_BENCH_BATCH_FILES sets the number of files (default 200).
#include "bench/BenchSupport.h"
#include "imaging/ImageIO.h"
#include "shell/BatchConvert.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
        // The peers take the folder's JPEGs: copies left by a run with more files go.
        for (const auto& e : fs::directory_iterator(in))
            if (e.path() != first && std::find(list.begin(), list.end(), e.path().string()) == list.end())
                fs::remove(e.path());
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

// Runs command once per JPEG of the input folder, cores at a time; {} is the file's path, {.} its
// name without folder and extension.
std::string XargsCommand(const std::string& perFile)
{
    return "cd '" + (Root() / "in").string() + "' && ls *.jpg | xargs -P " +
           std::to_string(std::thread::hardware_concurrency()) + " -I{} sh -c 'f={}; " + perFile + "'";
}

void PairedBatch()
{
    InitializeImagingUnits();
    TDictionary list;
    for (const std::string& f : Sources())
        list.SetValue(f, f);
    const fs::path oursOut = Root() / "ours", peerOut = Root() / "peer";
    auto ours = [&] {
        TBatchConverter c(list, oursOut.string(), "*.png");
        c.ConvertAll(int(std::thread::hardware_concurrency()));
    };
    auto fresh = [&] {
        FreshOut("ours");
        FreshOut("peer");
    };
    auto command = [](const std::string& c) { return [c] { (void)std::system(c.c_str()); }; };
    const std::string out = peerOut.string();
    struct Peer {
        const char* name;
        std::string command;
    };
    const Peer peers[] = {
        {"mogrify (one process)", "mogrify -path '" + out + "' -format png '" + (Root() / "in").string() + "'/*.jpg"},
        {"xargs convert", XargsCommand("/usr/bin/convert \"$f\" \"" + out + "/${f%.jpg}.png\"")},
        {"xargs vips copy, level 7 + Sub", XargsCommand("vips copy \"$f\" \"" + out + "/${f%.jpg}.png[compression=7,filter=sub]\"")},
        {"xargs vips copy, defaults", XargsCommand("vips copy \"$f\" \"" + out + "/${f%.jpg}.png\"")},
    };
    std::printf("\nbatch convert %d JPEG 12 MP -> PNG, %u threads:\n", FileCount(), std::thread::hardware_concurrency());
    for (const Peer& p : peers)
        bench::PrintPaired(std::string("batch vs ") + p.name, "peer", bench::RunPaired(3, 0, 3, ours, command(p.command), fresh));
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PairedBatch();
    const double ours = bench::WallSeconds()["ours"], magick = bench::WallSeconds()["mogrify"];
    if (ours > 0 && magick > 0)
        std::printf("batch convert %d JPEG 12 MP -> PNG: ours %.1f s, mogrify %.1f s, ratio mogrify/ours %.2f "
                    "(%u threads)\n",
                    FileCount(), ours, magick, magick / ours, std::thread::hardware_concurrency());
    fs::remove_all(Root() / "ours");
    fs::remove_all(Root() / "mogrify");
    fs::remove_all(Root() / "peer");
    benchmark::Shutdown();
    return 0;
}
