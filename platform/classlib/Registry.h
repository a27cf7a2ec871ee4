// Stand-in for the registry objects over the program's key. The key is one INI-style file (see
// SettingsFilePath) with section names written literally ("Album\Splitter", "Toolbar\Current"),
// text values exactly as the program stores them, and every write landing through a temporary
// file and a rename. One store is shared by the whole process.
#pragma once

#include <filesystem>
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

    bool ReadValue(const std::string& section, const std::string& name, std::string& value);
    void WriteValue(const std::string& section, const std::string& name, const std::string& value);
    void DeleteValue(const std::string& section, const std::string& name);
    void EraseSection(const std::string& section);
    std::vector<std::string> SectionNames();
    std::vector<std::string> ValueNames(const std::string& section);
    // Re-reads the file (for tests and after another program wrote it).
    void Reload();
    const std::filesystem::path& File() const { return file_; }

private:
    void load();
    void save();
    std::mutex lock_;
    std::filesystem::path file_;
    // Sections and values in file order.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections_;
};

// The class library's ini-style registry object: sections under a key below the program's key.
// Integers are signed decimal text, Booleans "0"/"1"; a missing or bad value gives the default.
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
    std::string subKey_;
    TSettingsStore* store_;
};
