// The album's thumbnail cache: one folder's thumbnails in memory, its ".cache" file, and the index
// "CacheList.txt" that maps folders to cache files in the central cache folder.
// No widgets here: the cache is read and written by tools and fuzzed headless.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class TBitmap;

// A file's last-write time as a local date-time (days since 30 December 1899, the fraction the
// time of day, to the millisecond); 0 when the file cannot be examined. Storing and comparing
// thumbnail file times both go through this one conversion.
double FileDateOf(const std::string& fileName);

struct TThumbsCacheItem {
    std::string ItemVersion = "1.4";
    std::string FileName;
    double FileDate = 0;
    int32_t ImageWidth = 0, ImageHeight = 0;
    std::string Text1, Text2;
    bool Compressed = false; // false: the picture is a BMP file; true: a JPEG file
    std::vector<uint8_t> Picture;

    // Decodes the picture; false when there is none or it does not decode.
    bool ReadBitmap(QImage& target) const;
};

class TThumbsCache {
public:
    static constexpr int32_t CacheVersion = 11;
    static constexpr size_t MaxDecoded = 50;

    std::string Folder;
    bool Loaded = false;
    int32_t Version = CacheVersion;
    int32_t BoxWidth = 0, BoxHeight = 0;
    int64_t Total = 0;
    std::vector<std::string> Comments;
    // Set when a thumbnail was added or remade, or an item of a file that is gone was dropped on
    // reading: what is in memory then differs from the file it came from.
    bool Modified = false;

    int Count() const { return int(items_.size()); }
    // Index of a full path, compared byte for byte (two names that differ in letter case are two
    // files here), -1 when absent.
    int IndexOfFile(const std::string& fileName) const;
    TThumbsCacheItem* ItemByIndex(int index);
    const TThumbsCacheItem* ItemByIndex(int index) const;
    // A new item from encoded bytes; its index. An item of the same file is replaced in place.
    int AddStream(const std::string& fileName, double fileDate, int32_t width, int32_t height, bool compressed,
                  std::vector<uint8_t> bytes);
    // A new item from a bitmap, stored as BMP or (compressed) as JPEG of quality 60; -1 when the
    // bitmap could not be encoded.
    int AddBitmap(const std::string& fileName, double fileDate, int32_t width, int32_t height, const TBitmap& bitmap,
                  bool compressed);
    // Replaces an item's date, size and picture in one step (after a successful remake).
    void UpdateItem(int index, double fileDate, int32_t width, int32_t height, bool compressed,
                    std::vector<uint8_t> bytes);
    // The decoded thumbnail of an item; the 50 most recently used stay decoded.
    bool LoadThumbnail(int index, QImage& target);
    void DropDecoded(const std::string& fileName);
    // Drops the items of files that are not directly in folder (with its trailing "/"): a cache
    // file that once served two folders whose names differ only in letter case holds both.
    void KeepFolder(const std::string& folder);
    int DecodedCount() const { return int(decoded_.size()); }
    bool IsDecoded(const std::string& fileName) const;
    void Clear();

    // The cache file's bytes: header, items in file-name order (the order in memory is kept),
    // comments.
    std::vector<uint8_t> SaveToBytes() const;
    // Written through a temporary file and a rename.
    void SaveToFile(const std::string& fileName) const;
    // Reads a cache file into this (emptied) cache. Items whose file does not pass fileExists are
    // dropped. A file of another version leaves the cache empty and not loaded; a damaged file
    // keeps the items before the damage. Stream errors when the file cannot be opened.
    using FileExistsFn = std::function<bool(const std::string&)>;
    void LoadFromBytes(std::span<const uint8_t> bytes, const FileExistsFn& fileExists);
    void LoadFromFile(const std::string& fileName, const FileExistsFn& fileExists = {});
    // Reads a file and takes over every item whose name is not among names (full paths) nor in
    // this cache already.
    void MergeFromFile(const std::string& fileName, const std::vector<std::string>& names,
                       const FileExistsFn& fileExists = {});

private:
    int addItem(TThumbsCacheItem item);
    std::vector<TThumbsCacheItem> items_;
    std::unordered_map<std::string, int> index_;
    // Least recently used first.
    std::list<std::pair<std::string, QImage>> decoded_;
};

