/*
 * Finds the applications that can open a MIME type, records the user's default and starts a chosen
 * application on a file. ApplicationsFor reads the .desktop files below the data folders through
 * ReadDesktopEntry, then ranks them by the mimeapps.list files, which TMimeAppsList holds as plain
 * lines. SetDefaultApplication edits only the list in the user's config folder. Launch turns an
 * entry's Exec line into an argument vector with ExpandExec and starts it detached, without a
 * shell. Nothing is cached between calls, so each one sees the files and environment variables as
 * they are at that moment.
 */
#include "platform/shell/DesktopApps.h"

#include "platform/classlib/SysUtils.h"
#include "platform/filestreams/SafeWrite.h"
#include "platform/shell/XdgFolders.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace DesktopApps {

namespace {

// Stripping \r lets files with CRLF line ends parse like the others. A string of blanks only gives
// an empty one.
std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Parts are trimmed and blank ones dropped, so "a; ;b;" gives "a" and "b". Callers may therefore
// read the first character of a part without a check.
std::vector<std::string> splitList(const std::string& s, char separator)
{
    std::vector<std::string> r;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, separator);)
        if (!trim(part).empty())
            r.push_back(trim(part));
    return r;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The string escapes of the format: \s \n \t \r \\. Others stay for the Exec quoting rules.
std::string unescape(const std::string& s)
{
    // One pass from left to right, so a character that came out of an escape is never read as the
    // start of another. A lone backslash at the end is kept, and an unknown pair such as \$ keeps
    // both characters.
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            r += s[i];
            continue;
        }
        const char c = s[++i];
        switch (c) {
        case 's': r += ' '; break;
        case 'n': r += '\n'; break;
        case 't': r += '\t'; break;
        case 'r': r += '\r'; break;
        case '\\': r += '\\'; break;
        default: r += '\\'; r += c;
        }
    }
    return r;
}

// The fallback stands in for a variable that is unset or empty. Relative folders are skipped; a
// variable holding nothing else gives an empty list, not the fallback.
std::vector<std::string> pathList(const char* variable, const char* fallback)
{
    const char* v = std::getenv(variable);
    std::vector<std::string> r;
    for (const std::string& d : splitList(v && *v ? v : fallback, ':'))
        if (d[0] == '/')
            r.push_back(d);
    return r;
}

// The locale's names for localized keys, most specific first: "de_AT", "de".
std::vector<std::string> localeNames()
{
    std::string l;
    // The first variable that is set and not empty decides alone, even when it names the C locale.
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* s = std::getenv(v); s && *s) {
            l = s;
            break;
        }
    // The encoding and modifier are cut off: "de_AT.UTF-8" becomes "de_AT" here, and the list
    // returned is "de_AT", "de".
    l = l.substr(0, l.find_first_of(".@"));
    std::vector<std::string> r;
    if (l.empty() || l == "C" || l == "POSIX")
        return r;
    r.push_back(l);
    if (const size_t u = l.find('_'); u != std::string::npos)
        r.push_back(l.substr(0, u));
    return r;
}

// The desktops named in $XDG_CURRENT_DESKTOP, lower case, for "<desktop>-mimeapps.list".
std::vector<std::string> currentDesktops()
{
    const char* v = std::getenv("XDG_CURRENT_DESKTOP");
    std::vector<std::string> r;
    for (const std::string& d : splitList(v ? v : "", ':'))
        r.push_back(lower(d));
    return r;
}

// Every mimeapps.list in the order of precedence.
std::vector<fs::path> mimeAppsFiles()
{
    // The user's config folder comes first, then the system config folders, then the applications
    // folders of the data directories. ApplicationsFor relies on this order, because a removal in
    // one file acts on the files after it.
    std::vector<fs::path> dirs{XdgConfigHome()};
    for (const std::string& d : pathList("XDG_CONFIG_DIRS", "/etc/xdg"))
        dirs.push_back(d);
    for (const fs::path& d : DataDirs())
        dirs.push_back(d / "applications");
    std::vector<fs::path> r;
    for (const fs::path& d : dirs) {
        // Within one folder the desktop's own list goes before the general one: with
        // XDG_CURRENT_DESKTOP=GNOME, gnome-mimeapps.list is read before mimeapps.list.
        for (const std::string& desktop : currentDesktops())
            r.push_back(d / (desktop + "-mimeapps.list"));
        r.push_back(d / "mimeapps.list");
    }
    return r;
}

