/*
 * Sets the desktop wallpaper and its placement by running the desktop's own tools, with one
 * backend class for each family of desktops. The factory picks the backend from
 * XDG_CURRENT_DESKTOP, and TWallPaper passes its calls on to it. The backend base class holds the
 * picture path and the two placement values as text, turns them into one mode and hands path and
 * mode to the subclass. The stored values are loaded before their first use. A failed attempt
 * leaves its reason in a shared error text, which the caller reads afterwards.
 */
#include "platform/shell/Wallpaper.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <cstdlib>
#include <cstring>
#include <map>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Keeps the three values and hands the picture to the desktop in its own terms.
class TDesktopBackend : public TWallpaperBackend {
public:
    explicit TDesktopBackend(std::string desktop) : desktop_(std::move(desktop)) {}

    std::string ReadValue(const std::string& name) override
    {
        // Loading waits for the first use because load() is virtual: called from the base
        // constructor, it would not reach the subclass.
        loadOnce();
        auto it = values_.find(name);
        return it == values_.end() ? std::string() : it->second;
    }
    void WriteValue(const std::string& name, const std::string& value) override
    {
        // Loads first even though it only writes; otherwise a later load would overwrite the new
        // value with the desktop's old one.
        loadOnce();
        values_[name] = value;
    }
    bool SetDeskWallpaper(const std::string& path) override
    {
        loadOnce();
        // The path is kept even when applying it fails, so a later change of placement tries the
        // same picture again.
        values_["Wallpaper"] = path;
        error_.clear();
        if (path.empty()) {
            error_ = "No wallpaper picture is set.";
            return false;
        }
        // Tiling wins over stretching: with TileWallpaper "1" and WallpaperStyle "2" the mode is
        // Tiled. A value that is missing or different counts as off, which leaves Centred.
        const TMode mode = values_["TileWallpaper"] == "1"    ? TMode::Tiled
                           : values_["WallpaperStyle"] == "2" ? TMode::Stretched
                                                              : TMode::Centred;
        return apply(path, mode);
    }
    std::string ErrorText() override { return error_; }

protected:
    enum class TMode { Centred, Tiled, Stretched };
    std::string desktop_, error_;
    std::map<std::string, std::string> values_;

    // Called with a non-empty path and an empty error_. An override that returns false leaves the
    // reason in error_; a failed run() has already written it.
    virtual bool apply(const std::string& path, TMode mode) = 0;
    // Reads the desktop's current values, where it can.
    virtual void load() {}

    // Runs one of the desktop's tools with an argument list; a failure names the desktop and the tool.
    bool run(const QString& program, const QStringList& args, QString* out = nullptr)
    {
        // Looked up first so that a missing tool gets its own message, apart from a tool that ran
        // and failed.
        const QString found = QStandardPaths::findExecutable(program);
        if (found.isEmpty()) {
            error_ = "The wallpaper cannot be set on " + desktop_ + ": \"" + program.toStdString() + "\" was not found.";
            return false;
        }
        QProcess p;
        p.start(found, args);
        // Blocks the caller for up to five seconds. A tool that does not start, hangs, crashes or
        // exits with a code other than 0 counts as failed; the kill matters only for one still
        // running, and the short wait after it lets the process end before p is destroyed.
        if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            p.kill();
            p.waitForFinished(1000);
            error_ = desktop_ + " did not take the wallpaper: \"" + program.toStdString() + "\" failed.";
            return false;
        }
        // Filled only on success; after a failure the caller's string is unchanged.
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput());
        return true;
    }

private:
    bool loaded_ = false;
    void loadOnce()
    {
        if (!loaded_) {
            // Set before load() runs, so a load that fails is not tried again at each access.
            loaded_ = true;
            load();
        }
    }
};

