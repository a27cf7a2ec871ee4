/*
 * Keeps the thumbnails of one folder in memory and stores them as a binary file, either inside
 * that folder or in a central one whose list maps folders to files. TThumbsCacheOptions drives it:
 * targetFile decides where, and whether, to write; SaveCache writes on the calling thread,
 * SaveCacheInBackground gives a copy or the cache itself to TWriter, and LoadCache takes a waiting
 * write back before it turns to the disk. What the writer thread works on is owned by its job, so
 * TThumbsCache and TCacheList have no locks.
 */
#include "shell/ThumbsCache.h"

#include "platform/classlib/Graphics.h"
#include "platform/classlib/JPEG.h"
#include "platform/filestreams/SafeWrite.h"
#include "platform/filestreams/Streams.h"
#include "platform/shell/XdgFolders.h"

#include <QString>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Names are bytes where the file system gives bytes: a byte that is no part of valid UTF-8 is kept
// as the lone surrogate U+DC80..U+DCFF in the UTF-16 text of the files, and comes back as itself.
QString qs(const std::string& s)
{
    QString out;
    out.reserve(qsizetype(s.size()));
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = s[i];
        // How many bytes must follow the lead byte c; -1 for a byte that cannot start a character.
        // For C3 A9 it is 1, and the loop below joins 3 and 0x29 to U+00E9.
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        char32_t cp = extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        bool ok = extra >= 0 && i + size_t(extra) < s.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; ok && k <= extra; ++k) {
            const unsigned char t = s[i + size_t(k)];
            ok = (t & 0xC0) == 0x80;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (extra == 0) {
            out += QChar(char16_t(c));
            ++i;
            continue;
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8 either.
        static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (ok && cp >= least[extra] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
            out += QString::fromUcs4(&cp, 1);
            i += size_t(extra) + 1;
        } else {
            // Only this one byte is consumed, so the next is looked at afresh: E9 followed by "a"
            // becomes U+DCE9 and "a", and the letter is not lost.
            out += QChar(char16_t(0xDC00 + c));
            ++i;
        }
    }
    return out;
}

std::string toBytes(const QString& q)
{
    std::string out;
    out.reserve(size_t(q.size()));
    qsizetype run = 0;
    auto flush = [&](qsizetype end) {
        const QByteArray utf8 = QStringView(q).mid(run, end - run).toUtf8();
        out.append(utf8.constData(), size_t(utf8.size()));
    };
    for (qsizetype i = 0; i < q.size(); ++i) {
        const char16_t c = q[i].unicode();
        // A low surrogate after a high one is half of a real character and stays with its run:
        // U+1F480 is D83D DC80, and its second half must not turn into the byte 80.
        if (c >= 0xDC80 && c <= 0xDCFF && !(i > 0 && q[i - 1].isHighSurrogate())) {
            flush(i);
            out += char(c - 0xDC00);
            run = i + 1;
        }
    }
    flush(q.size());
    return out;
}

int compareNoCase(const std::string& a, const std::string& b)
{
    return QString::compare(qs(a), qs(b), Qt::CaseInsensitive);
}

// The files' order: letter case ignored, as they were always written; names that differ only in
// case (two files here) follow each other in byte order, so that the order is one and the same.
bool namesInOrder(const std::string& a, const std::string& b)
{
    const int c = compareNoCase(a, b);
    return c != 0 ? c < 0 : a < b;
}

// Days from 1 January 1970 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Days before the month, March being 0, plus the day. 1 January 1970 has y 1969, era 4, yoe
    // 369, doy 306 and doe 135080, so the result is 584388 + 135080 - 719468 = 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// Little-endian field writer.
struct Writer {
    std::vector<uint8_t> out;
    void i32(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    }
    void f64(double v)
    {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i)
            out.push_back(uint8_t(u >> (8 * i)));
    }
    void utf16(const QString& s)
    {
        for (QChar c : s) {
            out.push_back(uint8_t(c.unicode()));
            out.push_back(uint8_t(c.unicode() >> 8));
        }
    }
    void wstr(const std::string& s)
    {
        const QString q = qs(s);
        // The length counts UTF-16 units, not bytes or characters: "ab" is written as 2 and then
        // four bytes. Reader::wstr relies on this.
        i32(int32_t(q.size()));
        utf16(q);
    }
    void bytes(const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
};