bool isAbsolute(const std::string& file) { return !file.empty() && file[0] == '/'; }

} // namespace

// Replaces what was loaded before. A file that cannot be opened leaves the list empty, which the
// other methods take as a list without sections. Lines are kept unparsed, so comments and unknown
// sections survive a load, an edit and Text.
void TMimeAppsList::Load(const fs::path& file)
{
    lines_.clear();
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);)
        lines_.push_back(l);
}

// The first match wins, and a missing key gives the same empty string as an empty value. Headers
// and keys must match exactly, with no blanks around the equals sign.
std::string TMimeAppsList::Get(const std::string& key, const std::string& section) const
{
    std::string current;
    for (const std::string& l : lines_) {
        if (!l.empty() && l[0] == '[') {
            current = l;
            continue;
        }
        // Including "=" in the prefix keeps a key from matching a longer one that merely begins
        // with it.
        if (current == "[" + section + "]" && l.rfind(key + "=", 0) == 0)
            return l.substr(key.size() + 1);
    }
    return "";
}

// Replaces the first line with the key, or adds one at the end of the section, or adds the section
// too. All other lines stay untouched.
void TMimeAppsList::Set(const std::string& key, const std::string& value, const std::string& section)
{
    const std::string header = "[" + section + "]";
    std::string current;
    int sectionEnd = -1;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string& l = lines_[i];
        if (!l.empty() && l[0] == '[') {
            current = l;
            continue;
        }
        if (current == header) {
            // One past the last line seen in the section, the place for a new key. For "[A]",
            // "x=1", "[B]" and section A this ends as 2, so the new line lands just before "[B]".
            sectionEnd = int(i) + 1;
            if (l.rfind(key + "=", 0) == 0) {
                lines_[i] = key + "=" + value;
                return;
            }
        }
    }
    // No line was found under the header: either the section is missing and is appended, or its
    // header stands with nothing below it and the key goes right after it.
    if (sectionEnd < 0) {
        auto it = std::find(lines_.begin(), lines_.end(), header);
        if (it == lines_.end()) {
            lines_.push_back(header);
            sectionEnd = int(lines_.size());
        } else {
            sectionEnd = int(it - lines_.begin()) + 1;
        }
    }
    lines_.insert(lines_.begin() + sectionEnd, key + "=" + value);
}

// Goes through every line with the key in that section, not just the first, so a repeated key
// cannot keep the entry alive.
void TMimeAppsList::RemoveFromList(const std::string& key, const std::string& entry, const std::string& section)
{
    std::string current;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string& l = lines_[i];
        if (!l.empty() && l[0] == '[') {
            current = l;
            continue;
        }
        if (current != "[" + section + "]" || l.rfind(key + "=", 0) != 0)
            continue;
        std::string kept;
        std::stringstream list(l.substr(key.size() + 1));
        for (std::string e; std::getline(list, e, ';');)
            if (!e.empty() && e != entry)
                kept += e + ";";
        // Taking "a" out of "a;b;" leaves "b;". A list that becomes empty loses its whole line,
        // and the index steps back because the next line has moved into this place.
        if (kept.empty())
            lines_.erase(lines_.begin() + std::ptrdiff_t(i--));
        else
            lines_[i] = key + "=" + kept;
    }
}

std::string TMimeAppsList::Text() const
{
    std::string t;
    for (const std::string& l : lines_)
        t += l + "\n";
    return t;
}