// GNOME, MATE and Cinnamon: a gsettings schema with the picture and its placement.
class TGSettingsBackend : public TDesktopBackend {
public:
    TGSettingsBackend(std::string desktop, const char* schema, const char* pictureKey, bool uri, bool dark)
        : TDesktopBackend(std::move(desktop)), schema_(schema), pictureKey_(pictureKey), uri_(uri), dark_(dark)
    {
    }

protected:
    bool apply(const std::string& path, TMode mode) override
    {
        const QString picture = uri_ ? QUrl::fromLocalFile(qs(path)).toString(QUrl::FullyEncoded) : qs(path);
        const char* options = mode == TMode::Tiled ? "wallpaper" : mode == TMode::Stretched ? "stretched" : "centered";
        // The placement goes first, so the new picture does not appear for a moment in the old
        // placement. If the second call fails, the new placement stays set.
        if (!run("gsettings", {"set", schema_, "picture-options", options}) ||
            !run("gsettings", {"set", schema_, pictureKey_, picture}))
            return false;
        if (dark_)
            run("gsettings", {"set", schema_, "picture-uri-dark", picture}); // older desktops lack this key
        // The optional dark key may have failed and left a message, although the wallpaper itself
        // was set.
        error_.clear();
        return true;
    }
    void load() override
    {
        if (QStandardPaths::findExecutable("gsettings").isEmpty())
            return;
        QString picture, options;
        if (run("gsettings", {"get", schema_, pictureKey_}, &picture)) {
            picture = unquote(picture.trimmed());
            // A URL that is not a local file gives an empty path here, which reads as no picture.
            values_["Wallpaper"] = (uri_ ? QUrl(picture).toLocalFile() : picture).toStdString();
        }
        if (run("gsettings", {"get", schema_, "picture-options"}, &options)) {
            options = unquote(options.trimmed());
            // Only two placements are told apart; another one, such as "zoom", gives "0" for both
            // values and so reads as centred.
            values_["TileWallpaper"] = options == "wallpaper" ? "1" : "0";
            values_["WallpaperStyle"] = options == "stretched" ? "2" : "0";
        }
        // A failed read only leaves values missing; its message must not show up as the error of a
        // later request.
        error_.clear();
    }

private:
    QString schema_, pictureKey_;
    bool uri_, dark_;

    // gsettings prints strings in single quotes.
    static QString unquote(QString s)
    {
        // The size check keeps a lone quote character from being taken for both the opening and
        // the closing one.
        if (s.size() >= 2 && s.startsWith('\'') && s.endsWith('\''))
            s = s.mid(1, s.size() - 2);
        return s;
    }
};

// KDE Plasma: its tool sets the picture on every desktop of the shell. Versions without a fill-mode
// option get the mode through the shell's scripting interface.
class TPlasmaBackend : public TDesktopBackend {
public:
    // The bus serves only the scripting call. There is no load() here, so the values start empty
    // and a placement change before the first picture fails for want of a path.
    explicit TPlasmaBackend(QDBusConnection bus) : TDesktopBackend("KDE Plasma"), bus_(std::move(bus)) {}

protected:
    bool apply(const std::string& path, TMode mode) override
    {
        const char* tool = "plasma-apply-wallpaperimage";
        QString help;
        // The help text shows whether the tool knows the fill-mode option; this also ends the
        // attempt early when the tool is missing.
        if (!run(tool, {"--help"}, &help))
            return false;
        if (help.contains("--fill-mode")) {
            const char* fill = mode == TMode::Tiled ? "tile" : mode == TMode::Stretched ? "stretch" : "pad";
            return run(tool, {"--fill-mode", fill, qs(path)});
        }
        if (!run(tool, {qs(path)}))
            return false;
        // The image wallpaper's FillMode: 0 stretch, 3 tile, 6 pad (centred, unscaled).
        const int fill = mode == TMode::Tiled ? 3 : mode == TMode::Stretched ? 0 : 6;
        QDBusMessage m = QDBusMessage::createMethodCall("org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell",
                                                        "evaluateScript");
        // %1 becomes the fill number, so tiling writes 3 for each desktop the shell lists.
        m << QString("var all = desktops();"
                     "for (var i = 0; i < all.length; ++i) {"
                     " var d = all[i]; d.wallpaperPlugin = 'org.kde.image';"
                     " d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];"
                     " d.writeConfig('FillMode', %1); }")
                 .arg(fill);
        // Waits up to three seconds. The picture is already set by now, so false here means that
        // only the placement is missing.
        if (bus_.call(m, QDBus::Block, 3000).type() != QDBusMessage::ReplyMessage) {
            error_ = "KDE Plasma took the picture but not its placement (the shell did not answer).";
            return false;
        }
        return true;
    }

private:
    QDBusConnection bus_;
};

