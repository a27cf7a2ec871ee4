/*
 * Finds, creates and hands out the folders the program works in. Building the single object
 * settles the program folder, fills it from the installed data when needed, then makes the
 * subfolders, so the paths are set once Folders() returns. Disk errors go into an error_code and
 * are not reported: a folder that can't be made still has its path returned.
 */
#include "widgets/UFolders.h"

#include "imaging/FileUtils.h"

#include <QStandardPaths>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Copies what the program folder lacks from the installed data folder; existing files stay.
void seed(const fs::path& target)
{
    fs::path source = InstalledDataFolder();
    std::error_code ec;
    if (source.empty() || !fs::is_directory(source, ec))
        return;
    fs::create_directories(target, ec);
    // The increment sets ec afresh, so a failed copy does not end the walk, while a failed step
    // does. A folder comes before its contents, so the parent of a copied file has already been
    // dealt with.
    for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::path rel = fs::relative(it->path(), source, ec);
        fs::path dest = target / rel;
        if (it->is_directory(ec))
            fs::create_directories(dest, ec);
        else if (!fs::exists(dest, ec))
            fs::copy_file(it->path(), dest, ec);
    }
}

std::string withSlash(const std::string& s) { return AddTrailingBackslash(s); }

} // namespace

TFolders::TFolders()
{
    ProgramFolder = ::ProgramFolder();
    std::error_code ec;
    // Read before create_directories, after which the folder would no longer look new.
    bool first = !fs::exists(ProgramFolder, ec);
    fs::create_directories(ProgramFolder, ec);
    if (first || !fs::exists(fs::path(ProgramFolder) / "Extensions.inf", ec))
        seed(ProgramFolder);
    FramesFolder = MakeSubFolder("Frames");
    WebSchemeFolder = MakeSubFolder("WebScheme");
}

std::string TFolders::MakeSubFolder(const std::string& name)
{
    // Nothing is put between the two names, so ProgramFolder must already end in a separator.
    std::string folder = ProgramFolder + name + "/";
    if (!FolderExists(folder)) {
        std::error_code ec;
        fs::create_directory(folder, ec);
    }
    return folder;
}

std::string TFolders::ForceFolder(const std::string& folder)
{
    std::string f = withSlash(folder);
    if (!FolderExists(f)) {
        std::error_code ec;
        fs::create_directory(f, ec);
    }
    return f;
}

bool TFolders::FolderExists(const std::string& folder)
{
    if (folder.empty())
        return false;
    std::string f = folder;
    // One separator is cut; the size test keeps the root "/" whole.
    if (f.size() > 1 && (f.back() == '/' || f.back() == '\\'))
        f.pop_back();
    std::error_code ec;
    // A folder without search permission counts as missing.
    return fs::is_directory(f, ec) && ::access(f.c_str(), X_OK) == 0;
}

std::string TFolders::GetMyDocuments()
{
    QString d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (d.isEmpty())
        d = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    // Documents are proposed to be written there (the PDF wizard): the folder must exist.
    std::error_code ec;
    fs::create_directories(d.toStdString(), ec);
    return withSlash(d.toStdString());
}

std::string TFolders::GetMyPictures()
{
    QString p = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // GetMyDocuments() ends in a separator, so the name can follow directly.
    std::string folder = p.isEmpty() ? GetMyDocuments() + "Pictures" : p.toStdString();
    std::error_code ec;
    fs::create_directories(folder, ec);
    return withSlash(folder);
}

TFolders& Folders()
{
    static TFolders folders;
    return folders;
}
