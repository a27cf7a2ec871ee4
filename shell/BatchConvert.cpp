/*
 * Plans, claims and runs a list of picture conversions, with each entry carrying its own state
 * from step to step. The constructor turns every list item into an entry, rejected ones included,
 * so an index means the same entry throughout. The caller settles existing targets and save
 * options before ConvertAll, which claims the target files on one thread and only then lets
 * workers take entries by index. Done is the gate: later steps pass over an entry that has it set,
 * and Error holds the reason when it was refused, skipped or failed.
 */
#include "shell/BatchConvert.h"

#include "imaging/ImageIO.h"
#include "platform/filestreams/SafeWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The resolved spelling of a path: absolute, with what exists resolved (links, "..").
std::string Resolved(const std::string& path)
{
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist yet, which a planned target
    // needs. If it fails, the plain absolute path is normalized by its text alone.
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return (ec ? fs::absolute(path) : p).lexically_normal().string();
}

// The file a path names for the file system: device and inode, through links. Two spellings of
// one file on a case-insensitive folder, a hard link and a symbolic link all give the same.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

bool Exists(const std::string& path)
{
    // lstat does not follow links, so a link whose end is missing still counts as an existing
    // target.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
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
    // Only the last dot counts, and a leading one is part of the name: "a.b.jpg" gives "a.b.png",
    // ".hidden" gives ".hidden.png".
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
        // For the last part bar is npos, and substr cuts the oversized count at the end of the
        // string.
        parts.push_back(filter.substr(start, bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    // Names sit at even places and masks at odd ones: in "PNG|*.png|BMP|*.bmp" index 1 gives place
    // 3, "*.bmp".
    const size_t at = size_t(index) * 2 + 1;
    return index >= 0 && at < parts.size() ? parts[at] : std::string();
}

TBatchConverter::TBatchConverter(const TDictionary& list, const std::string& directory, const std::string& mask)
    : mask_(mask)
{
    // "*.png" -> ".png".
    const std::string extension = mask.size() > 1 && mask[0] == '*' ? mask.substr(1) : std::string();
    // Sources are gathered in a pass of their own, because a target may collide with the source of
    // an entry further down the list.
    std::set<std::string> sources, targets;
    for (const TDictionaryItem& item : list.Items()) {
        sources.insert(Resolved(item.Value.Text()));
        if (auto id = FileIdentity(item.Value.Text()))
            sourceFiles_.insert(*id);
    }
    for (const TDictionaryItem& item : list.Items()) {
        TConvertEntry e;
        e.Key = item.Key;
        e.Source = item.Value.Text();
        if (extension.empty() || extension.find_first_of("/\\") != std::string::npos) {
            e.Error = "No output format";
        } else {
            const std::string name = ReplaceExtension(BaseName(e.Key, e.Source), extension);
            const std::string target = (fs::path(directory) / name).string();
            const std::string id = Resolved(target);
            const auto file = FileIdentity(target);
            // The spelling also catches a source that does not exist, which has no identity; the
            // identity catches a link to a source under another name.
            if (sources.count(id) || (file && sourceFiles_.count(*file)))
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

std::vector<std::string> TBatchConverter::ExistingTargets() const
{
    std::vector<std::string> existing;
    // Done is tested first because a rejected entry has an empty Target.
    for (const TConvertEntry& e : entries_)
        if (!e.Done && Exists(e.Target))
            existing.push_back(e.Target);
    return existing;
}

void TBatchConverter::ExistingTargetsAnswer(bool replace)
{
    for (TConvertEntry& e : entries_) {
        // Existence is looked up again here, so the answer covers the targets present now, not the
        // list handed out earlier.
        if (e.Done || !Exists(e.Target))
            continue;
        if (replace) {
            e.MayReplace = true;
        } else {
            e.Done = e.Skipped = true;
            e.Error = "Skipped: \"" + e.Target + "\" exists";
        }
    }
}

bool TBatchConverter::CollectOptions(const AskOptionsFn& ask)
{
    // Only the extension matters to the format lookups, so "*.png" becomes the made-up name
    // "x.png".
    const std::string probe = "x" + (mask_.size() > 1 ? mask_.substr(1) : std::string());
    if (!TImages::HasSaveOptions(probe) || entries_.empty())
        return true;
    // The dialog previews the first file that still loads; one that is gone or broken is reported
    // by the run like any other.
    std::string first = entries_.front().Source;
    // When no source loads, the picture stays empty and the first entry's name is still passed to
    // ask.
    TBitmap picture;
    for (const TConvertEntry& e : entries_) {
        if (e.Done)
            continue;
        try {
            TImages holder;
            if (holder.LoadImageFile(e.Source)) {
                if (TGraphic* g = holder.Picture.Graphic())
                    picture.Assign(*g);
                first = e.Source;
                break;
            }
        } catch (const std::exception&) {
        }
    }
    TSaveOptions options = TSaveOptions::Defaults();
    // A missing callback counts as a cancel once the format has options.
    if (!ask || !ask(first, TImages::GetSaveFormat(probe), picture, options))
        return false;
    options_ = options;
    haveOptions_ = true;
    return true;
}

void TBatchConverter::claimTargets()
{
    claims_.assign(entries_.size(), TFileId{});
    std::set<TFileId> claimed;
    for (size_t i = 0; i < entries_.size(); ++i) {
        TConvertEntry& e = entries_[i];
        if (e.Done)
            continue;
        // The save writes through links: the file at their end is what is claimed.
        const fs::path file = SaveDestination(e.Target);
        std::optional<TFileId> id;
        // O_EXCL makes creation and the existence test one step, so success proves that this run
        // made the file. On a case-insensitive folder "A.png" is created for one entry, and
        // "a.png" then gets EEXIST and the same identity, which the claimed set reports.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0)
                id = TFileId{st.st_dev, st.st_ino};
            ::close(fd);
            e.Claimed = file.string();
        } else if (errno == EEXIST) {
            id = FileIdentity(file.string());
        } else {
            e.Error = "Cannot create file \"" + e.Target + "\". " + std::strerror(errno);
        }
        // The missing identity is ruled out first, since the tests after it dereference id.
        if (e.Error.empty() && !id)
            e.Error = "Cannot create file \"" + e.Target + "\"";
        else if (e.Error.empty() && claimed.count(*id))
            e.Error = "The output \"" + e.Target + "\" is already written by an earlier entry";
        else if (e.Error.empty() && sourceFiles_.count(*id))
            e.Error = "The output \"" + e.Target + "\" would replace a source file";
        // A file that took the target's name after the question (or without one) stays.
        else if (e.Error.empty() && e.Claimed.empty() && !e.MayReplace)
            e.Error = "The file \"" + e.Target + "\" exists";
        if (!e.Error.empty()) {
            e.Done = true;
            // dropClaim compares the file with claims_, so the identity has to be stored before
            // the call.
            if (id)
                claims_[i] = *id;
            dropClaim(int(i));
            continue;
        }
        claimed.insert(*id);
        claims_[i] = *id;
    }
}

void TBatchConverter::dropClaim(int index)
{
    TConvertEntry& e = entries_[size_t(index)];
    if (e.Claimed.empty())
        return;
    // Only the empty file made here goes; one that another program put in its place stays.
    struct stat st {};
    // lstat looks at the name itself, so a link now standing there is not taken for the claimed
    // file.
    if (::lstat(e.Claimed.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        TFileId{st.st_dev, st.st_ino} == claims_[size_t(index)])
        ::unlink(e.Claimed.c_str());
    e.Claimed.clear();
}

void TBatchConverter::convert(int index)
{
    TConvertEntry& e = entries_.at(size_t(index));
    if (e.Done)
        return;
    // Set before the work, so an entry whose load or save throws still counts as finished and
    // failed.
    e.Done = true;
    try {
        TImages holder;
        holder.AskOptions = 0;
        if (haveOptions_)
            holder.SetSaveOptions(options_);
        if (!holder.LoadImageFile(e.Source))
            e.Error = "Not supported exstension!";
        else if (holder.SaveImageFile(e.Target) != 1)
            e.Error = "No writer for \"" + e.Target + "\"";
        else
            e.Ok = true;
    } catch (const std::exception& ex) {
        e.Error = ex.what();
    }
    // After a successful save the name holds the picture, so the claim is only forgotten, not
    // removed.
    if (e.Ok)
        e.Claimed.clear();
    else
        dropClaim(index);
}

void TBatchConverter::ConvertAll(int threads, const std::function<void(int)>& progress, const std::atomic<bool>* stop)
{
    claimTargets();
    std::atomic<int> next{0}, finished{0};
    std::mutex report;
    auto worker = [&] {
        for (;;) {
            if (stop && *stop)
                return;
            // The atomic increment hands each index to one worker, so no two threads touch the
            // same entry.
            const int i = next++;
            if (i >= Count())
                return;
            convert(i);
            // Entries rejected or skipped earlier are counted too, so a run that is not stopped
            // ends at Count().
            const int n = ++finished;
            if (progress) {
                std::lock_guard<std::mutex> lock(report);
                // Runs on the worker's thread, one call at a time. The number is taken before the
                // lock, so 5 may be reported before 4.
                progress(n);
            }
        }
    };
    // With 3 entries, 8 threads become 3 and 0 becomes 1. The inner max keeps the upper bound at 1
    // for an empty list, as clamp needs.
    threads = std::clamp(threads, 1, std::max(1, Count()));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works as well: 4 threads means 3 in the pool.
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    // The workers use this function's locals by reference, and the cleanup below reads Done, so
    // all must have ended first.
    for (std::thread& t : pool)
        t.join();
    // A stopped run leaves no empty files for the entries it did not reach.
    for (int i = 0; i < Count(); ++i)
        if (!entries_[size_t(i)].Done)
            dropClaim(i);
}

int TBatchConverter::Failures() const
{
    // Entries refused while planning count as failures even before a run; those a stopped run
    // never reached do not, as their Done is still false.
    return int(std::count_if(entries_.begin(), entries_.end(),
                             [](const TConvertEntry& e) { return e.Done && !e.Ok && !e.Skipped; }));
}