// Little-endian field reader; every length is checked against the bytes left, and a field that
// does not fit marks the input damaged.
struct Reader {
    std::span<const uint8_t> in;
    size_t pos = 0;
    bool damaged = false;

    // pos never passes the end of in, so this cannot wrap around.
    size_t left() const { return in.size() - pos; }
    bool i32(int32_t& v)
    {
        // Damage sticks: once a field did not fit, every later read fails as well, so a chain of
        // reads can be tested once at its end.
        if (damaged || left() < 4)
            return damaged = true, false;
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u |= uint32_t(in[pos + i]) << (8 * i);
        pos += 4;
        v = int32_t(u);
        return true;
    }
    bool f64(double& v)
    {
        if (damaged || left() < 8)
            return damaged = true, false;
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i)
            u |= uint64_t(in[pos + i]) << (8 * i);
        pos += 8;
        std::memcpy(&v, &u, 8);
        return true;
    }
    bool wstr(std::string& s)
    {
        int32_t n;
        if (!i32(n))
            return false;
        // Widened to 64 bits before doubling, and tested before the string is allocated: a damaged
        // length must not ask for gigabytes.
        if (n < 0 || uint64_t(n) * 2 > left())
            return damaged = true, false;
        QString q(n, Qt::Uninitialized);
        for (int32_t i = 0; i < n; ++i)
            q[i] = QChar(char16_t(in[pos + 2 * i] | (in[pos + 2 * i + 1] << 8)));
        pos += size_t(n) * 2;
        s = toBytes(q);
        return true;
    }
};

QString decodeUtf16(std::span<const uint8_t> b, bool bigEndian)
{
    QString q;
    q.reserve(int(b.size() / 2));
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        q.append(QChar(char16_t(bigEndian ? (b[i] << 8) | b[i + 1] : b[i] | (b[i + 1] << 8))));
    return q;
}

// Lines end at CR, LF, CR LF, U+2028 or U+2029; empty lines are dropped.
std::vector<std::string> splitLines(const QString& text)
{
    std::vector<std::string> lines;
    QString line;
    for (QChar c : text) {
        // CR LF needs no special case: the LF finds an empty line, which is dropped.
        if (c == u'\r' || c == u'\n' || c == QChar(0x2028) || c == QChar(0x2029)) {
            if (!line.isEmpty())
                lines.push_back(toBytes(line));
            line.clear();
        } else {
            line.append(c);
        }
    }
    if (!line.isEmpty())
        lines.push_back(toBytes(line));
    return lines;
}

std::vector<uint8_t> utf16Lines(const std::vector<std::string>& lines)
{
    Writer w;
    // The byte order mark of little-endian UTF-16. Parse and LoadFromBytes recognise the text by
    // it, and it is written even when there are no lines.
    w.out = {0xFF, 0xFE};
    for (const std::string& l : lines)
        w.utf16(qs(l) + "\r\n");
    return std::move(w.out);
}

bool fileExists(const std::string& f)
{
    std::error_code ec;
    return fs::is_regular_file(f, ec);
}

bool isDirectory(const std::string& f)
{
    std::error_code ec;
    return !f.empty() && fs::is_directory(f, ec);
}

std::string withSlash(std::string s)
{
    // An empty folder stays empty and does not turn into the root.
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

} // namespace

// The modification time as days since 30 December 1899 in local time, with the time of day as the
// fraction: 06:00 on 1 January 1970 is 25569.25. A file that cannot be examined gives 0.
double FileDateOf(const std::string& fileName)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
        return 0;
    std::tm tm{};
    const time_t secs = st.st_mtim.tv_sec;
    if (!localtime_r(&secs, &tm))
        return 0;
    const int64_t days = daysFromCivil(tm.tm_year + 1900LL, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday)) -
                         daysFromCivil(1899, 12, 30);
    const int64_t ms = (tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return double(days) + double(ms) / 86400000.0;
}

std::string ThumbnailCacheFolder() { return (XdgCacheHome() / "LorvanticaQN").string() + "/"; }

// ---- items and the cache ----

