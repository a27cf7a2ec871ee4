/*
 * Runs a GUI program on a private X display and reads back what it shows and writes. Constructing
 * a session makes a temporary folder, writes settings and starts Xvfb, whose display number then
 * enters the environment of later children. The program is a long-lived child, while xdotool and
 * import run as short commands. As all of them work from outside, waiting means polling window
 * lists, focus or pixels. Destruction records a failed test's state, then kills both processes and
 * deletes the folder.
 */
#include "XSession.h"

#include "platform/classlib/Graphics.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace gui {

namespace fs = std::filesystem;

std::string ProgramPath() { return QN_PROGRAM; }

// Byte x of row y is x + y + shade modulo 256, with three bytes to a pixel. At 200 x 150 and shade
// 0 the last byte is 599 + 149 = 748, stored as 236.
std::string Picture(const std::filesystem::path& path, int w, int h, uint8_t shade)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x)
            b.ScanLine(y)[x] = uint8_t(x + y + shade);
    b.SaveToFile(path.string());
    return path.string();
}

void TXSession::pause(Duration d) { std::this_thread::sleep_for(d); }

namespace {

// The result points into the strings of v, so v has to outlive it and stay unchanged. The closing
// null pointer is how posix_spawnp finds the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& v)
{
    std::vector<char*> p;
    for (auto& s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Folds a waitpid status into one number as a shell does: exit(3) gives 3, an end by SIGKILL (9)
// gives 128 + 9 = 137.
int decode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a short command to its end and gives its output; a command that hangs is killed.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* out,
        Duration limit = std::chrono::seconds(20))
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> a = args, e = env;
    auto argv = pointers(a), envp = pointers(e);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before reading: while it is open, read cannot report the
    // end of the output and the loop would last until the limit.
    close(fds[1]);
    if (failed) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(failed));
    }
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // Worked out anew for each read, so the limit covers the whole command: one that keeps
        // printing is killed too.
        const auto left = std::chrono::duration_cast<Duration>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out)
        *out = std::move(text);
    return decode(status);
}

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::vector<std::string> lines(const std::string& s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            v.push_back(line);
    return v;
}

} // namespace

TChild::TChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const fs::path& output, int keepFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these out in order: descriptor 1 has to be open on the file before 2 can
    // become a copy of it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (keepFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    // A group of its own: a kill reaches whatever the child started too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's pid, which is why Kill can signal -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> a = args, e = env;
    auto argv = pointers(a), envp = pointers(e);
    const int failed = posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (failed) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(failed));
    }
}

// One object owns a pid: with pid_ at -1 the source counts as not running and its destructor kills
// nothing.
TChild::TChild(TChild&& o) noexcept : pid_(o.pid_), code_(o.code_) { o.pid_ = -1; }

TChild& TChild::operator=(TChild&& o) noexcept
{
    // The child held so far is killed first, as nothing could stop or reap it once its pid is
    // overwritten.
    if (this != &o) {
        Kill();
        pid_ = o.pid_;
        code_ = o.code_;
        o.pid_ = -1;
    }
    return *this;
}

TChild::~TChild() { Kill(); }

// Also reaps: the first call after the child's end stores its code. From then on the pid is
// neither waited for nor signalled, as the system may give it to another process.
bool TChild::Running()
{
    if (pid_ < 0 || code_)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = decode(status);
        return false;
    }
    return true;
}

// Running is asked before the clock, so a child that has already ended gives its code even with a
// limit of 0. An object that never had a child gives nullopt at once.
std::optional<int> TChild::Wait(Duration limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Running()) {
        if (std::chrono::steady_clock::now() > end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return code_;
}

void TChild::Kill()
{
    if (Running()) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        code_ = decode(status);
    }
}

TXSession::TXSession()
{
    std::string base = (fs::temp_directory_path() / "qn-x-XXXXXX").string();
    if (!mkdtemp(base.data()))
        throw std::runtime_error("no temporary folder");
    dir_ = base;
    home_ = dir_ / "home";
    fs::create_directories(home_);
    fs::create_directories(dir_ / "user");
    // An empty App/Last: the program has run before, so no first-run dialog covers the window.
    WriteSettings("[App]\nLast=\n");

    // The server says which display it took once it is ready for clients.
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // Descriptor 3 is the pipe's write end, passed as keepFd. -noreset keeps the server from
    // resetting whenever its last client leaves, as short xdotool runs do. display_ is still -1,
    // so environment() sets no DISPLAY yet.
    server_ = TChild({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                      "-noreset"},
                     environment({}), dir_ / "xvfb.log", fds[1]);
    // With this copy closed, a server that dies early shows as end of file and stops the loop at
    // once instead of after 30 seconds.
    close(fds[1]);
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > end || poll(&p, 1, 1000) < 0)
            break;
        char c;
        if (p.revents && read(fds[0], &c, 1) == 1)
            number += c;
        else if (p.revents)
            break;
    }
    close(fds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    display_ = std::stoi(number);
}

