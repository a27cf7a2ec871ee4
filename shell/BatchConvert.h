// The batch-convert engine: each entry of a list of named files is loaded and saved in another
// format into an output folder. No widgets: the dialog drives it, the tests and benchmarks too.
#pragma once

#include "imaging/SaveOptions.h"
#include "widgets/DictionaryCollection.h"

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class TBitmap;

// The pattern of the format at index in a save-dialog filter "Name|*.ext|Name|*.ext"; empty when
// there is no such format.
std::string FilterMask(const std::string& filter, int index);

struct TConvertEntry {
    std::string Key;
    std::string Source;
    std::string Target;  // empty when the entry cannot be converted
    bool Done = false;
    bool Ok = false;
    bool Skipped = false;    // its target existed and the user chose to skip it
    bool MayReplace = false; // its target existed and the user chose to replace it
    std::string Error;       // why nothing was written for it
    // The empty file this run made to hold the target's name while it converts; removed again
    // when nothing is written into it.
    std::string Claimed;
};

class TBatchConverter {
public:
    // Collects the save options once, given the first file, the save code and its picture; false
    // when cancelled.
    using AskOptionsFn = std::function<bool(const std::string& firstFile, int saveCode, TBitmap& picture,
                                            TSaveOptions& options)>;

    // Plans every target: the title's base name (a path or a name like ".." gives the source's
    // name) with the mask's extension, in the folder. An entry whose target is a source of the list
    // (the same spelling once resolved, or the same file: a link, or another spelling on a
    // case-insensitive file system) or the target of an earlier entry is reported and never written.
    TBatchConverter(const TDictionary& list, const std::string& directory, const std::string& mask);

    // The planned targets that already exist. A target is replaced only after
    // ExistingTargetsAnswer(true); with false those entries are skipped. One that exists without
    // an answer is reported and left alone.
    std::vector<std::string> ExistingTargets() const;
    void ExistingTargetsAnswer(bool replace);

    // For formats with options, asks once (with the first file that loads); false when cancelled.
    bool CollectOptions(const AskOptionsFn& ask);
    const TSaveOptions& Options() const { return options_; }

    int Count() const { return int(entries_.size()); }
    const std::vector<TConvertEntry>& Entries() const { return entries_; }
    // Converts every entry on up to threads workers; progress is told how many are finished.
    // stop, when set, ends the run after the entries under way. Before any worker starts, every
    // target is claimed by the file it resolves to (an empty file is made where none exists), so
    // two entries whose targets are one file (another spelling on a case-insensitive folder, a
    // link) never write over each other: the later one is reported and written nowhere.
    void ConvertAll(int threads, const std::function<void(int finished)>& progress = nullptr,
                    const std::atomic<bool>* stop = nullptr);
    // Entries that failed; skipped ones are not failures.
    int Failures() const;

private:
    using TFileId = std::pair<dev_t, ino_t>;
    // Loads the source and writes the target through a temporary file and a rename; nothing is
    // written when the load fails. Safe to call for different entries at once.
    void convert(int index);
    void claimTargets();
    // Removes the entry's claim when nothing was written into it.
    void dropClaim(int index);
    std::string mask_;
    std::vector<TConvertEntry> entries_;
    std::set<TFileId> sourceFiles_;
    std::vector<TFileId> claims_; // per entry: the file its Claimed names
    TSaveOptions options_ = TSaveOptions::Defaults();
    bool haveOptions_ = false;
};
