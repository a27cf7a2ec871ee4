/*
 * Makes the program a default image viewer for the current user through three files: a desktop
 * entry, a MIME package and mimeapps.list, all in the user's XDG folders. Reading and writing both
 * turn an extension into a MIME type first and then look at or set that type's default. Several
 * extensions can share one type, so the writer works on types, and a ticked extension wins over an
 * unticked one of the same type.
 */
#include "shell/FileAssociations.h"

#include "platform/filestreams/SafeWrite.h"
#include "platform/classlib/SysUtils.h"
#include "platform/shell/DesktopApps.h"
#include "platform/shell/XdgFolders.h"

#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace FileAssociations {

namespace {

fs::path desktopFile() { return XdgDataHome() / "applications" / DesktopFileName; }
fs::path mimePackage() { return XdgDataHome() / "mime" / "packages" / "lorvantica.xml"; }
fs::path mimeAppsList() { return XdgConfigHome() / "mimeapps.list"; }

std::string ownMimeType(const std::string& ext) { return "image/x-lorvantica-" + LowerCase(ext); }

void writeText(const fs::path& file, const std::string& text)
{
    // The error code only keeps create_directories from throwing; a folder that exists already is
    // no error.
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    SafeWriteFile(file, [&](const fs::path& temp) {
        std::ofstream out(temp, std::ios::binary);
        out << text;
        // Flushed inside the callback, so an error the stream's buffer would hide until closing
        // still throws here.
        if (!out.flush())
            throw EWriteError("Cannot write \"" + file.string() + "\".");
    });
}

std::string xmlEscape(const std::string& s)
{
    std::string r;
    for (char c : s)
        r += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
    return r;
}

std::string desktopQuote(const std::string& s)
{
    // A literal % is written %% (a lone one would start a field code). Only a path with reserved
    // characters is quoted: simple openers take the first word of the line as the program, quotes
    // and all. Inside quotes ", `, $ and \ are escaped, and \ is doubled once more by the desktop
    // file's string escaping.
    const bool quote = s.empty() || s.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string r = quote ? "\"" : "";
    // The path /opt/my $app/qn comes out in quotes with two backslashes before the $. A backslash
    // becomes four, three added here plus itself. /opt/50%/qn only gets its % doubled and stays
    // unquoted.
    for (char c : s) {
        if (quote && (c == '"' || c == '`' || c == '$'))
            r += "\\\\";
        else if (c == '\\')
            r += "\\\\\\";
        else if (c == '%')
            r += '%';
        r += c;
    }
    return quote ? r + "\"" : r;
}

} // namespace

// A line " .jpg " gives jpg, while "tar.gz" is dropped for its inner dot. Duplicates are compared
// by exact spelling, so JPG and jpg both stay; only the sorting ignores case.
std::vector<std::string> ReadExtensionList(const std::string& programFolder)
{
    std::vector<std::string> r;
    std::ifstream in(fs::path(programFolder) / "Extensions.inf");
    std::string l;
    while (std::getline(in, l)) {
        l = Trim(l);
        if (!l.empty() && l[0] == '.')
            l.erase(0, 1);
        // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can
        // be.
        bool clean = !l.empty() && std::all_of(l.begin(), l.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
        if (clean && std::find(r.begin(), r.end(), l) == r.end())
            r.push_back(l);
    }
    std::sort(r.begin(), r.end(), [](const std::string& a, const std::string& b) { return LowerCase(a) < LowerCase(b); });
    return r;
}

// Asks by a made-up name such as x.jpg, so no file has to exist. The database answers an unknown
// extension with its default type, which is replaced by a type built from the extension.
std::string MimeTypeFor(const std::string& extension)
{
    static QMimeDatabase db;
    QMimeType t = db.mimeTypeForFile(QString::fromStdString("x." + LowerCase(extension)), QMimeDatabase::MatchExtension);
    if (!t.isValid() || t.isDefault())
        return ownMimeType(extension);
    return t.name().toStdString();
}

std::map<std::string, bool> ReadTicks(const std::vector<std::string>& extensions)
{
    std::map<std::string, bool> ticks;
    std::error_code ec;
    bool registered = fs::exists(desktopFile(), ec);
    DesktopApps::TMimeAppsList apps;
    apps.Load(mimeAppsList());
    for (const auto& e : extensions) {
        std::string current = apps.Get(MimeTypeFor(e));
        // Only the front of the value counts: the desktop entry named second, after another
        // program, leaves the tick off.
        ticks[e] = !registered || current.rfind(DesktopFileName, 0) == 0;
    }
    return ticks;
}

void WriteAssociations(const std::vector<std::string>& ticked, const std::vector<std::string>& unticked,
                       const std::string& executable)
{
    std::vector<std::string> types, own;
    for (const auto& e : ticked) {
        std::string t = MimeTypeFor(e);
        // With jpg and jpeg both ticked, image/jpeg is listed once.
        if (std::find(types.begin(), types.end(), t) == types.end())
            types.push_back(t);
        // Compared by name, because once the package is installed the database itself returns this
        // type, and the package is written whole each time.
        if (t == ownMimeType(e))
            own.push_back(e);
    }
    std::string mimeList;
    for (const auto& t : types)
        mimeList += t + ";";
    writeText(desktopFile(), "[Desktop Entry]\nType=Application\nName=Lorvantica QN\n"
                             "Comment=View, organise and edit images\nExec=" + desktopQuote(executable) +
                                 " %f\nTerminal=false\nCategories=Graphics;Viewer;\nMimeType=" + mimeList + "\n");
    if (!own.empty()) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
        for (const auto& e : own)
            xml += "  <mime-type type=\"" + xmlEscape(ownMimeType(e)) + "\">\n    <comment>" + xmlEscape(UpperCase(e)) +
                   " image</comment>\n    <glob pattern=\"*." + xmlEscape(LowerCase(e)) + "\"/>\n  </mime-type>\n";
        xml += "</mime-info>\n";
        writeText(mimePackage(), xml);
        QString update = QStandardPaths::findExecutable("update-mime-database");
        // execute waits for the tool to end; without the tool on the path the step is skipped.
        if (!update.isEmpty())
            QProcess::execute(update, {QString::fromStdString((XdgDataHome() / "mime").string())});
    }
    DesktopApps::TMimeAppsList apps;
    apps.Load(mimeAppsList());
    for (const auto& t : types)
        apps.Set(t, std::string(DesktopFileName) + ";");
    // The desktop entry no longer offers these types: mimeapps.list must not name it for them either.
    for (const auto& e : unticked) {
        const std::string t = MimeTypeFor(e);
        // With jpg ticked and jpeg unticked, image/jpeg is in types and keeps its default.
        if (std::find(types.begin(), types.end(), t) == types.end())
            apps.RemoveFromList(t, DesktopFileName);
    }
    writeText(mimeAppsList(), apps.Text());
}

} // namespace FileAssociations