TXSession::~TXSession()
{
    // This has to come while the server still runs and the folder exists. The picture outlives the
    // session only when QN_SCREENSHOT_DIR is set; errors are swallowed because an exception
    // leaving a destructor would end the test run.
    if (::testing::Test::HasFailure()) {
        try {
            Screenshot("failure");
        } catch (...) {
        }
        std::string out = Output();
        if (out.size() > 4000)
            out = out.substr(out.size() - 4000);
        std::fprintf(stderr, "--- the program printed:\n%s\n", out.c_str());
    }
    program_.Kill();
    server_.Kill();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

fs::path TXSession::SettingsFile() const { return home_ / "QUENDRIX" / "LorvanticaQN.ini"; }

// Starts from the test process's own variables; the map keeps one value per name and the last
// assignment wins. So extra can replace the session's values or bring back an erased name. Only
// the first "=" splits: "A=b=c" gives A the value "b=c".
std::vector<std::string> TXSession::environment(const std::vector<std::string>& extra) const
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        const auto eq = s.find('=');
        if (eq != std::string::npos)
            vars[s.substr(0, eq)] = s.substr(eq + 1);
    }
    vars["QT_QPA_PLATFORM"] = "xcb";
    if (display_ >= 0)
        vars["DISPLAY"] = DisplayName();
    vars["LORVANTICA_HOME"] = home_.string();
    vars["HOME"] = (dir_ / "user").string();
    // No session bus: nothing may start one on the test's display.
    vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "no-bus").string();
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XAUTHORITY"})
        vars.erase(v);
    for (const auto& s : extra) {
        const auto eq = s.find('=');
        vars[s.substr(0, eq)] = eq == std::string::npos ? "" : s.substr(eq + 1);
    }
    std::vector<std::string> env;
    for (const auto& [k, v] : vars)
        env.push_back(k + "=" + v);
    return env;
}

// A second call starts the new program before the move assignment kills the old one. Both append
// to program.log, so Output() holds the text of both.
void TXSession::Start(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    std::vector<std::string> all{ProgramPath()};
    all.insert(all.end(), args.begin(), args.end());
    program_ = TChild(all, environment(env), dir_ / "program.log");
}

TChild TXSession::StartAnother(const std::vector<std::string>& args)
{
    std::vector<std::string> all{ProgramPath()};
    all.insert(all.end(), args.begin(), args.end());
    return TChild(all, environment({}), dir_ / ("program" + std::to_string(++started_) + ".log"));
}

// args needs at least one entry, which names the command in the error text. mustSucceed is false
// where failure is an ordinary answer, such as a search that finds no window.
std::string TXSession::xdotool(const std::vector<std::string>& args, bool mustSucceed)
{
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    std::string out;
    const int code = run(all, environment({}), &out);
    if (code != 0 && mustSucceed)
        throw std::runtime_error("xdotool " + args.front() + " failed (" + std::to_string(code) + ")");
    return out;
}

std::vector<std::string> TXSession::Windows(const std::string& titleRegex)
{
    return lines(xdotool({"search", "--onlyvisible", "--name", titleRegex}, false));
}

std::string TXSession::WaitWindow(const std::string& titleRegex, Duration limit)
{
    std::vector<std::string> found;
    if (!WaitFor([&] { return !(found = Windows(titleRegex)).empty(); }, limit))
        throw std::runtime_error("no window \"" + titleRegex + "\" came up");
    return found.front();
}

bool TXSession::WaitGone(const std::string& titleRegex, Duration limit)
{
    return WaitFor([&] { return Windows(titleRegex).empty(); }, limit);
}

std::string TXSession::Title(const std::string& window)
{
    return trim(xdotool({"getwindowname", window}, false));
}

// Ids are compared as text, so window has to be in the form xdotool prints. -f asks for the window
// that really holds the focus, not a parent with a WM_CLASS.
void TXSession::WaitFocus(const std::string& window, Duration limit)
{
    if (!WaitFor([&] { return trim(xdotool({"getwindowfocus", "-f"}, false)) == window; }, limit))
        throw std::runtime_error("window \"" + Title(window) + "\" never took the focus");
}

// windowfocus sets the X input focus directly and needs no window manager, which the session does
// not start. Its own failure is ignored because WaitFocus throws if the focus does not arrive.
void TXSession::Activate(const std::string& window)
{
    xdotool({"windowfocus", "--sync", window}, false);
    WaitFocus(window);
}

