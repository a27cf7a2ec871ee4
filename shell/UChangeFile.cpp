/*
 * Lists the regular files of one folder that match a set of masks, sorts them and steps through
 * them. SetFile does the listing, and SetMask runs it again for the same file. The moves only walk
 * the list already built, so files added or removed later show up after the next SetFile or
 * SetMask. The current file is kept as a path; its index is a cache that currentIndex checks
 * before use.
 */
#include "shell/UChangeFile.h"

#include "imaging/FileUtils.h"
#include "widgets/ToolsAndUtils.h"
#include "widgets/UFolders.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

// A mask ending in ".*" also takes names without an extension, as the masks of the system the
// settings come from do ("*.*" lists every file). A leading dot is an ordinary character there:
// hidden files are listed.
bool MaskMatches(const std::string& mask, const char* name)
{
    // Without FNM_PERIOD a wildcard also matches a leading dot.
    if (::fnmatch(mask.c_str(), name, FNM_CASEFOLD) == 0)
        return true;
    if (mask.size() < 2 || mask.compare(mask.size() - 2, 2, ".*") != 0 || std::strchr(name, '.'))
        return false;
    // For "*.*" and "README" the first test fails for want of a dot; the stem "*" then matches. A
    // name with a dot has had its full test above.
    const std::string stem = mask.substr(0, mask.size() - 2);
    return ::fnmatch(stem.c_str(), name, FNM_CASEFOLD) == 0;
}

} // namespace

const char* TChangeFile::SamplePictureName = "Lorvantica Sample.ada";

TChangeFile::TChangeFile(const std::string& fileName) { SetFile(fileName); }

TChangeFile TChangeFile::CreateFromSettings(TRegIniFile& settings)
{
    std::string pictures = TFolders::GetMyPictures();
    // Joined without a separator, so both folder strings have to end in a slash.
    std::string sample = pictures + SamplePictureName;
    std::string shipped = Folders().ProgramFolder + SamplePictureName;
    std::error_code ec;
    if (!std::filesystem::exists(sample, ec) && std::filesystem::exists(shipped, ec))
        std::filesystem::rename(shipped, sample, ec); // a failed move is not reported
    return TChangeFile(settings.ReadString("App", "Last", sample));
}

void TChangeFile::SetFile(const std::string& fileName)
{
    // fileName may refer to current_ (SetMask passes it) or to an entry of list_, so its last use
    // comes before list_ is cleared.
    current_ = fileName;
    size_t slash = fileName.find_last_of('/');
    // The slash stays: "/p/a.jpg" gives "/p/". A bare "a.jpg" gives "", and the listing then
    // yields bare names too, so current_ can still be found in it by plain comparison.
    folder_ = slash == std::string::npos ? "" : fileName.substr(0, slash + 1);
    list_.clear();
    cached_ = -1;

    std::vector<std::string> masks;
    for (int i = 0, n = CountTokens(masks_, ';'); i < n; ++i) {
        std::string m = TokenAt(masks_, ';', i);
        if (!m.empty())
            masks.push_back(m);
    }
    if (masks.empty())
        return;
    // One listing of the folder, every entry tested against all masks: a file is listed once
    // however many masks match it.
    DIR* d = ::opendir(folder_.empty() ? "." : folder_.c_str());
    if (!d)
        return;
    std::vector<QString> names;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == 0 || !std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        bool isFile = e->d_type == DT_REG;
        // Some file systems report no type, and a link has to be followed: stat lists a link to a
        // regular file and drops a dangling one or one to a folder.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            isFile = ::stat((folder_ + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (!isFile)
            continue;
        for (const std::string& m : masks)
            if (MaskMatches(m, e->d_name)) {
                names.push_back(QString::fromStdString(folder_ + e->d_name));
                break;
            }
    }
    ::closedir(d);
    // A fixed collator, so the order does not depend on the user's locale settings.
    static const QCollator collator = [] {
        QCollator c{QLocale(QLocale::English, QLocale::UnitedStates)};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    // Each sort key is computed once, not at every comparison, and carries the index of its name.
    // Names that compare equal keep the order readdir gave them.
    std::vector<std::pair<QCollatorSortKey, size_t>> keys;
    keys.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        keys.emplace_back(collator.sortKey(names[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    list_.reserve(names.size());
    for (const auto& k : keys)
        list_.push_back(names[k.second].toStdString());
}

void TChangeFile::SetMask(const std::string& masks)
{
    masks_ = masks;
    SetFile(current_);
}

int TChangeFile::currentIndex()
{
    // The cached index counts only while its entry still equals current_; otherwise the list is
    // searched.
    if (cached_ >= 0 && cached_ < int(list_.size()) && list_[cached_] == current_)
        return cached_;
    auto it = std::find(list_.begin(), list_.end(), current_);
    cached_ = it == list_.end() ? -1 : int(it - list_.begin());
    return cached_;
}

void TChangeFile::Next()
{
    if (list_.empty())
        return;
    int i = currentIndex();
    // With three files, index 2 stays at 2 and sets end_. A current file that is not in the list
    // has index -1, so the move goes to the first entry.
    if (i + 1 > int(list_.size()) - 1) {
        cached_ = int(list_.size()) - 1;
        end_ = true;
    } else {
        cached_ = i + 1;
        end_ = false;
    }
    current_ = list_[cached_];
}

void TChangeFile::Previous()
{
    if (list_.empty())
        return;
    int i = currentIndex();
    // An index of -1 also lands here: the first entry becomes current and end_ is set.
    if (i - 1 < 0) {
        cached_ = 0;
        end_ = true;
    } else {
        cached_ = i - 1;
        end_ = false;
    }
    current_ = list_[cached_];
}

void TChangeFile::First()
{
    if (list_.empty())
        return;
    cached_ = 0;
    current_ = list_.front();
    // end_ marks a step that was stopped at an edge, not a position, so a jump to either end
    // clears it.
    end_ = false;
}

void TChangeFile::Last()
{
    if (list_.empty())
        return;
    cached_ = int(list_.size()) - 1;
    current_ = list_.back();
    end_ = false;
}
