// qnthumbs [--cache DIR] [--size N] FOLDER: fills the album's thumbnail cache for a folder through
// the thumbnail worker and the cache files, as the album does when it shows the folder; prints
// the number of thumbnails made and the wall time. Thumbnails still valid in the cache are kept.
#include "imaging/ImagingUnits.h"
#include "shell/ThumbThread.h"
#include "shell/ThumbsCache.h"

#include <QGuiApplication>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    // The types the program's own loader reads (PNG, Truevision and the rest of the registry)
    // are thumbnailed as in the album.
    InitializeImagingUnits();
    std::string cacheDir = ThumbnailCacheFolder(), folder;
    int size = 130;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cache" && i + 1 < argc)
            cacheDir = argv[++i];
        else if (a == "--size" && i + 1 < argc)
            size = std::clamp(std::atoi(argv[++i]), 25, 500);
        else if (folder.empty() && a.rfind("--", 0) != 0)
            folder = a;
        else {
            std::fprintf(stderr, "usage: qnthumbs [--cache DIR] [--size N] FOLDER\n");
            return 2;
        }
    }
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        std::fprintf(stderr, "qnthumbs: not a folder: %s\n", folder.c_str());
        return 2;
    }
    folder = fs::absolute(folder).lexically_normal().string();
    if (folder.back() != '/')
        folder += '/';

    const auto start = std::chrono::steady_clock::now();
    TThumbsCacheOptions cache;
    cache.SetCentralFolder(cacheDir);
    cache.SetFolder(folder);
    cache.Cache.Folder = folder;
    cache.Cache.BoxWidth = cache.Cache.BoxHeight = size;
    try {
        cache.LoadCache();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qnthumbs: cache not read: %s\n", e.what());
    }
    if (cache.Cache.Loaded && (cache.Cache.BoxWidth != size || cache.Cache.BoxHeight != size)) {
        cache.Cache.Clear(); // made for another box size
        cache.Cache.Folder = folder;
        cache.Cache.BoxWidth = cache.Cache.BoxHeight = size;
    }

    // What the album would ask the worker for: image types, not in the cache or changed since.
    std::vector<std::unique_ptr<TThumbRequest>> batch;
    std::vector<int> stale;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (!e.is_regular_file(ec))
            continue;
        const std::string path = e.path().string();
        const std::string ext = LowerExtension(path);
        if (IsExcludedType(ext) || !ImageTypeList().Contains(ext))
            continue;
        const int i = cache.Cache.IndexOfFile(path);
        const TThumbsCacheItem* item = cache.Cache.ItemByIndex(i);
        if (item && item->FileDate == FileDateOf(path))
            continue;
        auto r = std::make_unique<TThumbRequest>();
        r->Token = batch.size() + 1;
        r->Index = i;
        r->FileName = path;
        batch.push_back(std::move(r));
    }
    const size_t wanted = batch.size();
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::unique_ptr<TThumbRequest>> done;
    {
        TThumbThread worker([&](std::unique_ptr<TThumbRequest>& r) {
            std::lock_guard<std::mutex> g(m);
            done.push_back(std::move(r));
            cv.notify_one();
            return true;
        });
        TThumbOptions o;
        o.Width = o.Height = size;
        o.Compressed = cache.Compressed;
        worker.SetOptions(o);
        worker.AddRequests(std::move(batch), false);
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return done.size() == wanted; });
    }
    int made = 0, failed = 0;
    for (auto& r : done) {
        if (r->State != tsCached) {
            std::printf("no thumbnail: %s\n", r->FileName.c_str());
            ++failed;
            continue;
        }
        ++made;
        if (r->Index >= 0)
            cache.Cache.UpdateItem(r->Index, r->FileDate, r->ImageWidth, r->ImageHeight, r->Compressed, std::move(r->Bytes));
        else
            cache.Cache.AddStream(r->FileName, r->FileDate, r->ImageWidth, r->ImageHeight, r->Compressed, std::move(r->Bytes));
    }
    try {
        cache.SaveCache();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qnthumbs: cache not written: %s\n", e.what());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d thumbnails made, %d failed, %d cached in %.3f s\n", made, failed, cache.Cache.Count(), seconds);
    std::printf("cache file: %s\n", cache.CacheFileName().c_str());
    return 0;
}
