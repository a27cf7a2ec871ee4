// Folder navigation on 30,000 files: listing and sorting the folder (ours against QDir's sorted
// listing with the same masks), and one next/previous step, which must not list the folder again.
// The folder is made before anything is timed; the listing ratio printed last is the median of
// paired, interleaved runs (ours / QDir, wall and CPU).
#include "bench/BenchSupport.h"
#include "shell/UChangeFile.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

static const fs::path& folder()
{
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "qn-bench-navigation";
        if (!fs::exists(d / "img29999.jpg")) {
            fs::create_directories(d);
            for (int i = 0; i < 30000; ++i) {
                const char* ext = i % 3 == 0 ? ".jpg" : i % 3 == 1 ? ".PNG" : ".txt";
                std::ofstream(d / ("img" + std::to_string(i) + ext));
            }
        }
        return d;
    }();
    return dir;
}

static void BM_ListAndSort_Ours(benchmark::State& state)
{
    std::string start = (folder() / "img0.jpg").string();
    TChangeFile c(start);
    for (auto _ : state) {
        c.SetMask("*.jpg;*.png");
        benchmark::DoNotOptimize(c.FileList().size());
    }
}
BENCHMARK(BM_ListAndSort_Ours)->Unit(benchmark::kMillisecond);

static void ListQDir(const QString& dir)
{
    QDir d(dir);
    QStringList l = d.entryList({"*.jpg", "*.png"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    benchmark::DoNotOptimize(l.size());
}

static void BM_ListAndSort_QDir(benchmark::State& state)
{
    const QString dir = QString::fromStdString(folder().string());
    for (auto _ : state)
        ListQDir(dir);
}
BENCHMARK(BM_ListAndSort_QDir)->Unit(benchmark::kMillisecond);

static void BM_NextPrevious_Ours(benchmark::State& state)
{
    TChangeFile c((folder() / "img15000.jpg").string());
    c.SetMask("*.jpg;*.png");
    for (auto _ : state) {
        c.Next();
        c.Previous();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_NextPrevious_Ours);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    folder();
    benchmark::RunSpecifiedBenchmarks();
    TChangeFile c((folder() / "img0.jpg").string());
    const QString dir = QString::fromStdString(folder().string());
    bench::PrintPaired("list and sort 30,000 files (20,000 shown)", "QDir", bench::RunPaired(30, 3.0, 1000, [&] {
        c.SetMask("*.jpg;*.png");
        benchmark::DoNotOptimize(c.FileList().size());
    }, [&] { ListQDir(dir); }));
    return 0;
}