// The index of the central cache folder: entries "folder/=file.cache".
class TCacheList {
public:
    static constexpr const char* ListFileName = "CacheList.txt";

    std::vector<std::string> Entries;

    const std::string& CentralFolder() const { return central_; }
    // Takes the folder (with a trailing "/"; empty stays empty) and reads its list, or empties
    // itself when there is none.
    void SetCentralFolder(const std::string& folder);
    // The cache file of a folder, "" when it has no entry.
    std::string FileFor(const std::string& folder) const;
    // The cache file of a folder, making a new entry when it has none.
    std::string MakeFileFor(const std::string& folder);
    // Drops entries whose cache file is gone, and entries (with their cache file) whose folder is
    // gone.
    void Purge();
    // Merges what another writer added to the file since it was read, purges, and writes the list
    // through a temporary file and a rename.
    void Save();

    // The list file's entries: BOM-marked UTF-16 either way round, or 8-bit text; entries whose
    // file is not a plain "*.cache" name are dropped.
    static std::vector<std::string> Parse(std::span<const uint8_t> bytes);
    std::vector<uint8_t> ToBytes() const;
    // Splits "folder/=file"; false when the entry is malformed or its file is not a plain name.
    static bool SplitEntry(const std::string& entry, std::string& folder, std::string& file);

private:
    void sort();
    std::vector<std::string> readFile() const;
    std::string central_;
};

enum TThumbsCacheStorage { tcsCentral, tcsPerFolder };
enum TThumbsCacheProcessing { tcpAscending, tcpDescending };

class TThumbsCacheOptions {
public:
    bool AutoLoad = false;
    bool AutoSave = false;
    std::string DefaultFilename = "Thumbnails.Cache";
    TThumbsCacheStorage StorageType = tcsCentral;
    TThumbsCacheProcessing CacheProcessing = tcpDescending;
    bool Compressed = false;

    TThumbsCache Cache;
    TCacheList CacheList;

    const std::string& CentralFolder() const { return CacheList.CentralFolder(); }
    void SetCentralFolder(const std::string& folder);
    const std::string& Folder() const { return folder_; }
    void SetFolder(const std::string& folder) { folder_ = folder; }
    // The cache file of the current folder for reading; "" when there is none.
    std::string CacheFileName() const;
    // Writes the current folder's cache (and, central, the list) when it differs from its file:
    // a thumbnail was added, remade or dropped, or it was never written there.
    void SaveCache();
    // The same write on a background thread. With handOver the items move to the writer and the
    // cache is left empty (the folder is being left); without, the writer gets a copy.
    void SaveCacheInBackground(bool handOver);
    // Waits until every background write has finished.
    void WaitForWrites();
    // Reads the current folder's cache file. names: full paths of items shown already, whose
    // thumbnails are kept; empty when a folder is entered. A write of that file still waiting
    // hands its items back instead.
    void LoadCache(const std::vector<std::string>& names = {});
    // The two halves of LoadCache for a caller that reads the file on a thread of its own: the
    // items of a write of the current folder's file still waiting come back (true), or else
    // a cache read from file (by ReadCacheFile, on any thread) is taken in.
    bool TakeBackPending();
    static TThumbsCache ReadCacheFile(const std::string& file);
    void AdoptCache(const std::string& file, TThumbsCache&& read);

    TThumbsCacheOptions();
    ~TThumbsCacheOptions();
    TThumbsCacheOptions(const TThumbsCacheOptions&) = delete;
    TThumbsCacheOptions& operator=(const TThumbsCacheOptions&) = delete;

private:
    class TWriter;
    // The file to write the current folder's cache to ("" when none), making a list entry.
    std::string targetFile();
    std::string folder_;
    std::string inSyncWith_; // the file the cache was last read from or written to unchanged
    std::unique_ptr<TWriter> writer_;
};

// The folder of the thumbnail cache: $XDG_CACHE_HOME/LorvanticaQN/ (or under LORVANTICA_HOME).
std::string ThumbnailCacheFolder();
