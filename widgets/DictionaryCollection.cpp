/*
 * Keeps an ordered list of keyed texts in two parallel vectors, items_ and keys_, which every
 * change must update at the same index. Access by key goes through find, and the state byte of the
 * entry found then decides whether it may be read, overwritten, renamed or deleted. Loading parses
 * a stream into a separate vector and installs it through take, so a strict load can fail without
 * touching the dictionary while a lenient one keeps the entries before the damage. The kept-list
 * functions at the end build on the lenient load and ask before a damaged file is overwritten.
 */
#include "widgets/DictionaryCollection.h"

#include "platform/filestreams/SafeWrite.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <numeric>
#include <random>

namespace {

bool lessNoCase(const std::string& a, const std::string& b)
{
    // The locale is fixed to US English so that the order does not change with the user's language
    // settings.
    static const QCollator collator = [] {
        QCollator c{QLocale(QLocale::English, QLocale::UnitedStates)};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
}

void put32(TStream& s, int32_t v)
{
    // Lowest byte first whatever the machine's own order, as readItems expects: 258 is written as
    // 2, 1, 0, 0.
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    s.WriteBuffer(b, 4);
}

} // namespace

int TDictionary::find(const std::string& key) const
{
    // The comparison is exact, including case. A file may hold the same key twice, as loading does
    // not check for it; only the first such entry can then be reached by key.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].Key == key)
            return int(i);
    return -1;
}

std::vector<std::string> TDictionary::SortedKeys() const
{
    std::vector<std::string> k = keys_;
    std::stable_sort(k.begin(), k.end(), lessNoCase);
    return k;
}

TDictValue TDictionary::GetValue(const std::string& key) const
{
    int i = find(key);
    // A hidden entry reads the same as an absent one; GetState tells them apart.
    if (i < 0 || items_[i].State == 2)
        return TDictValue::False();
    return items_[i].Value;
}

void TDictionary::SetValue(const std::string& key, const TDictValue& value)
{
    int i = find(key);
    if (i >= 0) {
        // A hidden or locked entry silently keeps its old value. Only an unknown key is appended,
        // at the end and in the normal state.
        if (items_[i].State == 1)
            items_[i].Value = value;
        return;
    }
    keys_.push_back(key);
    items_.push_back({key, value, 1});
}

uint8_t TDictionary::GetState(const std::string& key) const
{
    int i = find(key);
    return i < 0 ? 0 : items_[i].State;
}

void TDictionary::SetState(const std::string& key, uint8_t state)
{
    int i = find(key);
    // 0 is refused because GetState uses it for an absent key. A locked entry stays locked,
    // whereas a hidden one can be made normal again.
    if (i < 0 || state == 0 || items_[i].State == 4)
        return;
    items_[i].State = state;
}

bool TDictionary::Delete(const std::string& key)
{
    int i = find(key);
    if (i < 0 || items_[i].State != 1)
        return false;
    keys_.erase(keys_.begin() + i);
    items_.erase(items_.begin() + i);
    return true;
}

bool TDictionary::Rename(const std::string& oldKey, const std::string& newKey)
{
    int i = find(oldKey);
    if (i < 0 || items_[i].State != 1)
        return false;
    // Must precede the duplicate check, which would find the entry itself and refuse.
    if (oldKey == newKey)
        return true;
    if (find(newKey) >= 0)
        return false; // never merge two entries into one
    items_[i].Key = newKey;
    keys_[i] = newKey;
    return true;
}

void TDictionary::MoveTo(const std::string& key, int index)
{
    if (index < 0 || index > Count() - 1)
        return;
    int i = find(key);
    if (i < 0)
        return;
    // Copied before the erase, and index is the final position: moving A to 2 in A B C D leaves B
    // C D, then gives B C A D. The last valid index equals the shortened size, so it inserts at
    // the end.
    TDictionaryItem item = items_[i];
    items_.erase(items_.begin() + i);
    keys_.erase(keys_.begin() + i);
    items_.insert(items_.begin() + index, item);
    keys_.insert(keys_.begin() + index, item.Key);
}

void TDictionary::MoveUp(const std::string& key)
{
    int i = find(key);
    if (i > 0)
        MoveTo(key, i - 1);
}

void TDictionary::MoveDown(const std::string& key)
{
    // The test for -1 is needed here, since an absent key would pass the second condition.
    int i = find(key);
    if (i >= 0 && i < Count() - 1)
        MoveTo(key, i + 1);
}

void TDictionary::Clear()
{
    keys_.clear();
    items_.clear();
}

void TDictionary::Shuffle(std::vector<std::string>& list)
{
    // Each thread has its own generator, seeded once, so calls on different threads share no
    // state.
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::shuffle(list.begin(), list.end(), rng);
}

void TDictionary::Sort(uint8_t kind)
{
    if (items_.empty())
        return;
    // Orders item positions, so equal keys or values stay separate entries in their order.
    std::vector<size_t> order(items_.size());
    std::iota(order.begin(), order.end(), 0);
    if (kind == 2) {
        static thread_local std::mt19937 rng{std::random_device{}()};
        std::shuffle(order.begin(), order.end(), rng);
    } else {
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            // Any kind other than 1 and 2 sorts by value text.
            return kind == 1 ? lessNoCase(items_[a].Key, items_[b].Key)
                             : lessNoCase(items_[a].Value.Text(), items_[b].Value.Text());
        });
    }
    std::vector<TDictionaryItem> items;
    std::vector<std::string> keys;
    for (size_t i : order) {
        items.push_back(items_[i]);
        keys.push_back(items_[i].Key);
    }
    items_ = std::move(items);
    keys_ = std::move(keys);
}

