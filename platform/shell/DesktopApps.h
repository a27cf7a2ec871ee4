// The desktop's applications for a file type, read from the XDG desktop entries and mimeapps.list
// files, and started through their Exec line as an argument list (never a shell).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace DesktopApps {

// The lines of a mimeapps.list file; lines it does not change are written back as they were.
class TMimeAppsList {
public:
    void Load(const std::filesystem::path& file);
    // The value of key in the section ("Default Applications" when not given); empty when missing.
    std::string Get(const std::string& key, const std::string& section = "Default Applications") const;
    void Set(const std::string& key, const std::string& value, const std::string& section = "Default Applications");
    // Takes one entry out of the key's ";"-separated list; the key goes when nothing is left.
    void RemoveFromList(const std::string& key, const std::string& entry,
                        const std::string& section = "Default Applications");
    std::string Text() const;

private:
    std::vector<std::string> lines_;
};

struct TDesktopApp {
    std::string Id;                // desktop-file ID, "org.example.Viewer.desktop"
    std::filesystem::path File;    // the entry's file
    std::string Name, Icon, Exec, Path;
    std::vector<std::string> MimeTypes;
    bool NoDisplay = false;
};

// The folders searched for "applications/": the user's data folder, then $XDG_DATA_DIRS.
std::vector<std::filesystem::path> DataDirs();
// The file's MIME type from its name and contents ("application/octet-stream" when unknown).
std::string MimeTypeOf(const std::string& file);

// Parses one desktop entry; false when it is not an application entry that can be listed
// (hidden, meant for a terminal, or its TryExec program is missing).
bool ReadDesktopEntry(const std::filesystem::path& file, const std::string& id, TDesktopApp& app);
// The applications whose entries declare the type (or that mimeapps.list adds for it), the
// defaults of mimeapps.list first, the others by name. An earlier data folder hides an entry of
// the same ID in a later one.
std::vector<TDesktopApp> ApplicationsFor(const std::string& mimeType);
// Makes the application the user's default for the type in $XDG_CONFIG_HOME/mimeapps.list.
void SetDefaultApplication(const std::string& mimeType, const std::string& desktopId);

// The argument list of an Exec line for one file: the desktop entry quoting rules, %f %F %u %U
// replaced by the file's absolute path as one argument (added at the end when the line names no
// file), %i %c %k expanded, the deprecated codes dropped. False with a reason when the line cannot
// be read safely (an unquoted shell character, an unknown field code, a code inside quotes).
bool ExpandExec(const TDesktopApp& app, const std::string& file, std::vector<std::string>& argv, std::string& error);
// Starts the application detached with the file; false with a reason when it could not start.
bool Launch(const TDesktopApp& app, const std::string& file, std::string& error);

} // namespace DesktopApps
