// Stand-in for the registry objects over the program's key. The key is one INI-style file (see
// SettingsFilePath) with section names written literally ("Album\Splitter", "Toolbar\Current"),
// text values exactly as the program stores them, and every write landing through a temporary
// file and a rename. One store is shared by the whole process.
//
// Several processes of the program share the file, as they would share a registry key: every
// change is made under a lock on the file, to what the file holds at that moment, so one process
// never writes back another's values from an old copy. Reads follow the file when it changed.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TSettingsStore {
public:
    // The process-wide store over SettingsFilePath(), read on first use.
    static TSettingsStore& Instance();
    explicit TSettingsStore(std::filesystem::path file);

    // What one reader was told about a value: whether the file held it then and its text, and the
    // text the reader took (the value, or its own default when there was none).
    struct TSeen {
        bool Present = false;
        std::string Value;
        std::string Given;
    };

    bool ReadValue(const std::string& section, const std::string& name, std::string& value);
    // Writes the value over what the file holds now. With seen: when another process changed or
    // removed the value since it was seen and value is only what the reader was given, nothing is
    // written (false), so a reader that saves everything it holds does not undo another's change.
    bool WriteValue(const std::string& section, const std::string& name, const std::string& value,
                    const TSeen* seen = nullptr);
    void DeleteValue(const std::string& section, const std::string& name);
    void EraseSection(const std::string& section);
    std::vector<std::string> SectionNames();
    std::vector<std::string> ValueNames(const std::string& section);
    // Re-reads the file (reads already do when it changed).
    void Reload();
    const std::filesystem::path& File() const { return file_; }

private:
    class TFileLock;
    using TValues = std::vector<std::pair<std::string, std::string>>;
    void load();
    void refresh();
    void save();
    // Runs change on the file's current content under the file lock; change returns whether it
    // changed anything, and only then is the file written.
    template <typename Change>
    void update(Change change);
    const std::string* find(const std::string& section, const std::string& name) const;
    std::mutex lock_;
    std::filesystem::path file_;
    // Sections and values in file order.
    std::vector<std::pair<std::string, TValues>> sections_;
    // Identifies the file's version last read or written here: a rename gives a new inode.
    struct TStamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{}, ctime{};
        bool operator==(const TStamp& o) const;
    } stamp_;
    static TStamp stampOf(const std::filesystem::path& file);
};

// The class library's ini-style registry object: sections under a key below the program's key.
// Integers are signed decimal text, Booleans "0"/"1"; a missing or bad value gives the default.
// Each object remembers what it read, so that writing back a value it holds unchanged never
// replaces what another process wrote since (see TSettingsStore::WriteValue).
class TRegIniFile {
public:
    // subKey "" is the program's key itself; "Toolbar" gives sections "Toolbar\<section>".
    explicit TRegIniFile(std::string subKey = "", TSettingsStore* store = nullptr);

    std::string ReadString(const std::string& section, const std::string& ident, const std::string& def);
    int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def);
    bool ReadBool(const std::string& section, const std::string& ident, bool def);
    void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
    void WriteBool(const std::string& section, const std::string& ident, bool value);
    bool ValueExists(const std::string& section, const std::string& ident);
    void DeleteKey(const std::string& section, const std::string& ident);
    void EraseSection(const std::string& section);
    std::vector<std::string> ReadSection(const std::string& section);

private:
    std::string sectionName(const std::string& section) const;
    // Reads the value and remembers it with the text the caller takes from it.
    bool read(const std::string& section, const std::string& ident, std::string& value,
              const std::function<std::string(bool present, const std::string& value)>& given);
    std::string subKey_;
    TSettingsStore* store_;
    std::map<std::pair<std::string, std::string>, TSettingsStore::TSeen> seen_;
};
