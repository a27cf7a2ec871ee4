// First thumbnails of a folder of 12-megapixel JPEG photos through the album's worker and cache,
// side by side with vipsthumbnail (libvips) making 130-pixel thumbnails of the same files, in one
// run; then re-entering the folder with the warm cache as the album does it (cache file read, every
// item looked up and its date compared; no thumbnail is decoded until its cell is painted).
// Targets: cold per image at most 0.8 of vipsthumbnail's; warm at most 1/50 of cold. The cold
// ratio printed last is the median of paired, interleaved runs (wall and CPU).
// Then the same beside one CPU-bound loop per core: the album's worker at its own priority
// (below normal, in the normal class) against vipsthumbnail at the same nice value, on
// QN_BENCH_THUMBS_LOADED photos (default 100): a busy machine must slow the thumbnails down, not
// stop them.
// QN_BENCH_THUMBS sets the number of photos (default 1000); they are hard links to a few distinct
// photos, made once in the temporary folder.
#include "bench/BenchPhoto.h"
#include "bench/BenchSupport.h"
#include "shell/ThumbThread.h"
#include "shell/ThumbsCache.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kBox = 130;

int PhotoCount()
{
    const char* n = std::getenv("QN_BENCH_THUMBS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 1000;
}

const fs::path& PhotoFolder()
{
    static const fs::path folder = [] {
        const int count = PhotoCount();
        fs::path dir = fs::temp_directory_path() / ("qn-bench-thumbs-" + std::to_string(count));
        fs::create_directories(dir);
        const int distinct = 8;
        for (int i = 0; i < distinct; ++i) {
            const fs::path src = fs::temp_directory_path() / ("qn-bench-thumbs-src-" + std::to_string(i) + ".jpg");
            if (!fs::exists(src))
                bench::WritePhotoJPEG(src, nullptr, 4000, 3000, unsigned(i + 1));
        }
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "photo%04d.jpg", i);
            const fs::path p = dir / name;
            if (!fs::exists(p))
                fs::create_hard_link(fs::temp_directory_path() / ("qn-bench-thumbs-src-" + std::to_string(i % distinct) + ".jpg"), p);
        }
        return dir;
    }();
    return folder;
}

std::vector<std::string> Photos()
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(PhotoFolder()))
        out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

const fs::path kCacheDir = fs::temp_directory_path() / "qn-bench-thumbs-cache";

// The album's cold pass: every photo requested from one worker, results added to the cache, the
// cache written. The worker runs at normal priority unless asked to run as in the album, so that
// the machine's other work does not weigh on the first figures.
void ColdPass(const std::vector<std::string>& photos, bool albumPriority = false)
{
    fs::remove_all(kCacheDir);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::unique_ptr<TThumbRequest>> results;
    TThumbThread worker(
        [&](std::unique_ptr<TThumbRequest>& r) {
            std::lock_guard<std::mutex> g(m);
            results.push_back(std::move(r));
            cv.notify_one();
            return true;
        },
        albumPriority);
    TThumbOptions o;
    o.Width = o.Height = kBox;
    worker.SetOptions(o);
    std::vector<std::unique_ptr<TThumbRequest>> batch;
    for (size_t i = 0; i < photos.size(); ++i) {
        auto r = std::make_unique<TThumbRequest>();
        r->Token = i + 1;
        r->Index = int(i);
        r->FileName = photos[i];
        batch.push_back(std::move(r));
    }
    worker.AddRequests(std::move(batch), false);
    TThumbsCacheOptions cache;
    cache.SetCentralFolder(kCacheDir.string());
    const std::string folder = PhotoFolder().string() + "/";
    cache.SetFolder(folder);
    cache.Cache.Folder = folder;
    cache.Cache.BoxWidth = cache.Cache.BoxHeight = kBox;
    size_t taken = 0;
    while (taken < photos.size()) {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return results.size() > taken; });
        for (; taken < results.size(); ++taken) {
            TThumbRequest& r = *results[taken];
            cache.Cache.AddStream(r.FileName, r.FileDate, r.ImageWidth, r.ImageHeight, r.Compressed, std::move(r.Bytes));
        }
    }
    cache.SaveCache();
}

// Re-entering the folder: what the list view does with a warm cache (RequestThumbnail of every
// row): look the file up and compare its date. Thumbnails are decoded only when painted.
void WarmPass(const std::vector<std::string>& photos)
{
    TThumbsCacheOptions cache;
    cache.SetCentralFolder(kCacheDir.string());
    cache.SetFolder(PhotoFolder().string() + "/");
    cache.LoadCache();
    for (const std::string& p : photos) {
        const int i = cache.Cache.IndexOfFile(p);
        const TThumbsCacheItem* item = cache.Cache.ItemByIndex(i);
        if (!item || item->FileDate != FileDateOf(p))
            std::abort();
    }
}

