#include "platform/shell/Wallpaper.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <cstdlib>
#include <map>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

class TGSettingsBackend : public TWallpaperBackend {
public:
    std::string ReadValue(const std::string& name) override
    {
        load();
        auto it = values_.find(name);
        return it == values_.end() ? std::string() : it->second;
    }
    void WriteValue(const std::string& name, const std::string& value) override
    {
        load();
        values_[name] = value;
    }
    bool SetDeskWallpaper(const std::string& path) override
    {
        load();
        values_["Wallpaper"] = path;
        if (path.empty() || gsettings_.isEmpty())
            return false;
        const QString uri = QUrl::fromLocalFile(qs(path)).toString();
        const char* options = values_["TileWallpaper"] == "1"    ? "wallpaper"
                              : values_["WallpaperStyle"] == "2" ? "stretched"
                                                                 : "centered";
        bool ok = run({"set", kSchema, "picture-options", options});
        ok = run({"set", kSchema, "picture-uri", uri}) && ok;
        run({"set", kSchema, "picture-uri-dark", uri}); // older desktops lack this key
        return ok;
    }

private:
    static constexpr const char* kSchema = "org.gnome.desktop.background";
    bool loaded_ = false;
    QString gsettings_;
    std::map<std::string, std::string> values_;

    bool run(const QStringList& args, QString* out = nullptr)
    {
        QProcess p;
        p.start(gsettings_, args);
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return false;
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return true;
    }
    // gsettings prints strings in single quotes.
    static QString unquote(QString s)
    {
        if (s.size() >= 2 && s.startsWith('\'') && s.endsWith('\''))
            s = s.mid(1, s.size() - 2);
        return s;
    }
    void load()
    {
        if (loaded_)
            return;
        loaded_ = true;
        gsettings_ = QStandardPaths::findExecutable("gsettings");
        if (gsettings_.isEmpty())
            return;
        QString uri, options;
        if (run({"get", kSchema, "picture-uri"}, &uri))
            values_["Wallpaper"] = QUrl(unquote(uri)).toLocalFile().toStdString();
        if (run({"get", kSchema, "picture-options"}, &options)) {
            options = unquote(options);
            values_["TileWallpaper"] = options == "wallpaper" ? "1" : "0";
            values_["WallpaperStyle"] = options == "stretched" ? "2" : "0";
        }
    }
};

} // namespace

std::unique_ptr<TWallpaperBackend> MakeDesktopWallpaperBackend() { return std::make_unique<TGSettingsBackend>(); }

TWallPaper::TWallPaper(std::unique_ptr<TWallpaperBackend> backend)
    : backend_(backend ? std::move(backend) : MakeDesktopWallpaperBackend())
{
}

void TWallPaper::SetBackend(std::unique_ptr<TWallpaperBackend> backend)
{
    backend_ = backend ? std::move(backend) : MakeDesktopWallpaperBackend();
}

std::string TWallPaper::Wallpaper() { return backend_->ReadValue("Wallpaper"); }

bool TWallPaper::Tile()
{
    char* end = nullptr;
    const std::string v = backend_->ReadValue("TileWallpaper");
    const long n = std::strtol(v.c_str(), &end, 10);
    return !v.empty() && *end == 0 && n != 0;
}

bool TWallPaper::Stretch() { return backend_->ReadValue("WallpaperStyle") == "2"; }

bool TWallPaper::SetWallpaper(const std::string& path)
{
    // The system copies the path into a fixed buffer; a longer one is refused, never cut.
    if (path.size() > kMaxPath)
        return false;
    return backend_->SetDeskWallpaper(path);
}

bool TWallPaper::SetTile(bool tile)
{
    backend_->WriteValue("TileWallpaper", tile ? "1" : "0");
    return SetWallpaper(Wallpaper());
}

bool TWallPaper::SetStretch(bool stretch)
{
    backend_->WriteValue("WallpaperStyle", stretch ? "2" : "0");
    return SetWallpaper(Wallpaper());
}

TWallPaper& WallPaper()
{
    static TWallPaper instance;
    return instance;
}
