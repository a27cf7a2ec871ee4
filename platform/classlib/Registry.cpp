#include "platform/classlib/Registry.h"

#include "platform/classlib/SysUtils.h"
#include "platform/shell/XdgFolders.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

TSettingsStore& TSettingsStore::Instance()
{
    static TSettingsStore store(SettingsFilePath());
    return store;
}

TSettingsStore::TSettingsStore(std::filesystem::path file) : file_(std::move(file)) { load(); }

void TSettingsStore::Reload()
{
    std::lock_guard l(lock_);
    load();
}

void TSettingsStore::load()
{
    sections_.clear();
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    std::vector<std::pair<std::string, std::string>>* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            sections_.push_back({line.substr(1, line.size() - 2), {}});
            current = &sections_.back().second;
            continue;
        }
        size_t eq = line.find('=');
        if (!current || eq == std::string::npos)
            continue;
        current->push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
}

void TSettingsStore::save()
{
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    std::ostringstream out;
    for (const auto& [name, values] : sections_) {
        out << '[' << name << "]\n";
        for (const auto& [k, v] : values)
            out << k << '=' << v << '\n';
        out << '\n';
    }
    std::string temp = file_.string() + ".XXXXXX";
    std::vector<char> buf(temp.begin(), temp.end());
    buf.push_back(0);
    int fd = ::mkstemp(buf.data());
    if (fd < 0)
        throw EFCreateError("Cannot write the settings file \"" + file_.string() + "\". " + std::strerror(errno));
    std::string data = out.str();
    bool ok = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || ::rename(buf.data(), file_.c_str()) != 0) {
        ::unlink(buf.data());
        throw EWriteError("Cannot write the settings file \"" + file_.string() + "\".");
    }
}

static std::string oneLine(const std::string& s)
{
    std::string r = s;
    for (char& c : r)
        if (c == '\n' || c == '\r')
            c = ' ';
    return r;
}

bool TSettingsStore::ReadValue(const std::string& section, const std::string& name, std::string& value)
{
    std::lock_guard l(lock_);
    for (const auto& [s, values] : sections_)
        if (s == section)
            for (const auto& [k, v] : values)
                if (k == name) {
                    value = v;
                    return true;
                }
    return false;
}

void TSettingsStore::WriteValue(const std::string& section, const std::string& name, const std::string& value)
{
    std::lock_guard l(lock_);
    std::string key = oneLine(name), text = oneLine(value);
    for (auto& [s, values] : sections_)
        if (s == section) {
            for (auto& [k, v] : values)
                if (k == key) {
                    if (v == text)
                        return;
                    v = text;
                    save();
                    return;
                }
            values.push_back({key, text});
            save();
            return;
        }
    sections_.push_back({oneLine(section), {{key, text}}});
    save();
}

void TSettingsStore::DeleteValue(const std::string& section, const std::string& name)
{
    std::lock_guard l(lock_);
    for (auto& [s, values] : sections_)
        if (s == section)
            for (auto it = values.begin(); it != values.end(); ++it)
                if (it->first == name) {
                    values.erase(it);
                    save();
                    return;
                }
}

void TSettingsStore::EraseSection(const std::string& section)
{
    std::lock_guard l(lock_);
    // A key's subsections go with it, as a registry key takes its subkeys along.
    size_t before = sections_.size();
    std::erase_if(sections_, [&](const auto& s) { return s.first == section || s.first.rfind(section + "\\", 0) == 0; });
    if (sections_.size() != before)
        save();
}

std::vector<std::string> TSettingsStore::SectionNames()
{
    std::lock_guard l(lock_);
    std::vector<std::string> r;
    for (const auto& s : sections_)
        r.push_back(s.first);
    return r;
}

std::vector<std::string> TSettingsStore::ValueNames(const std::string& section)
{
    std::lock_guard l(lock_);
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

std::string TRegIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& def)
{
    std::string v;
    return store_->ReadValue(sectionName(section), ident, v) ? v : def;
}

int32_t TRegIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def)
{
    std::string v;
    return store_->ReadValue(sectionName(section), ident, v) ? StrToIntDef(v, def) : def;
}

bool TRegIniFile::ReadBool(const std::string& section, const std::string& ident, bool def)
{
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TRegIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    store_->WriteValue(sectionName(section), ident, value);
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
    return store_->ReadValue(sectionName(section), ident, v);
}

void TRegIniFile::DeleteKey(const std::string& section, const std::string& ident)
{
    store_->DeleteValue(sectionName(section), ident);
}

void TRegIniFile::EraseSection(const std::string& section) { store_->EraseSection(sectionName(section)); }

std::vector<std::string> TRegIniFile::ReadSection(const std::string& section)
{
    return store_->ValueNames(sectionName(section));
}
