// The album's thumbnail cache files from hostile bytes: the ".cache" reader (the items of other
// folders dropped, every item's picture decoded as the list view would draw it, the file back out)
// and the "CacheList.txt" reader.
#include "shell/ThumbsCache.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    TThumbsCache cache;
    cache.LoadFromBytes(bytes, [](const std::string&) { return true; });
    // As a folder takes the file in: only its own items stay.
    cache.KeepFolder(cache.Folder.empty() || cache.Folder.back() == '/' ? cache.Folder : cache.Folder + "/");
    QImage thumb;
    for (int i = 0; i < cache.Count(); ++i)
        cache.LoadThumbnail(i, thumb);
    (void)cache.SaveToBytes();
    TCacheList list;
    list.Entries = TCacheList::Parse(bytes);
    for (const std::string& e : list.Entries) {
        std::string folder, file;
        if (!TCacheList::SplitEntry(e, folder, file) || file.find('/') != std::string::npos)
            __builtin_trap();
    }
    (void)list.ToBytes();
    return 0;
}