bool TThumbsCacheItem::ReadBitmap(QImage& target) const
{
    if (Picture.empty())
        return false;
    try {
        TBitmap bitmap;
        // The flag must match the bytes, which hold either a whole JPEG or a whole BMP; nothing
        // here looks at the data to find out which.
        if (Compressed) {
            TJPEGImage jpeg;
            jpeg.LoadFromBytes(Picture);
            jpeg.DecodeTo(bitmap);
        } else {
            TReadOnlyMemoryStream stream(Picture.data(), int64_t(Picture.size()));
            bitmap.LoadFromStream(stream);
        }
        if (bitmap.Empty())
            return false;
        target = bitmap.ToQImage();
        return !target.isNull();
    } catch (const std::exception&) {
        return false;
    }
}

int TThumbsCache::IndexOfFile(const std::string& fileName) const
{
    auto it = index_.find(fileName);
    return it == index_.end() ? -1 : it->second;
}

// Null for an index out of range, so the -1 of IndexOfFile can be passed in directly.
TThumbsCacheItem* TThumbsCache::ItemByIndex(int index)
{
    return index >= 0 && index < Count() ? &items_[size_t(index)] : nullptr;
}

const TThumbsCacheItem* TThumbsCache::ItemByIndex(int index) const
{
    return index >= 0 && index < Count() ? &items_[size_t(index)] : nullptr;
}

int TThumbsCache::AddStream(const std::string& fileName, double fileDate, int32_t width, int32_t height,
                            bool compressed, std::vector<uint8_t> bytes)
{
    TThumbsCacheItem item;
    item.FileName = fileName;
    item.FileDate = fileDate;
    item.ImageWidth = width;
    item.ImageHeight = height;
    item.Compressed = compressed;
    item.Picture = std::move(bytes);
    // Set here and not for every item in addItem, so that reading a file does not in itself count
    // as a change.
    Modified = true;
    return addItem(std::move(item));
}

int TThumbsCache::addItem(TThumbsCacheItem item)
{
    // Total is the sum of the Picture sizes. The new size goes in first and that of a replaced
    // item comes off below: 3000 bytes replaced by 5000 raise it by 2000.
    Total += int64_t(item.Picture.size());
    // One item per file: a second one of the same name (files written before a re-entered
    // folder's cache was handed back whole hold such twins) takes the first one's place, so the
    // indexes already given out stay valid and the file shrinks back when written.
    if (auto it = index_.find(item.FileName); it != index_.end()) {
        TThumbsCacheItem& old = items_[size_t(it->second)];
        Total -= int64_t(old.Picture.size());
        // The decoded image belongs to the old bytes; left in place, LoadThumbnail would go on
        // drawing it.
        DropDecoded(old.FileName);
        old = std::move(item);
        Modified = true;
        return it->second;
    }
    items_.push_back(std::move(item));
    const int index = Count() - 1;
    index_.emplace(items_.back().FileName, index);
    return index;
}

int TThumbsCache::AddBitmap(const std::string& fileName, double fileDate, int32_t width, int32_t height,
                            const TBitmap& bitmap, bool compressed)
{
    try {
        std::vector<uint8_t> bytes;
        if (compressed) {
            bytes = CompressJPEG(bitmap, 60, false, false);
        } else {
            TMemoryStream stream;
            const_cast<TBitmap&>(bitmap).SaveToStream(stream);
            bytes = std::move(stream.Data());
        }
        return AddStream(fileName, fileDate, width, height, compressed, std::move(bytes));
    } catch (const std::exception&) {
        return -1;
    }
}

void TThumbsCache::UpdateItem(int index, double fileDate, int32_t width, int32_t height, bool compressed,
                              std::vector<uint8_t> bytes)
{
    TThumbsCacheItem* item = ItemByIndex(index);
    if (!item)
        return;
    DropDecoded(item->FileName);
    // Both sizes are made signed first, since a smaller picture gives a negative difference. The
    // file name stays, so index_ needs no change.
    Total += int64_t(bytes.size()) - int64_t(item->Picture.size());
    item->FileDate = fileDate;
    item->ImageWidth = width;
    item->ImageHeight = height;
    item->Compressed = compressed;
    item->Picture = std::move(bytes);
    Modified = true;
}

