#include "shell/BatchConvert.h"

#include "imaging/ImageIO.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The same file for our purposes: equal after making both absolute and resolving what exists.
std::string Identity(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return (ec ? fs::absolute(path) : p).lexically_normal().string();
}

// The output name of a title: its last path part; "", "." and ".." give the source's name.
std::string BaseName(const std::string& key, const std::string& source)
{
    const size_t cut = key.find_last_of("/\\");
    std::string name = cut == std::string::npos ? key : key.substr(cut + 1);
    if (name.empty() || name == "." || name == "..")
        name = fs::path(source).filename().string();
    return name;
}

// "name.old" -> "name.ext"; a name without an extension gets one.
std::string ReplaceExtension(const std::string& name, const std::string& extension)
{
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + extension;
}

} // namespace

std::string FilterMask(const std::string& filter, int index)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    const size_t at = size_t(index) * 2 + 1;
    return index >= 0 && at < parts.size() ? parts[at] : std::string();
}

TBatchConverter::TBatchConverter(const TDictionary& list, const std::string& directory, const std::string& mask)
    : mask_(mask)
{
    // "*.png" -> ".png".
    const std::string extension = mask.size() > 1 && mask[0] == '*' ? mask.substr(1) : std::string();
    std::set<std::string> sources, targets;
    for (const TDictionaryItem& item : list.Items())
        sources.insert(Identity(item.Value.Text()));
    for (const TDictionaryItem& item : list.Items()) {
        TConvertEntry e;
        e.Key = item.Key;
        e.Source = item.Value.Text();
        if (extension.empty() || extension.find_first_of("/\\") != std::string::npos) {
            e.Error = "No output format";
        } else {
            const std::string name = ReplaceExtension(BaseName(e.Key, e.Source), extension);
            const std::string target = (fs::path(directory) / name).string();
            const std::string id = Identity(target);
            if (sources.count(id))
                e.Error = "The output \"" + target + "\" would replace a source file";
            else if (!targets.insert(id).second)
                e.Error = "The output \"" + target + "\" is already written by an earlier entry";
            else
                e.Target = target;
        }
        if (!e.Error.empty())
            e.Done = true;
        entries_.push_back(std::move(e));
    }
}

bool TBatchConverter::CollectOptions(const AskOptionsFn& ask)
{
    const std::string probe = "x" + (mask_.size() > 1 ? mask_.substr(1) : std::string());
    if (!TImages::HasSaveOptions(probe) || entries_.empty())
        return true;
    TImages holder;
    TBitmap picture;
    if (holder.LoadImageFile(entries_.front().Source))
        if (TGraphic* g = holder.Picture.Graphic())
            picture.Assign(*g);
    TSaveOptions options = TSaveOptions::Defaults();
    if (!ask || !ask(entries_.front().Source, TImages::GetSaveFormat(probe), picture, options))
        return false;
    options_ = options;
    haveOptions_ = true;
    return true;
}

void TBatchConverter::Convert(int index)
{
    TConvertEntry& e = entries_.at(size_t(index));
    if (e.Done)
        return;
    e.Done = true;
    try {
        TImages holder;
        holder.AskOptions = 0;
        if (haveOptions_)
            holder.SetSaveOptions(options_);
        if (!holder.LoadImageFile(e.Source)) {
            e.Error = "Not supported exstension!";
            return;
        }
        if (holder.SaveImageFile(e.Target) != 1) {
            e.Error = "No writer for \"" + e.Target + "\"";
            return;
        }
        e.Ok = true;
    } catch (const std::exception& ex) {
        e.Error = ex.what();
    }
}

void TBatchConverter::ConvertAll(int threads, const std::function<void(int)>& progress, const std::atomic<bool>* stop)
{
    std::atomic<int> next{0}, finished{0};
    std::mutex report;
    auto worker = [&] {
        for (;;) {
            if (stop && *stop)
                return;
            const int i = next++;
            if (i >= Count())
                return;
            Convert(i);
            const int n = ++finished;
            if (progress) {
                std::lock_guard<std::mutex> lock(report);
                progress(n);
            }
        }
    };
    threads = std::clamp(threads, 1, std::max(1, Count()));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool)
        t.join();
}

int TBatchConverter::Failures() const
{
    return int(std::count_if(entries_.begin(), entries_.end(), [](const TConvertEntry& e) { return e.Done && !e.Ok; }));
}