const fs::path kVipsOut = fs::temp_directory_path() / "qn-bench-thumbs-vips";

// niceness: vipsthumbnail runs that much below normal priority, as the album's worker does.
bool RunVipsthumbnail(const std::vector<std::string>& photos, int niceness = 0)
{
    QStringList args{"-s", QString::number(kBox), "-o", QString::fromStdString((kVipsOut / "%s.jpg").string())};
    for (const auto& p : photos)
        args << QString::fromStdString(p);
    fs::create_directories(kVipsOut);
    QProcess vips;
    if (niceness > 0)
        vips.start("nice", QStringList{"-n", QString::number(niceness), "vipsthumbnail"} + args);
    else
        vips.start("vipsthumbnail", args);
    return vips.waitForFinished(-1) && vips.exitCode() == 0;
}

// One CPU-bound loop per core for as long as it lives.
class TBusyMachine {
public:
    TBusyMachine()
    {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            loops_.emplace_back([this] {
                volatile uint64_t x = 1;
                while (!stop_.load(std::memory_order_relaxed))
                    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            });
    }
    ~TBusyMachine()
    {
        stop_ = true;
        for (std::thread& t : loops_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> loops_;
};

std::vector<std::string> LoadedPhotos()
{
    const char* n = std::getenv("QN_BENCH_THUMBS_LOADED");
    std::vector<std::string> photos = Photos();
    photos.resize(std::min(photos.size(), size_t(n && std::atoi(n) > 0 ? std::atoi(n) : 100)));
    return photos;
}

void BM_Vipsthumbnail_Cold(benchmark::State& state)
{
    const auto photos = Photos();
    fs::remove_all(kVipsOut);
    bench::MeasureWall(state, "vips", [&] {
        if (!RunVipsthumbnail(photos))
            state.SkipWithError("vipsthumbnail failed");
    });
    state.counters["photos"] = double(photos.size());
}

void BM_Album_Cold(benchmark::State& state)
{
    const auto photos = Photos();
    bench::MeasureWall(state, "cold", [&] { ColdPass(photos); });
    state.counters["photos"] = double(photos.size());
}

void BM_Album_Warm(benchmark::State& state)
{
    const auto photos = Photos();
    if (!fs::exists(kCacheDir))
        ColdPass(photos);
    bench::MeasureWall(state, "warm", [&] { WarmPass(photos); });
}

// Beside a loop on every core: the album's worker at its own priority, vipsthumbnail at the same.
void BM_Album_ColdUnderLoad(benchmark::State& state)
{
    const auto photos = LoadedPhotos();
    TBusyMachine busy;
    bench::MeasureWall(state, "loaded", [&] { ColdPass(photos, true); });
    state.counters["photos"] = double(photos.size());
}

void BM_Vipsthumbnail_ColdUnderLoad(benchmark::State& state)
{
    const auto photos = LoadedPhotos();
    fs::remove_all(kVipsOut);
    TBusyMachine busy;
    bench::MeasureWall(state, "vips-loaded", [&] {
        if (!RunVipsthumbnail(photos, 10))
            state.SkipWithError("vipsthumbnail failed");
    });
    state.counters["photos"] = double(photos.size());
}

BENCHMARK(BM_Vipsthumbnail_Cold)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Album_Cold)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Album_Warm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Vipsthumbnail_ColdUnderLoad)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Album_ColdUnderLoad)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    PhotoFolder(); // made before anything is timed
    benchmark::RunSpecifiedBenchmarks();
    auto& s = bench::WallSeconds();
    const double n = PhotoCount();
    if (s["vips"] > 0 && s["cold"] > 0)
        std::printf("%d photos: album cold %.1f ms/photo, vipsthumbnail %.1f ms/photo: ratio %.3f (target <= 0.8)\n",
                    int(n), 1000 * s["cold"] / n, 1000 * s["vips"] / n, s["cold"] / s["vips"]);
    if (s["cold"] > 0 && s["warm"] > 0)
        std::printf("warm re-entry %.1f ms for the folder: warm / cold %.4f (target <= 0.02)\n", 1000 * s["warm"],
                    s["warm"] / s["cold"]);
    if (s["loaded"] > 0 && s["vips-loaded"] > 0)
        std::printf("beside a loop on every core, %d photos: album %.1f s, vipsthumbnail at nice 10 %.1f s: ratio "
                    "%.2f\n",
                    int(LoadedPhotos().size()), s["loaded"], s["vips-loaded"], s["loaded"] / s["vips-loaded"]);
    const auto photos = Photos();
    const bench::PairedTimes cold =
        bench::RunPaired(3, 0, 3, [&] { ColdPass(photos); }, [&] { RunVipsthumbnail(photos); });
    bench::PrintPaired(std::to_string(photos.size()) + " thumbnails, cold", "vipsthumbnail", cold);
    benchmark::Shutdown();
    return 0;
}
