// Entering and leaving a folder of photos in the album list with a warm thumbnail cache, as the
// GUI thread lives it: the time of the entry (listing, cache read), of every event-loop turn while
// the visible thumbnails come from the cache, and of the leave (cache save). Goal: no step over
// 50 ms. Beside it, in the same run, the floor any album pays on entry: listing the folder with
// each file's size and time (what `ls -l` does).
// QN_BENCH_FOLDER sets the number of photos (default 3000): copies of one 320 x 240 photo made by
// ImageMagick, in the temporary folder, made once. The cache is made by the album itself first.
#include "shell/VirtualExplorerListviewEx.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

int PhotoCount()
{
    const char* n = std::getenv("QN_BENCH_FOLDER");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 3000;
}

const fs::path& PhotoFolder()
{
    static const fs::path folder = [] {
        const int count = PhotoCount();
        const fs::path dir = fs::temp_directory_path() / ("qn-bench-albumfolder-" + std::to_string(count));
        const fs::path src = fs::temp_directory_path() / "qn-bench-albumfolder-src.jpg";
        if (!fs::exists(src)) {
            const std::string make = "convert -size 320x240 plasma:fractal -seed 7 -quality 85 '" + src.string() + "'";
            if (std::system(make.c_str()) != 0 || !fs::exists(src)) {
                std::fprintf(stderr, "ImageMagick's convert could not make the photo\n");
                std::exit(1);
            }
        }
        fs::create_directories(dir);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
            if (!fs::exists(dir / name))
                fs::copy_file(src, dir / name);
        }
        return dir;
    }();
    return folder;
}

std::string Folder() { return PhotoFolder().string() + "/"; }

void Setup(TVirtualExplorerListviewEx& a)
{
    a.resize(1200, 800);
    a.ThumbsOptions.Width = a.ThumbsOptions.Height = 130;
    a.ThumbsOptions.CacheOptions.AutoLoad = a.ThumbsOptions.CacheOptions.AutoSave = true;
    a.ThumbsOptions.CacheOptions.SetCentralFolder(ThumbnailCacheFolder());
    a.SetViewStyle(vsxThumbs);
    a.show();
}

// The album makes every thumbnail once and writes its cache.
void MakeWarmCache()
{
    TVirtualExplorerListviewEx a;
    a.ThumbsOptions.LoadAllAtOnce = true;
    Setup(a);
    a.BrowseTo(Folder());
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (;;) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        const auto& nodes = a.Model().Nodes();
        if (std::all_of(nodes.begin(), nodes.end(), [](const TAlbumNode& n) { return n.State == tsCached; }))
            break;
        if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "the thumbnails were not made in time\n");
            std::exit(1);
        }
    }
    a.BrowseTo("");
}

double Ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

void BM_EnterAndLeave(benchmark::State& state)
{
    TVirtualExplorerListviewEx a;
    Setup(a);
    QApplication::processEvents();
    double enter = 0, leave = 0, turn = 0, worst = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        a.BrowseTo(Folder());
        const double e = Ms(t);
        // Half a second of the event loop: the visible cells paint from the cache.
        QElapsedTimer span;
        span.start();
        double longest = 0;
        while (span.elapsed() < 500) {
            t.restart();
            QApplication::processEvents();
            longest = std::max(longest, Ms(t));
        }
        t.restart();
        a.BrowseTo("");
        const double l = Ms(t);
        enter += e;
        leave += l;
        turn = std::max(turn, longest);
        worst = std::max({worst, e, l, longest});
        state.SetIterationTime((e + l) / 1000);
    }
    const double n = double(state.iterations());
    state.counters["enter_ms"] = enter / n;
    state.counters["leave_ms"] = leave / n;
    state.counters["max_turn_ms"] = turn;
    state.counters["worst_step_ms"] = worst;
    state.counters["photos"] = PhotoCount();
}

void BM_ListingFloor(benchmark::State& state)
{
    for (auto _ : state) {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(PhotoFolder())) {
            struct stat st {};
            n += ::stat(e.path().c_str(), &st) == 0;
        }
        benchmark::DoNotOptimize(n);
    }
}

BENCHMARK(BM_EnterAndLeave)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_ListingFloor)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A cache of the benchmark's own, never the user's.
    const fs::path home = fs::temp_directory_path() / "qn-bench-albumfolder-home";
    fs::create_directories(home);
    setenv("LORVANTICA_HOME", home.c_str(), 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    PhotoFolder();
    if (!fs::exists(ThumbnailCacheFolder() + "CacheList.txt"))
        MakeWarmCache();
    if (!fs::exists(ThumbnailCacheFolder() + "CacheList.txt")) {
        std::fprintf(stderr, "the album wrote no cache\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