// Xfce: one picture and style per monitor and workspace, all of them set.
class TXfceBackend : public TDesktopBackend {
public:
    TXfceBackend() : TDesktopBackend("Xfce") {}

protected:
    bool apply(const std::string& path, TMode mode) override
    {
        const char* tool = "xfconf-query";
        QString list;
        // The property list shows which backdrops exist; their paths differ with monitor and
        // workspace names.
        if (!run(tool, {"-c", "xfce4-desktop", "-l"}, &list))
            return false;
        const QString style = QString::number(mode == TMode::Tiled ? 2 : mode == TMode::Stretched ? 3 : 1);
        int monitors = 0;
        for (const QString& line : list.split('\n')) {
            const QString property = line.trimmed();
            if (!property.startsWith("/backdrop/") || !property.endsWith("/last-image"))
                continue;
            // Cuts off only the last name and keeps the slash: ".../workspace0/last-image" becomes
            // ".../workspace0/image-style".
            const QString stylePath = property.left(property.size() - int(strlen("last-image"))) + "image-style";
            // The style property may not exist yet, so -n creates it, which needs the type given
            // with -t. The first failure stops the loop, and backdrops already handled keep the
            // new picture.
            if (!run(tool, {"-c", "xfce4-desktop", "-p", stylePath, "-n", "-t", "int", "-s", style}) ||
                !run(tool, {"-c", "xfce4-desktop", "-p", property, "-n", "-t", "string", "-s", qs(path)}))
                return false;
            ++monitors;
        }
        if (monitors == 0) {
            error_ = "Xfce lists no monitor with a wallpaper (no backdrop in xfce4-desktop): is xfdesktop running?";
            return false;
        }
        return true;
    }
};

// LXQt (pcmanfm-qt) and LXDE (pcmanfm): the file manager draws the desktop.
class TPcmanfmBackend : public TDesktopBackend {
public:
    TPcmanfmBackend(std::string desktop, const char* program) : TDesktopBackend(std::move(desktop)), program_(program) {}

protected:
    bool apply(const std::string& path, TMode mode) override
    {
        const char* fill = mode == TMode::Tiled ? "tile" : mode == TMode::Stretched ? "stretch" : "center";
        // Path and option form one argument, so spaces or a leading "-" in the path cannot split
        // it or make it read as another option.
        return run(program_, {"--set-wallpaper=" + qs(path), QString("--wallpaper-mode=") + fill});
    }

private:
    QString program_;
};

// A desktop this program cannot set the wallpaper of: the values are kept, nothing is set.
class TNoDesktopBackend : public TDesktopBackend {
public:
    explicit TNoDesktopBackend(std::string desktop) : TDesktopBackend(std::move(desktop)) {}

protected:
    bool apply(const std::string&, TMode) override
    {
        error_ = desktop_.empty() ? "The wallpaper cannot be set: no desktop is named (XDG_CURRENT_DESKTOP is not set)."
                                  : "The wallpaper cannot be set on the desktop \"" + desktop_ +
                                        "\": it offers no wallpaper setting this program knows.";
        return false;
    }
};

} // namespace

std::unique_ptr<TWallpaperBackend> MakeDesktopWallpaperBackend()
{
    return MakeDesktopWallpaperBackend(QDBusConnection::sessionBus());
}

