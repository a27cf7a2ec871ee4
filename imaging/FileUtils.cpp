/*
 * Works out the folders the program uses and does small file operations through the error_code
 * forms of the filesystem calls, so a failed call comes back as a value (an empty path, -1 or
 * false).
 */
#include "imaging/FileUtils.h"

#include "platform/shell/XdgFolders.h"

#include <unistd.h>

std::string ProgramFolder()
{
    return AddTrailingBackslash((XdgDataHome() / "LorvanticaQN").string());
}

std::filesystem::path InstalledDataFolder()
{
    // Installed: <prefix>/bin/lorvantica with <prefix>/share/lorvantica; in the build tree the
    // source data folder is compiled in.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two steps up from the executable: /usr/bin/lorvantica gives /usr, then
        // /usr/share/lorvantica.
        auto installed = exe.parent_path().parent_path() / "share" / "lorvantica";
        if (std::filesystem::is_directory(installed, ec))
            return installed;
    }
#ifdef QN_SOURCE_DATA_DIR
    return QN_SOURCE_DATA_DIR;
#else
    return {};
#endif
}

std::string AddTrailingBackslash(const std::string& path)
{
    // An empty path stays empty, since adding "/" would turn it into the root folder.
    if (path.empty() || path.back() == '/' || path.back() == '\\')
        return path;
    return path + "/";
}

int64_t FileSizeOf(const std::string& fileName)
{
    std::error_code ec;
    auto st = std::filesystem::status(fileName, ec);
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st))
        return -1;
    auto size = std::filesystem::file_size(fileName, ec);
    return ec ? -1 : int64_t(size);
}

bool CopyFileTo(const std::string& source, const std::string& target, int overwrite)
{
    std::error_code ec;
    // With copy_options::none an existing target makes copy_file fail, so the function returns
    // false and the target stays.
    auto options = overwrite == 1 ? std::filesystem::copy_options::overwrite_existing
                                  : std::filesystem::copy_options::none;
    return std::filesystem::copy_file(source, target, options, ec) && !ec;
}

std::string ProgramVersionText()
{
    std::string v = QN_VERSION_TEXT;
    std::string parts[4];
    int i = 0;
    for (char c : v) {
        if (c == '.') {
            if (++i == 4)
                break;
        } else {
            parts[i].push_back(c);
        }
    }
    return parts[0] + "." + parts[1] + parts[2];
}