bool TThumbsCache::LoadThumbnail(int index, QImage& target)
{
    const TThumbsCacheItem* item = ItemByIndex(index);
    if (!item || item->Picture.empty())
        return false;
    const std::string& k = item->FileName;
    for (auto it = decoded_.begin(); it != decoded_.end(); ++it)
        if (it->first == k) {
            // decoded_ runs from least to most recently used. A hit moves to the end without
            // copying the image: from A, B, C, drawing A gives B, C, A, and B is the next to go.
            decoded_.splice(decoded_.end(), decoded_, it);
            target = it->second;
            return true;
        }
    QImage image;
    if (!item->ReadBitmap(image))
        return false;
    decoded_.emplace_back(k, image);
    // The least recently drawn go first, never the one just decoded.
    while (decoded_.size() > MaxDecoded)
        decoded_.pop_front();
    target = std::move(image);
    return true;
}

bool TThumbsCache::IsDecoded(const std::string& fileName) const
{
    return std::any_of(decoded_.begin(), decoded_.end(), [&](const auto& d) { return d.first == fileName; });
}

void TThumbsCache::DropDecoded(const std::string& fileName)
{
    decoded_.remove_if([&](const auto& d) { return d.first == fileName; });
}

// folder must end in a slash, because the path up to and including the last slash is compared as a
// whole: for "/p/a/", "/p/a/x.jpg" stays and "/p/a/b/y.jpg" goes.
void TThumbsCache::KeepFolder(const std::string& folder)
{
    auto outside = [&](const TThumbsCacheItem& item) {
        const size_t slash = item.FileName.find_last_of('/');
        return slash == std::string::npos || item.FileName.compare(0, slash + 1, folder) != 0;
    };
    if (std::none_of(items_.begin(), items_.end(), outside))
        return;
    std::vector<TThumbsCacheItem> kept;
    for (TThumbsCacheItem& item : items_)
        if (!outside(item))
            kept.push_back(std::move(item));
    // Everything is rebuilt through addItem, so indexes given out earlier no longer hold. Total
    // restarts at 0 because addItem adds each size again.
    items_.clear();
    index_.clear();
    decoded_.clear();
    Total = 0;
    for (TThumbsCacheItem& item : kept)
        addItem(std::move(item));
    Modified = true; // written again without them
}

// LoadFromBytes starts from this state, and SaveCacheInBackground uses it to give a moved-from
// cache defined contents again. Loaded is false afterwards, which tells AdoptCache that nothing
// was read.
void TThumbsCache::Clear()
{
    items_.clear();
    index_.clear();
    decoded_.clear();
    Comments.clear();
    Folder.clear();
    Loaded = false;
    Modified = false;
    Total = 0;
    BoxWidth = BoxHeight = 0;
    Version = CacheVersion;
}

// Layout: folder, item count, version, box size, the item records, then the comments as UTF-16
// text up to the end. LoadFromBytes reads the fields in this same order, so a change needs both
// methods and a new CacheVersion, the only thing that turns older files away.
std::vector<uint8_t> TThumbsCache::SaveToBytes() const
{
    std::vector<int> order;
    std::vector<QString> names(items_.size());
    // Names are converted once up front; the comparison would otherwise convert them again and
    // again during the sort. Items without a name are left out, so the count written is that of
    // order, not of items_.
    for (size_t i = 0; i < items_.size(); ++i) {
        names[i] = qs(items_[i].FileName);
        if (!names[i].isEmpty())
            order.push_back(int(i));
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = QString::compare(names[a], names[b], Qt::CaseInsensitive);
        return c != 0 ? c < 0 : items_[size_t(a)].FileName < items_[size_t(b)].FileName;
    });
    Writer w;
    w.wstr(Folder);
    w.i32(int32_t(order.size()));
    w.i32(CacheVersion);
    w.i32(BoxWidth);
    w.i32(BoxHeight);
    for (int i : order) {
        const TThumbsCacheItem& item = items_[size_t(i)];
        w.wstr(item.ItemVersion);
        w.wstr(item.FileName);
        w.f64(item.FileDate);
        w.i32(item.ImageWidth);
        w.i32(item.ImageHeight);
        w.wstr(item.Text1);
        w.wstr(item.Text2);
        w.i32(item.Compressed ? 1 : 0);
        w.i32(int32_t(item.Picture.size()));
        w.bytes(item.Picture);
    }
    w.bytes(utf16Lines(Comments));
    return std::move(w.out);
}

void TThumbsCache::SaveToFile(const std::string& fileName) const
{
    const std::vector<uint8_t> bytes = SaveToBytes();
    SafeWriteFile(fileName, [&](const fs::path& temp) {
        TFileStream f(temp, fmCreate);
        f.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        f.Flush();
    });
}

