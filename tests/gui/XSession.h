// The real program in a real X server: a private Xvfb, the built `lorvantica` in a home folder of
// its own, keys and clicks sent with xdotool as a user's would arrive, screenshots for looking at.
#pragma once

#include <QImage>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gui {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// A child process started with an argument list; what it prints goes to a file.
class TChild {
public:
    TChild() = default;
    TChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::filesystem::path& output, int keepFd = -1);
    TChild(TChild&& o) noexcept;
    TChild& operator=(TChild&& o) noexcept;
    TChild(const TChild&) = delete;
    ~TChild();
    bool Running();
    // The exit code (128 + signal for a signalled end), or nothing when it is still running.
    std::optional<int> Wait(Duration limit);
    void Kill();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> code_;
};

// One Xvfb of its own (the display number the server picks), the program's home folder with
// settings that skip the first-run dialog, and the program itself once started.
class TXSession {
public:
    TXSession();
    ~TXSession();
    TXSession(const TXSession&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }      // free for the test's files
    const std::filesystem::path& Home() const { return home_; }    // LORVANTICA_HOME
    std::filesystem::path SettingsFile() const;
    std::string DisplayName() const { return ":" + std::to_string(display_); }

    // Starts the program with these arguments (file names); extra "NAME=value" entries join its
    // environment.
    void Start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {});
    // A second program on the same display and home folder, as a user starting it again would.
    TChild StartAnother(const std::vector<std::string>& args = {});

    // The id of a visible window whose title matches the regular expression, once there is one.
    std::string WaitWindow(const std::string& titleRegex, Duration limit = 30s);
    // True when no visible window matches the title any more within the limit.
    bool WaitGone(const std::string& titleRegex, Duration limit = 15s);
    std::vector<std::string> Windows(const std::string& titleRegex);
    std::string Title(const std::string& window);
    // Waits until the window holds the keyboard focus: keys sent before would go elsewhere.
    void WaitFocus(const std::string& window, Duration limit = 15s);
    // Gives the window the focus, as a window manager does with a window the user starts.
    void Activate(const std::string& window);
    std::string FocusedTitle();

    // Keys as xdotool names them ("ctrl+s", "Escape", "KP_Add"), to the focused window.
    void Key(const std::string& keys);
    void Type(const std::string& text);
    // Opens a menu with keys ("alt+o") or a click on the menu bar and waits for its popup: keys
    // sent before it is on the screen would reach the window under it.
    void OpenMenu(const std::string& keys);
    void OpenMenu(const std::string& window, int x, int y);
    // A click at a position inside the window (button 1 left, 3 right).
    void Click(const std::string& window, int x, int y, int button = 1);
    void MoveMouse(const std::string& window, int x, int y);
    // The window's position on the screen and its size.
    struct TGeometry { int x = 0, y = 0, w = 0, h = 0; };
    TGeometry Geometry(const std::string& window);

    // Asks the window to close, as a window manager's close button does.
    void Close(const std::string& window);
    // Waits for the program to end; its exit code.
    std::optional<int> WaitExit(Duration limit = 30s);
    // What the program printed (sanitizer reports end up here).
    std::string Output() const;

    // The whole screen as a PNG file: into QN_SCREENSHOT_DIR when set (for looking at), else
    // into the session's folder. Returns the path.
    std::filesystem::path Screenshot(const std::string& name);
    // The screen as it is now.
    QImage Grab();
    // The screen once two grabs a moment apart agree: no window is still being painted, moved
    // or resized.
    QImage GrabSettled(Duration limit = 10s);

    // Waits until the condition holds; false when the limit passed first.
    template <class F> bool WaitFor(F&& condition, Duration limit = 15s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pause(50ms);
        }
        return true;
    }
    static void pause(Duration d);

    // The settings file read as sections of keys; missing file: empty.
    std::map<std::string, std::map<std::string, std::string>> Settings() const;
    void WriteSettings(const std::string& text);

private:
    std::string xdotool(const std::vector<std::string>& args, bool mustSucceed = true);
    std::vector<std::string> environment(const std::vector<std::string>& extra) const;

    std::filesystem::path dir_, home_;
    int display_ = -1;
    TChild server_, program_;
    int started_ = 0;
};

// The path of the program under test.
std::string ProgramPath();

// A small 24-bit BMP picture with a gradient shifted by shade; gives the path.
std::string Picture(const std::filesystem::path& path, int w, int h, uint8_t shade = 0);

} // namespace gui