// The user's data folder leads, so an entry there hides a system entry with the same ID in
// ApplicationsFor.
std::vector<fs::path> DataDirs()
{
    std::vector<fs::path> r{XdgDataHome()};
    for (const std::string& d : pathList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        r.push_back(d);
    return r;
}

// Qt judges by the file name and, where that does not settle it, by the content. A file it cannot
// place gets the general binary type, not an empty name.
std::string MimeTypeOf(const std::string& file)
{
    return QMimeDatabase().mimeTypeForFile(QString::fromStdString(file)).name().toStdString();
}

// Returns false for an entry that cannot be read or should not be offered, and then leaves app as
// it was. NoDisplay is no reason to refuse: it is passed on for the caller to decide.
bool ReadDesktopEntry(const fs::path& file, const std::string& id, TDesktopApp& app)
{
    std::ifstream in(file);
    if (!in)
        return false;
    std::map<std::string, std::string> keys;
    std::string group;
    for (std::string l; std::getline(in, l);) {
        l = trim(l);
        if (l.empty() || l[0] == '#')
            continue;
        if (l[0] == '[') {
            group = l;
            continue;
        }
        const size_t eq = l.find('=');
        // Only the main group counts, so the Exec of an additional action group cannot replace the
        // application's own. With emplace the first of two equal keys stays.
        if (group == "[Desktop Entry]" && eq != std::string::npos)
            keys.emplace(trim(l.substr(0, eq)), trim(l.substr(eq + 1)));
    }
    auto value = [&](const std::string& key) {
        auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    if (value("Type") != "Application" || value("Hidden") == "true" || value("Terminal") == "true" ||
        value("Exec").empty())
        return false;
    // TryExec names a program that must be present for the entry to count: an absolute path is
    // checked directly, a bare name is searched for in PATH.
    if (const std::string tryExec = unescape(value("TryExec")); !tryExec.empty()) {
        const QString p = QString::fromStdString(tryExec);
        if (isAbsolute(tryExec) ? !QFileInfo(p).isExecutable() : QStandardPaths::findExecutable(p).isEmpty())
            return false;
    }
    app = TDesktopApp();
    app.Id = id;
    app.File = file;
    app.Name = unescape(value("Name"));
    // The names run from specific to general, so the first hit is the best one. Without a hit the
    // plain Name stays, and without that the ID stands in.
    for (const std::string& l : localeNames())
        if (keys.count("Name[" + l + "]")) {
            app.Name = unescape(value("Name[" + l + "]"));
            break;
        }
    if (app.Name.empty())
        app.Name = id;
    app.Icon = unescape(value("Icon"));
    app.Exec = value("Exec"); // unescaped by ExpandExec, before its quoting rules
    app.Path = unescape(value("Path"));
    app.MimeTypes = splitList(value("MimeType"), ';');
    app.NoDisplay = value("NoDisplay") == "true";
    return true;
}

// The result starts with the defaults in order of precedence, followed by the other applications
// sorted by name. No ID appears twice.
std::vector<TDesktopApp> ApplicationsFor(const std::string& mimeType)
{
    // List files and desktop entries may use an alias or the canonical name, so all of them are
    // looked up. A type Qt does not know is looked up just by the name given.
    std::set<std::string> types{mimeType};
    const QMimeType t = QMimeDatabase().mimeTypeForName(QString::fromStdString(mimeType));
    for (const QString& alias : t.aliases())
        types.insert(alias.toStdString());
    if (t.isValid())
        types.insert(t.name().toStdString());

    // An ID seen once hides the same ID in later folders, even when that entry cannot be listed.
    std::map<std::string, TDesktopApp> apps;
    std::set<std::string> seen;
    for (const fs::path& dir : DataDirs()) {
        const fs::path root = dir / "applications";
        std::error_code ec;
        std::vector<fs::path> files;
        // With the error code a missing folder gives no files instead of an exception, and an
        // error on the way ends the walk with the files found so far.
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".desktop")
                files.push_back(it->path());
        // Directory order is not defined, and two paths can give one ID: "a/b.desktop" and
        // "a-b.desktop" both become "a-b.desktop". Sorting makes the same one win each time, here
        // "a/b.desktop".
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            std::string id = f.lexically_relative(root).string();
            std::replace(id.begin(), id.end(), '/', '-');
            // The ID is marked before the entry is read, so a user's copy with Hidden=true removes
            // the system's application from the result.
            if (!seen.insert(id).second)
                continue;
            TDesktopApp app;
            if (ReadDesktopEntry(f, id, app))
                apps.emplace(id, app);
        }
    }

    std::vector<std::string> defaults, added;
    std::set<std::string> removed;
    for (const fs::path& f : mimeAppsFiles()) {
        TMimeAppsList list;
        list.Load(f);
        // Removals are gathered apart and merged after the file is done. They act on later files,
        // not on the defaults and additions of the file that holds them.
        std::set<std::string> removedHere;
        for (const std::string& type : types) {
            for (const std::string& id : splitList(list.Get(type), ';'))
                if (!removed.count(id))
                    defaults.push_back(id);
            for (const std::string& id : splitList(list.Get(type, "Added Associations"), ';'))
                if (!removed.count(id))
                    added.push_back(id);
            for (const std::string& id : splitList(list.Get(type, "Removed Associations"), ';'))
                removedHere.insert(id);
        }
        removed.insert(removedHere.begin(), removedHere.end());
    }

    std::vector<TDesktopApp> first, rest;
    std::set<std::string> taken;
    // The lists may name applications that are not installed; those are passed over. The taken set
    // keeps the first place of an ID that several lists name.
    for (const std::string& id : defaults)
        if (apps.count(id) && taken.insert(id).second)
            first.push_back(apps[id]);
    for (const std::string& id : added)
        if (apps.count(id) && taken.insert(id).second)
            rest.push_back(apps[id]);
    for (const auto& [id, app] : apps) {
        const bool declares = std::any_of(app.MimeTypes.begin(), app.MimeTypes.end(),
                                          [&](const std::string& m) { return types.count(m) > 0; });
        // An application's own MimeType claim is the weakest: a removal in any of the files
        // overrides it, unless a default or added line has already put the ID in.
        if (declares && !removed.count(id) && taken.insert(id).second)
            rest.push_back(app);
    }
    // Only the rest is sorted, so the defaults keep their precedence. Equal names stay in the
    // order in which they were added.
    std::stable_sort(rest.begin(), rest.end(),
                     [](const TDesktopApp& a, const TDesktopApp& b) { return lower(a.Name) < lower(b.Name); });
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// The new ID replaces the user's whole default list for this type, while the other lines are
// carried over from the file loaded just before.
void SetDefaultApplication(const std::string& mimeType, const std::string& desktopId)
{
    const fs::path file = XdgConfigHome() / "mimeapps.list";
    TMimeAppsList list;
    list.Load(file);
    list.Set(mimeType, desktopId + ";");
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    SafeWriteFile(file, [&](const fs::path& temp) {
        std::ofstream out(temp, std::ios::binary);
        out << list.Text();
        // Stream writes fail silently, so the flush brings out an error such as a full disk, and
        // the exception reports it to SafeWriteFile.
        if (!out.flush())
            throw EWriteError("Cannot write \"" + file.string() + "\".");
    });
}

// Splits the Exec line and fills in its field codes in one pass. Inserted text goes straight into
// an argument and is not scanned again, so a path with blanks or quotes stays one argument. On
// failure error says why, and argv may hold the arguments finished so far.
bool ExpandExec(const TDesktopApp& app, const std::string& file, std::vector<std::string>& argv, std::string& error)
{
    argv.clear();
    // An absolute path stays valid when Launch starts the program in another folder, and a file
    // named "-x" cannot be read as an option.
    const std::string path = fs::absolute(file).lexically_normal().string();
    // String escapes go first, quoting rules second: four backslashes inside a quoted argument
    // become two here and one in the final argument.
    const std::string exec = unescape(app.Exec);
    const std::string reserved = "'\\><~|&;$*?#()`";
    std::string arg;
    // The flag tells an empty argument from none: a pair of quotes sets it without adding text,
    // and finish then stores an empty string.
    bool inArg = false, fileGiven = false;
    auto finish = [&] {
        if (inArg)
            argv.push_back(arg);
        arg.clear();
        inArg = false;
    };
    // True when a field code stands alone between blanks. The caller passes the position after the
    // code letter.
    auto wholeArg = [&](size_t next) { return !inArg && (next >= exec.size() || exec[next] == ' ' || exec[next] == '\t'); };
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
        } else if (c == '"') {
            if (inArg) {
                error = "A quote inside an argument of the Exec line.";
                return false;
            }
            inArg = true;
            for (++i;; ++i) {
                if (i >= exec.size()) {
                    error = "An unterminated quote in the Exec line.";
                    return false;
                }
                const char q = exec[i];
                if (q == '"')
                    break;
                if (q == '\\') {
                    if (i + 1 < exec.size() && std::string("\"`$\\").find(exec[i + 1]) != std::string::npos) {
                        arg += exec[++i];
                        continue;
                    }
                    error = "A backslash before a plain character in a quoted argument of the Exec line.";
                    return false;
                }
                if (q == '%') {
                    if (i + 1 < exec.size() && exec[i + 1] == '%') {
                        arg += exec[++i];
                        continue;
                    }
                    error = "A field code inside a quoted argument of the Exec line.";
                    return false;
                }
                arg += q;
            }
            if (i + 1 < exec.size() && exec[i + 1] != ' ' && exec[i + 1] != '\t') {
                error = "A quoted argument of the Exec line goes on after its closing quote.";
                return false;
            }
        } else if (c == '%') {
            // A percent sign at the very end gives code 0, which falls through to the unknown
            // field code error.
            const char code = i + 1 < exec.size() ? exec[++i] : 0;
            // The program itself never comes from the file or the entry.
            if (argv.empty() && std::string("fuFUick").find(code) != std::string::npos) {
                error = "The Exec line's program is a field code.";
                return false;
            }
            switch (code) {
            case '%':
                arg += '%';
                inArg = true;
                break;
            case 'f':
            case 'u':
                // The path joins the text around it: "--file=%f" becomes "--file=/home/a.txt". The
                // URL codes get the same plain path.
                arg += path;
                inArg = true;
                fileGiven = true;
                break;
            case 'F':
            case 'U':
                if (!wholeArg(i + 1)) {
                    error = std::string("The field code %") + code + " is not an argument of its own.";
                    return false;
                }
                // These codes stand for a list of files, here always of one, and a list cannot be
                // glued to other text.
                argv.push_back(path);
                fileGiven = true;
                break;
            case 'i':
                if (!wholeArg(i + 1)) {
                    error = "The field code %i is not an argument of its own.";
                    return false;
                }
                // The code turns into two arguments, or into none when the entry has no icon.
                if (!app.Icon.empty()) {
                    argv.push_back("--icon");
                    argv.push_back(app.Icon);
                }
                break;
            case 'c':
                arg += app.Name;
                inArg = true;
                break;
            case 'k':
                arg += app.File.string();
                inArg = true;
                break;
            case 'd': case 'D': case 'n': case 'N': case 'v': case 'm':
                break; // deprecated: dropped
            default:
                error = "An unknown field code in the Exec line.";
                return false;
            }
        } else if (reserved.find(c) != std::string::npos) {
            error = std::string("An unquoted \"") + c + "\" in the Exec line.";
            return false;
        } else {
            arg += c;
            inArg = true;
        }
    }
    // The last argument has no blank after it to end it.
    finish();
    if (argv.empty()) {
        error = "The Exec line names no program.";
        return false;
    }
    // An Exec line without a file code would start the program with nothing to open, so the path
    // is added as the last argument.
    if (!fileGiven)
        argv.push_back(path);
    return true;
}

// True means that the program was started, not that it opened the file. On false, error holds the
// reason.
bool Launch(const TDesktopApp& app, const std::string& file, std::string& error)
{
    std::vector<std::string> argv;
    if (!ExpandExec(app, file, argv, error))
        return false;
    QString program = QString::fromStdString(argv[0]);
    // A bare name is searched for in PATH. The check that follows covers both a failed search and
    // an absolute path that is missing or not executable.
    if (!isAbsolute(argv[0]))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
        error = "The program \"" + argv[0] + "\" was not found.";
        return false;
    }
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i)
        args << QString::fromStdString(argv[i]);
    // The arguments go over as a list, so no shell splits or expands them. The program outlives
    // this process, and an empty Path leaves it in the current folder.
    if (!QProcess::startDetached(program, args, QString::fromStdString(app.Path))) {
        error = "\"" + argv[0] + "\" could not be started.";
        return false;
    }
    return true;
}

} // namespace DesktopApps