void TThumbsCache::LoadFromBytes(std::span<const uint8_t> bytes, const FileExistsFn& exists)
{
    Clear();
    Reader r{bytes};
    int32_t count = 0, version = 0;
    if (!r.wstr(Folder) || !r.i32(count) || !r.i32(version) || !r.i32(BoxWidth) || !r.i32(BoxHeight))
        return;
    if (version != CacheVersion) {
        Clear();
        return;
    }
    // count comes from the file and may be anything: a negative one reads nothing, a huge one ends
    // at the first record that does not fit. The records before it are kept, and Loaded still
    // becomes true.
    for (int32_t i = 0; i < count && !r.damaged; ++i) {
        TThumbsCacheItem item;
        int32_t compressed = 0, length = 0;
        if (!r.wstr(item.ItemVersion) || !r.wstr(item.FileName) || !r.f64(item.FileDate) || !r.i32(item.ImageWidth) ||
            !r.i32(item.ImageHeight) || !r.wstr(item.Text1) || !r.wstr(item.Text2) || !r.i32(compressed) ||
            !r.i32(length))
            break;
        if (length > 0) {
            if (uint64_t(length) > r.left()) {
                r.damaged = true;
                break;
            }
            item.Picture.assign(bytes.begin() + ptrdiff_t(r.pos), bytes.begin() + ptrdiff_t(r.pos + size_t(length)));
            r.pos += size_t(length);
        }
        item.Compressed = compressed != 0;
        // The caller's test, if given, replaces the look at the disk. An item whose file is gone
        // is left out, and Modified makes the next save drop it from the cache file too.
        if (exists ? exists(item.FileName) : fileExists(item.FileName))
            addItem(std::move(item));
        else
            Modified = true;
    }
    // Comments are looked for only if no record was damaged, as pos otherwise stands in the middle
    // of one. Without the byte order mark there are none.
    if (!r.damaged && r.left() >= 2 && bytes[r.pos] == 0xFF && bytes[r.pos + 1] == 0xFE)
        Comments = splitLines(decodeUtf16(bytes.subspan(r.pos + 2), false));
    Loaded = true;
}

void TThumbsCache::LoadFromFile(const std::string& fileName, const FileExistsFn& exists)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(fileName);
    LoadFromBytes(bytes, exists);
}

void TThumbsCache::MergeFromFile(const std::string& fileName, const std::vector<std::string>& names,
                                 const FileExistsFn& exists)
{
    // Sorted by bytes, the order binary_search uses below. names are the files whose stored items
    // are not wanted; an item this cache already holds also wins over the one in the file.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    TThumbsCache other;
    other.LoadFromFile(fileName, exists);
    for (TThumbsCacheItem& item : other.items_) {
        if (std::binary_search(sorted.begin(), sorted.end(), item.FileName) || IndexOfFile(item.FileName) >= 0)
            continue;
        addItem(std::move(item));
    }
    // Items gained by the merge are no change in themselves; other.Modified is set when reading
    // the file left some out.
    Modified = Modified || other.Modified;
    Loaded = true;
}

// ---- the cache list ----

bool TCacheList::SplitEntry(const std::string& entry, std::string& folder, std::string& file)
{
    const size_t slash = entry.find_last_of('/');
    // The "=" must follow the last slash directly, so the file part cannot hold a slash and the
    // folder may itself contain "=": "/p/a=b/=a.cache" splits into "/p/a=b/" and "a.cache".
    if (slash == std::string::npos || slash + 1 >= entry.size() || entry[slash + 1] != '=')
        return false;
    folder = entry.substr(0, slash + 1);
    file = entry.substr(slash + 2);
    // Only plain "*.cache" names inside the central folder: the purge deletes what an entry names.
    const QString f = qs(file);
    return f.size() > 6 && f.endsWith(".cache", Qt::CaseInsensitive) && !f.contains('\\') && !f.contains(QChar(0));
}