std::string TXSession::FocusedTitle()
{
    return Title(trim(xdotool({"getwindowfocus", "-f"}, false)));
}

void TXSession::Key(const std::string& keys)
{
    std::vector<std::string> args{"key", "--clearmodifiers", "--delay", "40"};
    std::istringstream in(keys);
    for (std::string k; in >> k;)
        args.push_back(k);
    xdotool(args);
}

// The count is taken before the keys go out: later, a quick popup could already be in it and the
// wait would run to its limit. Any additional window passes for the menu.
void TXSession::OpenMenu(const std::string& keys)
{
    const size_t before = Windows("").size();
    Key(keys);
    if (!WaitFor([&] { return Windows("").size() > before; }))
        throw std::runtime_error("no menu opened with " + keys);
}

void TXSession::OpenMenu(const std::string& window, int x, int y)
{
    const size_t before = Windows("").size();
    Click(window, x, y);
    if (!WaitFor([&] { return Windows("").size() > before; }))
        throw std::runtime_error("no menu opened with a click");
}

void TXSession::Type(const std::string& text) { xdotool({"type", "--delay", "40", text}); }

void TXSession::MoveMouse(const std::string& window, int x, int y)
{
    xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)});
}

// The click names no window and goes to whatever lies under the pointer, so a popup's entry can be
// clicked with coordinates of the window below it.
void TXSession::Click(const std::string& window, int x, int y, int button)
{
    MoveMouse(window, x, y);
    xdotool({"click", std::to_string(button)});
}

TXSession::TGeometry TXSession::Geometry(const std::string& window)
{
    TGeometry g;
    for (const auto& line : lines(xdotool({"getwindowgeometry", "--shell", window}))) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string k = line.substr(0, eq);
        const int v = std::atoi(line.c_str() + eq + 1);
        if (k == "X")
            g.x = v;
        else if (k == "Y")
            g.y = v;
        else if (k == "WIDTH")
            g.w = v;
        else if (k == "HEIGHT")
            g.h = v;
    }
    return g;
}

void TXSession::Close(const std::string& window)
{
    ::Display* d = XOpenDisplay(DisplayName().c_str());
    if (!d)
        throw std::runtime_error("cannot open display " + DisplayName());
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = ::Window(std::stoul(window));
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server sends the event to the client that created the window.
    // It may still be buffered here; XCloseDisplay flushes it.
    XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev);
    XCloseDisplay(d);
}

std::optional<int> TXSession::WaitExit(Duration limit) { return program_.Wait(limit); }

std::string TXSession::Output() const
{
    std::ifstream in(dir_ / "program.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path TXSession::Screenshot(const std::string& name)
{
    const char* shots = std::getenv("QN_SCREENSHOT_DIR");
    const fs::path folder = shots && *shots ? fs::path(shots) : dir_;
    fs::create_directories(folder);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path path =
        folder / ((test ? std::string(test->test_suite_name()) + "." + test->name() + "-" : "") + name + ".png");
    if (run({"import", "-display", DisplayName(), "-window", "root", path.string()}, environment({}), nullptr) != 0)
        throw std::runtime_error("no screenshot");
    return path;
}

QImage TXSession::Grab()
{
    const fs::path path = dir_ / "grab.png";
    if (run({"import", "-display", DisplayName(), "-window", "root", path.string()}, environment({}), nullptr) != 0)
        throw std::runtime_error("no screenshot");
    // One fixed pixel format, because QImage's == finds images of different formats unequal and
    // the PNG's type can vary with the colours on the screen.
    return QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB32);
}

// Each grab is compared with the one just before it, so a screen that changes and then rests is
// accepted. If the limit passes first, the newest grab is returned all the same.
QImage TXSession::GrabSettled(Duration limit)
{
    QImage last = Grab(), now;
    WaitFor(
        [&] {
            pause(100ms);
            now = Grab();
            const bool same = now == last;
            last = now;
            return same;
        },
        limit);
    return last;
}

// Keys ahead of a section header land in the section named "", and a repeated key keeps its last
// value. Blanks around "=" are not trimmed. A header alone already creates its section, so an
// empty one appears in the result too.
std::map<std::string, std::map<std::string, std::string>> TXSession::Settings() const
{
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::ifstream in(SettingsFile());
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
            sections[section = line.substr(1, line.size() - 2)];
        else if (const auto eq = line.find('='); eq != std::string::npos)
            sections[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
    return sections;
}

void TXSession::WriteSettings(const std::string& text)
{
    fs::create_directories(SettingsFile().parent_path());
    std::ofstream(SettingsFile(), std::ios::trunc) << text;
}

} // namespace gui