// Never returns null: an unset variable or a list without a known name gives the backend that only
// reports an error.
std::unique_ptr<TWallpaperBackend> MakeDesktopWallpaperBackend(const QDBusConnection& sessionBus)
{
    const char* variable = std::getenv("XDG_CURRENT_DESKTOP");
    const QString current = variable ? QString::fromUtf8(variable) : QString();
    // The list names the desktop first and what it is based on after it ("ubuntu:GNOME").
    for (const QString& name : current.split(':', Qt::SkipEmptyParts)) {
        // Names are compared in lower case and the first known one wins: in "ubuntu:GNOME",
        // "ubuntu" matches nothing and "gnome" decides.
        const QString d = name.toLower();
        if (d == "gnome" || d == "gnome-classic" || d == "gnome-flashback" || d == "unity" || d == "budgie")
            return std::make_unique<TGSettingsBackend>("GNOME", "org.gnome.desktop.background", "picture-uri", true, true);
        // This schema takes a plain path, not a URL, and no dark variant is written.
        if (d == "mate")
            return std::make_unique<TGSettingsBackend>("MATE", "org.mate.background", "picture-filename", false, false);
        if (d == "x-cinnamon" || d == "cinnamon")
            return std::make_unique<TGSettingsBackend>("Cinnamon", "org.cinnamon.desktop.background", "picture-uri", true,
                                                       false);
        if (d == "kde")
            return std::make_unique<TPlasmaBackend>(sessionBus);
        if (d == "xfce")
            return std::make_unique<TXfceBackend>();
        if (d == "lxqt")
            return std::make_unique<TPcmanfmBackend>("LXQt", "pcmanfm-qt");
        if (d == "lxde")
            return std::make_unique<TPcmanfmBackend>("LXDE", "pcmanfm");
    }
    return std::make_unique<TNoDesktopBackend>(current.toStdString());
}

// A null backend means the desktop's own, so backend_ can be used everywhere below without a
// check.
TWallPaper::TWallPaper(std::unique_ptr<TWallpaperBackend> backend)
    : backend_(backend ? std::move(backend) : MakeDesktopWallpaperBackend())
{
}

void TWallPaper::SetBackend(std::unique_ptr<TWallpaperBackend> backend)
{
    // The old backend goes with its stored values and error text; nothing is carried over to the
    // new one.
    backend_ = backend ? std::move(backend) : MakeDesktopWallpaperBackend();
}

std::string TWallPaper::Wallpaper() { return backend_->ReadValue("Wallpaper"); }

bool TWallPaper::Tile()
{
    char* end = nullptr;
    // Kept in a local because end points into its text. The whole value must be a number other
    // than zero: "1" is true, "0", "1x" and an empty value are false.
    const std::string v = backend_->ReadValue("TileWallpaper");
    const long n = std::strtol(v.c_str(), &end, 10);
    return !v.empty() && *end == 0 && n != 0;
}

bool TWallPaper::Stretch() { return backend_->ReadValue("WallpaperStyle") == "2"; }

// The length counts bytes, not characters, and one of exactly kMaxPath is still accepted. A
// refused path does not reach the backend, so the stored picture stays.
bool TWallPaper::SetWallpaper(const std::string& path)
{
    // The system copies the path into a fixed buffer; a longer one is refused, never cut.
    if (path.size() > kMaxPath)
        return false;
    return backend_->SetDeskWallpaper(path);
}

std::string TWallPaper::ErrorText() { return backend_->ErrorText(); }

bool TWallPaper::SetTile(bool tile)
{
    // Written before the picture is set again, because the backend works out the mode from its
    // stored values at that moment. The value stays stored even when setting the picture fails.
    backend_->WriteValue("TileWallpaper", tile ? "1" : "0");
    return SetWallpaper(Wallpaper());
}

bool TWallPaper::SetStretch(bool stretch)
{
    // In the backends here this shows only while tiling is off, since tiling takes precedence.
    backend_->WriteValue("WallpaperStyle", stretch ? "2" : "0");
    return SetWallpaper(Wallpaper());
}

TWallPaper& WallPaper()
{
    // Built at the first call, which is when the environment is read and the desktop's backend
    // chosen.
    static TWallPaper instance;
    return instance;
}