std::vector<std::string> TCacheList::Parse(std::span<const uint8_t> bytes)
{
    QString text;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        text = decodeUtf16(bytes.subspan(2), false);
    else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        text = decodeUtf16(bytes.subspan(2), true);
    else
        text = QString::fromLocal8Bit(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    std::vector<std::string> entries;
    for (std::string& line : splitLines(text)) {
        std::string folder, file;
        if (SplitEntry(line, folder, file))
            entries.push_back(std::move(line));
    }
    return entries;
}

std::vector<uint8_t> TCacheList::ToBytes() const { return utf16Lines(Entries); }

void TCacheList::sort()
{
    std::sort(Entries.begin(), Entries.end(), namesInOrder);
}

std::vector<std::string> TCacheList::readFile() const
{
    if (central_.empty() || !fileExists(central_ + ListFileName))
        return {};
    try {
        const std::vector<uint8_t> bytes = ReadFileBytes(central_ + ListFileName);
        return Parse(bytes);
    } catch (const std::exception&) {
        return {};
    }
}

void TCacheList::SetCentralFolder(const std::string& folder)
{
    const std::string f = withSlash(folder);
    // Setting the same folder again must not reload the list, or entries added since the last Save
    // would be lost.
    if (f == central_)
        return;
    central_ = f;
    Entries = readFile();
    sort();
}

std::string TCacheList::FileFor(const std::string& folder) const
{
    const std::string f = withSlash(folder);
    for (const std::string& e : Entries) {
        std::string ef, file;
        if (SplitEntry(e, ef, file) && ef == f)
            return central_ + file;
    }
    return "";
}

std::string TCacheList::MakeFileFor(const std::string& folder)
{
    if (std::string existing = FileFor(folder); !existing.empty())
        return existing;
    const std::string f = withSlash(folder);
    // The folder's last path component (the root has none), cut before its first "=".
    std::string name = f.substr(0, f.size() - 1);
    // For "/p/a=b/" this gives "a=b", and the next line "a". The root leaves nothing and is named
    // "0" below.
    name = name.substr(name.find_last_of('/') + 1);
    name = name.substr(0, name.find('='));
    // A backslash would make an entry the list refuses when read back (a path on the platform
    // the list comes from), so the folder would never find its cache again.
    std::replace(name.begin(), name.end(), '\\', '_');
    if (name.empty())
        name = "0";
    // A file name that another entry's differs from only in letter case is not taken either: two
    // folders must never share a cache file, also where the cache folder ignores case.
    auto used = [&](const std::string& candidate) {
        for (const std::string& e : Entries) {
            std::string ef, file;
            if (SplitEntry(e, ef, file) && compareNoCase(file, candidate) == 0)
                return true;
        }
        return false;
    };
    std::string candidate = name + ".cache";
    // The bare name is tried first, then numbers: a.cache, a.0.cache, a.1.cache.
    for (int n = 0; used(candidate); ++n)
        candidate = name + "." + std::to_string(n) + ".cache";
    // The entry exists only in memory until Save, and Save purges entries whose cache file is
    // missing, so the cache has to be written before the list.
    Entries.push_back(f + "=" + candidate);
    sort();
    return central_ + candidate;
}

void TCacheList::Purge()
{
    for (size_t i = Entries.size(); i-- > 0;) {
        std::string folder, file;
        if (!SplitEntry(Entries[i], folder, file)) {
            Entries.erase(Entries.begin() + ptrdiff_t(i));
            continue;
        }
        const std::string path = central_ + file;
        if (!fileExists(path)) {
            Entries.erase(Entries.begin() + ptrdiff_t(i));
        } else if (!isDirectory(folder)) {
            std::error_code ec;
            fs::remove(path, ec);
            Entries.erase(Entries.begin() + ptrdiff_t(i));
        }
    }
}

void TCacheList::Save()
{
    if (central_.empty())
        return;
    // Another list view (or another run of the program) may have added folders meanwhile.
    for (const std::string& disk : readFile()) {
        std::string folder, file;
        SplitEntry(disk, folder, file);
        bool taken = false;
        for (const std::string& e : Entries) {
            std::string ef, efile;
            // An entry in memory wins over one on disk with the same folder, or with the same file
            // name whatever its case, so the merge never lists one file for two folders.
            if (SplitEntry(e, ef, efile) && (ef == folder || compareNoCase(efile, file) == 0)) {
                taken = true;
                break;
            }
        }
        if (!taken)
            Entries.push_back(disk);
    }
    sort();
    Purge();
    const std::vector<uint8_t> bytes = ToBytes();
    SafeWriteFile(central_ + ListFileName, [&](const fs::path& temp) {
        TFileStream f(temp, fmCreate);
        f.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        f.Flush();
    });
}

// ---- the options that tie them together ----

// Writes caches one after another on a thread of its own, so that leaving a folder never waits
// for a file of many megabytes to reach the disk.
class TThumbsCacheOptions::TWriter {
public:
    ~TWriter()
    {
        {
            // quit_ does not discard work: run() leaves only when jobs_ is empty, so the queued
            // caches are written before the join returns.
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void Queue(std::string file, std::unique_ptr<TThumbsCache> cache, std::unique_ptr<TCacheList> list)
    {
        std::lock_guard lock(mutex_);
        // A newer state of the same file supersedes one that has not been written yet.
        std::erase_if(jobs_, [&](const TJob& j) { return j.File == file; });
        // A job already being written is no longer in jobs_; the new one follows it on the same
        // thread, so the newest state reaches the disk last.
        jobs_.push_back({std::move(file), std::move(cache), std::move(list)});
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        wake_.notify_all();
    }

    // The items of a write of file that has not started (null when there is none); a write of it
    // under way is waited for.
    std::unique_ptr<TThumbsCache> TakeBack(const std::string& file)
    {
        std::unique_lock lock(mutex_);
        for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
            if (it->File == file) {
                std::unique_ptr<TThumbsCache> cache = std::move(it->Cache);
                jobs_.erase(it);
                return cache;
            }
        // file must not be empty, because busy_ is empty while nothing is being written and the
        // test would then fail with no write to end the wait.
        done_.wait(lock, [&] { return busy_ != file; });
        return nullptr;
    }

    void Wait()
    {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough: run() takes a job out before it writes it, and busy_
        // covers that time.
        done_.wait(lock, [&] { return jobs_.empty() && busy_.empty(); });
    }

private:
    struct TJob {
        std::string File;
        std::unique_ptr<TThumbsCache> Cache;
        std::unique_ptr<TCacheList> List;
    };

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            TJob job = std::move(jobs_.front());
            jobs_.pop_front();
            // Set under the same lock as the pop, so TakeBack and Wait never see the job as
            // neither waiting nor under way.
            busy_ = job.File;
            lock.unlock();
            try {
                job.Cache->SaveToFile(job.File);
                if (job.List)
                    job.List->Save();
            } catch (const std::exception&) {
                // A cache that cannot be written costs only the time to make the thumbnails again.
            }
            job.Cache.reset(); // freed off the GUI thread too
            lock.lock();
            busy_.clear();
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    // wake_ tells the writer of a new job or the end; done_ tells TakeBack and Wait that a write
    // is over.
    std::condition_variable wake_, done_;
    std::deque<TJob> jobs_;
    std::string busy_;
    bool quit_ = false;
    std::thread thread_;
};

TThumbsCacheOptions::TThumbsCacheOptions() = default;

// Defined here because TWriter is complete only in this file. Destroying writer_ waits for the
// writes still queued.
TThumbsCacheOptions::~TThumbsCacheOptions() = default;

void TThumbsCacheOptions::SetCentralFolder(const std::string& folder) { CacheList.SetCentralFolder(folder); }

// Looks up without creating: a folder new to the central list gives "", where targetFile would
// make an entry.
std::string TThumbsCacheOptions::CacheFileName() const
{
    if (StorageType == tcsPerFolder)
        return DefaultFilename.empty() || folder_.empty() ? "" : withSlash(folder_) + DefaultFilename;
    return CacheList.FileFor(folder_);
}

std::string TThumbsCacheOptions::targetFile()
{
    // An empty result means there is nothing to write or no place to write it to; an empty cache
    // never replaces a file.
    if (Cache.Count() == 0 || !isDirectory(folder_))
        return "";
    if (StorageType == tcsPerFolder)
        return DefaultFilename.empty() ? "" : withSlash(folder_) + DefaultFilename;
    const std::string& central = CacheList.CentralFolder();
    if (central.empty())
        return "";
    if (!isDirectory(central)) {
        std::error_code ec;
        if (!fs::create_directory(central, ec))
            return "";
    }
    const std::string file = CacheList.MakeFileFor(folder_);
    // Unchanged since it was read from or written to that file: nothing to write.
    return !Cache.Modified && file == inSyncWith_ ? "" : file;
}

void TThumbsCacheOptions::SaveCache()
{
    const std::string file = targetFile();
    if (file.empty())
        return;
    if (writer_)
        writer_->Wait(); // an older state of this file must not land after this one
    Cache.SaveToFile(file);
    if (StorageType == tcsCentral)
        CacheList.Save();
    // Reached only if nothing above threw, so a failed write leaves a set Modified as it was and
    // the next call tries again.
    Cache.Modified = false;
    inSyncWith_ = file;
}

void TThumbsCacheOptions::SaveCacheInBackground(bool handOver)
{
    const std::string file = targetFile();
    if (file.empty())
        return;
    std::unique_ptr<TThumbsCache> snapshot;
    // Handing over moves the items, which spares a copy of the pictures but empties this cache;
    // otherwise the writer gets a copy and this cache stays in use.
    if (handOver) {
        snapshot = std::make_unique<TThumbsCache>(std::move(Cache));
        Cache.Clear();
    } else {
        snapshot = std::make_unique<TThumbsCache>(Cache);
    }
    snapshot->Modified = true; // handed back unwritten, it is still to be written
    // The writer gets its own copy of the list, since CacheList may change on this thread
    // meanwhile. Without central storage it stays null and run() skips it.
    std::unique_ptr<TCacheList> list;
    if (StorageType == tcsCentral)
        list = std::make_unique<TCacheList>(CacheList);
    if (!writer_)
        writer_ = std::make_unique<TWriter>();
    writer_->Queue(file, std::move(snapshot), std::move(list));
    Cache.Modified = false;
    inSyncWith_ = file;
}

void TThumbsCacheOptions::WaitForWrites()
{
    if (writer_)
        writer_->Wait();
}

bool TThumbsCacheOptions::TakeBackPending()
{
    // The contents are about to change. After a hand-back it stays empty, and together with the
    // snapshot's Modified flag that makes targetFile name the file again.
    inSyncWith_.clear();
    const std::string file = CacheFileName();
    if (file.empty() || !writer_)
        return false;
    // If the write has already begun, this waits for it and returns null; LoadCache then reads the
    // file.
    std::unique_ptr<TThumbsCache> pending = writer_->TakeBack(file);
    if (!pending)
        return false;
    Cache = std::move(*pending);
    Cache.Folder = folder_;
    // The items are this folder's thumbnails, made or read while it was shown: they are looked
    // up as a cache read from its file would be, or each would be made and added again.
    Cache.Loaded = true;
    return true;
}

TThumbsCache TThumbsCacheOptions::ReadCacheFile(const std::string& file)
{
    TThumbsCache read;
    if (!file.empty() && fileExists(file))
        read.LoadFromFile(file);
    return read;
}

void TThumbsCacheOptions::AdoptCache(const std::string& file, TThumbsCache&& read)
{
    // A file of another version (or none) leaves an empty cache that still belongs to this folder.
    if (!read.Loaded) {
        Cache.Folder = folder_;
        inSyncWith_.clear();
        return;
    }
    Cache = std::move(read);
    if (!folder_.empty()) {
        // KeepFolder sets Modified when it drops items, so the cache is saved again although
        // inSyncWith_ names this file.
        Cache.KeepFolder(withSlash(folder_));
        Cache.Folder = folder_;
    }
    inSyncWith_ = file;
}

void TThumbsCacheOptions::LoadCache(const std::vector<std::string>& names)
{
    if (names.empty()) {
        // A waiting write comes first: what is on disk is older than its items.
        if (TakeBackPending())
            return;
        const std::string file = CacheFileName();
        if (!file.empty() && fileExists(file))
            AdoptCache(file, ReadCacheFile(file));
        return;
    }
    // A merged cache need not equal the file any more, so the next save must not be skipped
    // because the name is the same.
    inSyncWith_.clear();
    const std::string file = CacheFileName();
    if (file.empty() || !fileExists(file))
        return;
    // The merge must read a finished file, and this one may still be waiting or under way in the
    // writer.
    WaitForWrites();
    const int32_t w = Cache.BoxWidth, h = Cache.BoxHeight;
    Cache.MergeFromFile(file, names);
    if (!folder_.empty())
        Cache.KeepFolder(withSlash(folder_));
    if (!Cache.Loaded) {
        Cache.Folder = folder_;
        Cache.BoxWidth = w;
        Cache.BoxHeight = h;
    }
}
