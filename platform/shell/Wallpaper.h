// The desktop wallpaper setting. The three values ("Wallpaper", "TileWallpaper",
// "WallpaperStyle") are kept by a backend: the setting of the desktop named by
// $XDG_CURRENT_DESKTOP (GNOME, MATE and Cinnamon through gsettings, KDE Plasma, Xfce, LXQt and
// LXDE through their own tools), or a fake in tests.
#pragma once

#include <memory>
#include <string>

class QDBusConnection;

class TWallpaperBackend {
public:
    virtual ~TWallpaperBackend() = default;
    // The value's text, empty when it is missing.
    virtual std::string ReadValue(const std::string& name) = 0;
    virtual void WriteValue(const std::string& name, const std::string& value) = 0;
    // Makes the file the wallpaper with the current tile and style values and stores it as
    // "Wallpaper"; false when the desktop did not take it.
    virtual bool SetDeskWallpaper(const std::string& path) = 0;
    // Why the last SetDeskWallpaper failed, naming the desktop; empty when it did not fail.
    virtual std::string ErrorText() { return ""; }
};

// The setting of the desktop named by $XDG_CURRENT_DESKTOP; a desktop without one takes the values
// but sets nothing, and its ErrorText names the desktop. The session bus reaches KDE Plasma's shell
// (tests give a bus of their own).
std::unique_ptr<TWallpaperBackend> MakeDesktopWallpaperBackend();
std::unique_ptr<TWallpaperBackend> MakeDesktopWallpaperBackend(const QDBusConnection& sessionBus);

class TWallPaper {
public:
    // The handed-over path is at most this long (the system's fixed buffer less its terminator).
    static constexpr size_t kMaxPath = 255;

    explicit TWallPaper(std::unique_ptr<TWallpaperBackend> backend = nullptr);

    std::string Wallpaper();
    bool Tile();
    bool Stretch();
    // False when the path is longer than kMaxPath (nothing is set) or the desktop refused it.
    bool SetWallpaper(const std::string& path);
    // Write the value, then apply the current wallpaper again.
    bool SetTile(bool tile);
    bool SetStretch(bool stretch);

    // Why the last change failed, naming the desktop.
    std::string ErrorText();

    TWallpaperBackend& Backend() { return *backend_; }
    void SetBackend(std::unique_ptr<TWallpaperBackend> backend);

private:
    std::unique_ptr<TWallpaperBackend> backend_;
};

// The one instance the program sets the wallpaper through.
TWallPaper& WallPaper();
