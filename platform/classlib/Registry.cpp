/*
 * Keeps sections of name=value text in memory as a copy of one file and loads it again when the
 * file's stamp differs. Reads take the mutex, refresh the copy and look the value up. Changes run
 * through update, which also locks the file, refreshes, applies a callback and saves only if the
 * callback reports a change. TRegIniFile works on top of this: it prefixes section names and
 * records in seen_ what its typed reads gave out, and WriteString passes that record down so the
 * store can refuse a stale write.
 */
#include "platform/classlib/Registry.h"

#include "platform/classlib/SysUtils.h"
#include "platform/shell/XdgFolders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TSettingsStore& TSettingsStore::Instance()
{
    static TSettingsStore store(SettingsFilePath());
    return store;
}

TSettingsStore::TSettingsStore(std::filesystem::path file) : file_(std::move(file)) { load(); }

bool TSettingsStore::TStamp::operator==(const TStamp& o) const
{
    // Size alone would miss an edit from "1" to "2"; the inode shows a replaced file, and the
    // nanosecond times show one edited in place.
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

TSettingsStore::TStamp TSettingsStore::stampOf(const std::filesystem::path& file)
{
    TStamp s;
    struct stat st;
    // A file that can't be examined leaves the default stamp, so two looks at a missing file
    // compare equal and cause no reload.
    if (::stat(file.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

// An exclusive lock on the settings file as the path names it now. A writer replaces the file by
// a rename, so a lock taken on a file that was replaced meanwhile is dropped and taken again.
class TSettingsStore::TFileLock {
public:
    // Returns only with fd_ open and locked. On a throw the destructor doesn't run, so the failing
    // paths close the descriptor themselves.
    explicit TFileLock(const std::filesystem::path& file)
    {
        std::error_code ec;
        // The error is ignored because a directory that is still missing makes the open below
        // fail, and that is reported.
        std::filesystem::create_directories(file.parent_path(), ec);
        for (;;) {
            // O_CREAT gives the first writer something to lock. O_CLOEXEC keeps the descriptor out
            // of programs started meanwhile, which would otherwise hold the lock on.
            fd_ = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ < 0)
                throw EFCreateError("Cannot write the settings file \"" + file.string() + "\". " + std::strerror(errno));
            int r;
            while ((r = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
            struct stat held, named;
            // While this waits on inode 10, the holder may rename inode 11 over the path. The lock
            // won on 10 then guards nothing, the numbers differ and the loop opens the path again.
            if (r == 0 && ::fstat(fd_, &held) == 0 && ::stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino)
                return;
            // Saved first, since close may overwrite errno.
            const int error = errno;
            ::close(fd_);
            if (r != 0)
                throw EFCreateError("Cannot lock the settings file \"" + file.string() + "\". " + std::strerror(error));
        }
    }
    // Closing the descriptor releases the lock.
    ~TFileLock() { ::close(fd_); }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int fd_ = -1;
};

void TSettingsStore::Reload()
{
    std::lock_guard l(lock_);
    load();
}

void TSettingsStore::load()
{
    // The stamp comes first: a change after it is seen by the next read, never lost.
    stamp_ = stampOf(file_);
    sections_.clear();
    // A missing file simply yields no lines, leaving the store empty.
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    // Points into sections_, whose elements may move when it grows, so it is set again after every
    // push_back.
    TValues* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            sections_.push_back({line.substr(1, line.size() - 2), {}});
            current = &sections_.back().second;
            continue;
        }
        size_t eq = line.find('=');
        // Lines before the first section or without "=" are not kept, so the next save leaves them
        // out.
        if (!current || eq == std::string::npos)
            continue;
        // The first "=" splits the line: "a=b=c" is name "a" with value "b=c".
        current->push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
}

// The caller must hold lock_, as for load, save and find.
void TSettingsStore::refresh()
{
    if (!(stampOf(file_) == stamp_))
        load();
}

void TSettingsStore::save()
{
    std::ostringstream out;
    for (const auto& [name, values] : sections_) {
        out << '[' << name << "]\n";
        for (const auto& [k, v] : values)
            out << k << '=' << v << '\n';
        out << '\n';
    }
    // The temporary file sits beside the real one because rename can't cross file systems. mkstemp
    // replaces the X's in place, hence the writable, zero-terminated buffer.
    std::string temp = file_.string() + ".XXXXXX";
    std::vector<char> buf(temp.begin(), temp.end());
    buf.push_back(0);
    int fd = ::mkstemp(buf.data());
    if (fd < 0)
        throw EFCreateError("Cannot write the settings file \"" + file_.string() + "\". " + std::strerror(errno));
    std::string data = out.str();
    // A short write counts as failure, so a truncated file never replaces the good one.
    bool ok = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
    // The data is flushed before the rename, so the new name doesn't reach the disk ahead of its
    // content.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || ::rename(buf.data(), file_.c_str()) != 0) {
        ::unlink(buf.data());
        throw EWriteError("Cannot write the settings file \"" + file_.string() + "\".");
    }
    // Taking the stamp of our own write spares the next refresh a reload.
    stamp_ = stampOf(file_);
}

template <typename Change>
void TSettingsStore::update(Change change)
{
    // The mutex comes first, then the file lock, which is released before it. change must leave
    // sections_ untouched when it returns false, as nothing is saved or reloaded then.
    std::lock_guard l(lock_);
    TFileLock fileLock(file_);
    // Under the lock the file cannot change; it is read again only when it did since last seen.
    refresh();
    if (!change())
        return;
    try {
        save();
    } catch (...) {
        load(); // what the file holds, not the change it did not take
        throw;
    }
}

// The format holds one value per line, so a line break inside a text would split it on the next
// load; "a\nb" is stored as "a b".
static std::string oneLine(const std::string& s)
{
    std::string r = s;
    for (char& c : r)
        if (c == '\n' || c == '\r')
            c = ' ';
    return r;
}

// The first match wins. The pointer leads into sections_ and is good only until the next load or
// change, so callers use it while holding lock_.
const std::string* TSettingsStore::find(const std::string& section, const std::string& name) const
{
    for (const auto& [s, values] : sections_)
        if (s == section)
            for (const auto& [k, v] : values)
                if (k == name)
                    return &v;
    return nullptr;
}

bool TSettingsStore::ReadValue(const std::string& section, const std::string& name, std::string& value)
{
    std::lock_guard l(lock_);
    refresh();
    const std::string* v = find(section, name);
    // On a missing value the caller's string is left as it was.
    if (v)
        value = *v;
    return v != nullptr;
}

bool TSettingsStore::WriteValue(const std::string& section, const std::string& name, const std::string& value,
                                const TSeen* seen)
{
    bool written = true;
    update([&] {
        const std::string key = oneLine(name), text = oneLine(value);
        const std::string* now = find(section, key);
        // Say a reader found nothing and took its default "5", and another process then stored
        // "7". Writing "5" back is refused because the value now exists, while writing "6" is a
        // real change and goes through.
        if (seen && value == seen->Given) {
            const bool unchanged = seen->Present ? now && *now == seen->Value : !now;
            if (!unchanged) {
                written = false;
                return false;
            }
        }
        for (auto& [s, values] : sections_)
            if (s == section) {
                for (auto& [k, v] : values)
                    if (k == key) {
                        // Equal text skips the save, yet the call still reports true because the
                        // file holds what was asked for.
                        if (v == text)
                            return false;
                        v = text;
                        return true;
                    }
                values.push_back({key, text});
                return true;
            }
        sections_.push_back({oneLine(section), {{key, text}}});
        return true;
    });
    return written;
}

void TSettingsStore::DeleteValue(const std::string& section, const std::string& name)
{
    update([&] {
        for (auto& [s, values] : sections_)
            if (s == section)
                for (auto it = values.begin(); it != values.end(); ++it)
                    if (it->first == name) {
                        values.erase(it);
                        // Leaving at once matters, as erase has invalidated the iterator.
                        return true;
                    }
        return false;
    });
}

void TSettingsStore::EraseSection(const std::string& section)
{
    update([&] {
        // A key's subsections go with it, as a registry key takes its subkeys along.
        const size_t before = sections_.size();
        // The backslash keeps the match to whole names: erasing "Toolbar" takes "Toolbar\Current"
        // but not "Toolbar2".
        std::erase_if(sections_,
                      [&](const auto& s) { return s.first == section || s.first.rfind(section + "\\", 0) == 0; });
        return sections_.size() != before;
    });
}

std::vector<std::string> TSettingsStore::SectionNames()
{
    std::lock_guard l(lock_);
    refresh();
    std::vector<std::string> r;
    for (const auto& s : sections_)
        r.push_back(s.first);
    return r;
}

std::vector<std::string> TSettingsStore::ValueNames(const std::string& section)
{
    std::lock_guard l(lock_);
    refresh();
    std::vector<std::string> r;
    for (const auto& [s, values] : sections_)
        if (s == section)
            for (const auto& v : values)
                r.push_back(v.first);
    return r;
}

// --- TRegIniFile ---

TRegIniFile::TRegIniFile(std::string subKey, TSettingsStore* store)
    : subKey_(std::move(subKey)), store_(store ? store : &TSettingsStore::Instance())
{
}

std::string TRegIniFile::sectionName(const std::string& section) const
{
    return subKey_.empty() ? section : subKey_ + "\\" + section;
}

// given turns the stored text into the text the caller will use, and is called once whether or not
// the value exists.
bool TRegIniFile::read(const std::string& section, const std::string& ident, std::string& value,
                       const std::function<std::string(bool present, const std::string& value)>& given)
{
    const std::string full = sectionName(section);
    const bool present = store_->ReadValue(full, ident, value);
    if (!present)
        value.clear();
    // The key is the full section name, and a later read replaces the earlier record.
    seen_[{full, ident}] = {present, value, given(present, value)};
    return present;
}

std::string TRegIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& def)
{
    std::string v;
    return read(section, ident, v, [&](bool present, const std::string& value) { return present ? value : def; })
               ? v
               : def;
}

int32_t TRegIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def)
{
    std::string v;
    int32_t result = def;
    read(section, ident, v, [&](bool present, const std::string& value) {
        result = present ? StrToIntDef(value, def) : def;
        // Recorded in the form WriteInteger produces, so writing the same number back is
        // recognised: a stored "$10" is given as "16".
        return std::to_string(result);
    });
    return result;
}

bool TRegIniFile::ReadBool(const std::string& section, const std::string& ident, bool def)
{
    std::string v;
    bool result = def;
    read(section, ident, v, [&](bool present, const std::string& value) {
        // Nonzero numbers count as true, so "5" reads as true and is recorded as "1". Text that is
        // no number gives def.
        result = (present ? StrToIntDef(value, def ? 1 : 0) : (def ? 1 : 0)) != 0;
        return std::string(result ? "1" : "0");
    });
    return result;
}

void TRegIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    const std::string full = sectionName(section);
    const auto it = seen_.find({full, ident});
    // Without an earlier record the write is unconditional. A refused write keeps the old record,
    // so repeating it is judged the same way.
    if (store_->WriteValue(full, ident, value, it == seen_.end() ? nullptr : &it->second))
        seen_[{full, ident}] = {true, oneLine(value), value};
}

void TRegIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value)
{
    WriteString(section, ident, std::to_string(value));
}

void TRegIniFile::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

bool TRegIniFile::ValueExists(const std::string& section, const std::string& ident)
{
    std::string v;
    // Leaves seen_ alone, so a mere check doesn't affect later writes.
    return store_->ReadValue(sectionName(section), ident, v);
}

void TRegIniFile::DeleteKey(const std::string& section, const std::string& ident)
{
    const std::string full = sectionName(section);
    store_->DeleteValue(full, ident);
    // With the record gone, a later write of this value is unconditional.
    seen_.erase({full, ident});
}

void TRegIniFile::EraseSection(const std::string& section)
{
    const std::string full = sectionName(section);
    store_->EraseSection(full);
    // Forgets the same sections the store erased, subsections included.
    std::erase_if(seen_, [&](const auto& s) {
        return s.first.first == full || s.first.first.rfind(full + "\\", 0) == 0;
    });
}

std::vector<std::string> TRegIniFile::ReadSection(const std::string& section)
{
    return store_->ValueNames(sectionName(section));
}