namespace {

// Reads items up to the end of the stream or the first damaged one (a negative length, or one that
// runs past the end); gives what is wrong with it, or "" when the stream was read to its end.
std::string readItems(TStream& stream, std::vector<TDictionaryItem>& items)
{
    int64_t left = stream.Size() - stream.Position();
    auto readText = [&](std::string& out) {
        if (left < 4)
            return false;
        uint8_t b[4];
        stream.ReadBuffer(b, 4);
        left -= 4;
        int32_t n = int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
        // Checking against the bytes left before resizing keeps a damaged length from causing a
        // huge allocation. With 10 bytes left, the length field leaves 6, so a length of 7 is
        // refused.
        if (n < 0 || n > left)
            return false;
        out.resize(size_t(n));
        stream.ReadBuffer(out.data(), n);
        left -= n;
        return true;
    };
    while (left > 0) {
        TDictionaryItem item;
        if (!readText(item.Key) || !readText(item.Value.text))
            return "Damaged list file: a length runs past its end";
        if (left < 1)
            return "Damaged list file: a state byte is missing";
        stream.ReadBuffer(&item.State, 1);
        --left;
        // Added only once key, value and state are all read, so on damage the vector holds whole
        // entries only.
        items.push_back(std::move(item));
    }
    return {};
}

} // namespace

void TDictionary::take(std::vector<TDictionaryItem> items)
{
    items_ = std::move(items);
    keys_.clear();
    for (const auto& i : items_)
        keys_.push_back(i.Key);
}

void TDictionary::LoadFromStream(TStream& stream)
{
    std::vector<TDictionaryItem> items;
    const std::string damage = readItems(stream, items);
    if (!damage.empty())
        throw EReadError(damage);
    take(std::move(items));
}

std::string TDictionary::LoadWholeItems(TStream& stream)
{
    std::vector<TDictionaryItem> items;
    const std::string damage = readItems(stream, items);
    // Replaces the old content even when damage was found; damage in the first entry leaves the
    // dictionary empty.
    take(std::move(items));
    return damage;
}

void TDictionary::SaveToStream(TStream& stream) const
{
    for (const auto& i : items_) {
        put32(stream, int32_t(i.Key.size()));
        stream.WriteBuffer(i.Key.data(), int64_t(i.Key.size()));
        // Only the text is written, so a Boolean false comes back as the plain text "False".
        const std::string& v = i.Value.Text();
        put32(stream, int32_t(v.size()));
        stream.WriteBuffer(v.data(), int64_t(v.size()));
        stream.WriteBuffer(&i.State, 1);
    }
}

void TDictionary::LoadFromFile(const std::filesystem::path& file)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return;
    TFileStream f(file, fmOpenRead);
    TBufferedStream b(f);
    LoadFromStream(b);
}

std::string TDictionary::LoadWholeItemsFromFile(const std::filesystem::path& file)
{
    std::error_code ec;
    // A missing file gives the same "" as an undamaged one, so SaveKeptList asks nothing when
    // there is no file yet.
    if (!std::filesystem::exists(file, ec))
        return {};
    TFileStream f(file, fmOpenRead);
    TBufferedStream b(f);
    return LoadWholeItems(b);
}

void TDictionary::SaveToFile(const std::filesystem::path& file) const
{
    SafeWriteFile(file, [&](const std::filesystem::path& temp) {
        TMemoryStream m;
        SaveToStream(m);
        m.SaveToFile(temp);
    });
}

namespace {

std::string damagedFile(const std::filesystem::path& file, int read)
{
    return "\"" + file.string() + "\" is damaged: " +
           (read == 0 ? "no entry" : "only " + std::to_string(read) + (read == 1 ? " entry" : " entries")) +
           " could be read";
}

// The first free name of "NAME.damaged", "NAME.damaged-2", ... beside the file.
std::filesystem::path damagedCopyName(const std::filesystem::path& file)
{
    std::error_code ec;
    for (int i = 1;; ++i) {
        std::filesystem::path copy = file;
        copy += i == 1 ? ".damaged" : ".damaged-" + std::to_string(i);
        // symlink_status does not follow links, so a dangling link also counts as a taken name.
        if (!std::filesystem::exists(std::filesystem::symlink_status(copy, ec)))
            return copy;
    }
}

} // namespace

std::string LoadKeptList(const std::filesystem::path& file, TDictionary& list)
{
    std::error_code ec;
    // The new file has no bytes, which reads back as an undamaged empty list, so list ends up
    // empty too.
    if (!std::filesystem::exists(file, ec))
        TDictionary().SaveToFile(file);
    const std::string damage = list.LoadWholeItemsFromFile(file);
    if (damage.empty())
        return {};
    return damagedFile(file, list.Count()) + " (" + damage + "). It is not replaced without asking.";
}

bool SaveKeptList(const std::filesystem::path& file, const TDictionary& list,
                  const std::function<bool(const std::string& question)>& ask)
{
    // The file is read again at saving time, so damage that arose since loading is noticed as
    // well.
    TDictionary there;
    if (!there.LoadWholeItemsFromFile(file).empty()) {
        const std::filesystem::path copy = damagedCopyName(file);
        if (!ask(damagedFile(file, there.Count()) + ".\n\nReplace it with the list as it is now? The damaged file is kept as \"" +
                 copy.string() + "\"."))
            return false;
        // Comes before the save: if the copy fails, copy_file throws and the damaged file is not
        // overwritten.
        std::filesystem::copy_file(file, copy);
    }
    list.SaveToFile(file);
    return true;
}
