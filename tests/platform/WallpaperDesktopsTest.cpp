/*
 * Puts fake desktop tools on PATH and compares the exact commands the wallpaper backend runs with
 * those expected for each desktop. A Desktop row carries the fake script and its expected calls;
 * WallpaperOn installs the script, and calls() reads and clears its log between steps. Placement
 * travels through two stored values, TileWallpaper and WallpaperStyle, which are written before
 * SetWallpaper so that it picks the mode from them. Further tests cover desktops without a known
 * setting, Xfce without a monitor, and an older Plasma tool, whose placement goes to a fake shell
 * over D-Bus.
 */
#include "platform/shell/Wallpaper.h"

#include "support/FakeDesktop.h"
#include "support/PrivateBus.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <tuple>

namespace fs = std::filesystem;

namespace {

struct Desktop {
    const char* current;      // $XDG_CURRENT_DESKTOP
    // The first line is the tool's file name and the rest is the script; SetUp splits them at the
    // first newline.
    std::string tools;        // shell lines of the fake tools, each recording its arguments
    // Compared whole with the log, so the order of the calls counts as well as their text.
    std::vector<std::string> centred, tiled, stretched; // what the tools were called with
};

// GoogleTest finds this by its name and argument type, and prints the desktop's name for a
// parameter instead of its raw bytes.
void PrintTo(const Desktop& d, std::ostream* os) { *os << d.current; }

// Each fake tool writes "name|arg|arg|" per call to the log.
std::string tool(const char* name, const std::string& body = "")
{
    // The shell's printf repeats its format for each argument, so an argument with a space stays
    // one field between bars. Logging comes before the body, so a call is recorded whatever exit
    // code the body chooses.
    return std::string(name) + "\n#!/bin/sh\nprintf '%s|' \"${0##*/}\" \"$@\" >> \"$QN_TOOL_LOG\"\necho >> \"$QN_TOOL_LOG\"\n" + body;
}

// The space is deliberate test data: a path split by a shell would show up as two fields in the
// log, and the URI form has to escape it as %20.
const std::string kPath = "/pics/wall paper.bmp";
const std::string kUri = "file:///pics/wall%20paper.bmp";

// Expected calls for one placement: the mode is set before the picture.
std::vector<std::string> gsettings(const char* schema, const char* key, const std::string& value, const char* mode,
                                   bool dark)
{
    std::vector<std::string> r{std::string("gsettings|set|") + schema + "|picture-options|" + mode + "|",
                               std::string("gsettings|set|") + schema + "|" + key + "|" + value + "|"};
    // Just the GNOME row passes dark; for MATE and Cinnamon an extra call with this key would fail
    // the comparison.
    if (dark)
        r.push_back(std::string("gsettings|set|") + schema + "|picture-uri-dark|" + value + "|");
    return r;
}

std::vector<std::string> xfce(const char* style)
{
    // One listing call, then style and picture for three workspaces in the order listed: 1 + 3 * 2
    // = 7 calls.
    std::vector<std::string> r{"xfconf-query|-c|xfce4-desktop|-l|"};
    for (const char* monitor : {"monitorHDMI-1/workspace0", "monitorHDMI-1/workspace1", "monitoreDP-1/workspace0"}) {
        const std::string p = std::string("/backdrop/screen0/") + monitor + "/";
        r.push_back("xfconf-query|-c|xfce4-desktop|-p|" + p + "image-style|-n|-t|int|-s|" + style + "|");
        r.push_back("xfconf-query|-c|xfce4-desktop|-p|" + p + "last-image|-n|-t|string|-s|" + kPath + "|");
    }
    return r;
}

// Three entries end in last-image, and they alone name the workspaces to set. The others are there
// to be passed over: a color-style, an image-style whose workspace must not be set twice, and a
// property with no monitor in its path.
const char* kXfceList = "printf '%s\\n' /backdrop/screen0/monitorHDMI-1/workspace0/color-style"
                        " /backdrop/screen0/monitorHDMI-1/workspace0/last-image"
                        " /backdrop/screen0/monitorHDMI-1/workspace1/last-image"
                        " /backdrop/screen0/monitoreDP-1/workspace0/image-style"
                        " /backdrop/screen0/monitoreDP-1/workspace0/last-image /backdrop/single-workspace-mode\n";

std::vector<std::string> plasma(const char* fill)
{
    // The help text is asked for first, because it shows whether the tool knows a fill mode. All
    // three placements expect this call, so an answer remembered from an earlier one would fail
    // the test.
    return {"plasma-apply-wallpaperimage|--help|", std::string("plasma-apply-wallpaperimage|--fill-mode|") + fill + "|" + kPath + "|"};
}

// The fake gsettings fails every get and accepts the rest, so no current value can be read from
// it. The fake Plasma tool lists --fill-mode in its help, which selects the path where one command
// carries both picture and placement.
const Desktop kDesktops[] = {
    {"ubuntu:GNOME", tool("gsettings", "[ \"$1\" = get ] && exit 1\nexit 0\n"),
     gsettings("org.gnome.desktop.background", "picture-uri", kUri, "centered", true),
     gsettings("org.gnome.desktop.background", "picture-uri", kUri, "wallpaper", true),
     gsettings("org.gnome.desktop.background", "picture-uri", kUri, "stretched", true)},
    {"MATE", tool("gsettings", "[ \"$1\" = get ] && exit 1\nexit 0\n"),
     gsettings("org.mate.background", "picture-filename", kPath, "centered", false),
     gsettings("org.mate.background", "picture-filename", kPath, "wallpaper", false),
     gsettings("org.mate.background", "picture-filename", kPath, "stretched", false)},
    {"X-Cinnamon", tool("gsettings", "[ \"$1\" = get ] && exit 1\nexit 0\n"),
     gsettings("org.cinnamon.desktop.background", "picture-uri", kUri, "centered", false),
     gsettings("org.cinnamon.desktop.background", "picture-uri", kUri, "wallpaper", false),
     gsettings("org.cinnamon.desktop.background", "picture-uri", kUri, "stretched", false)},
    {"KDE", tool("plasma-apply-wallpaperimage", "[ \"$1\" = --help ] && echo '  -f, --fill-mode <fill-mode>'\nexit 0\n"),
     plasma("pad"), plasma("tile"), plasma("stretch")},
    {"XFCE", tool("xfconf-query", std::string("[ \"$3\" = -l ] && ") + kXfceList + "exit 0\n"),
     xfce("1"), xfce("2"), xfce("3")},
    {"LXQt", tool("pcmanfm-qt"), {"pcmanfm-qt|--set-wallpaper=" + kPath + "|--wallpaper-mode=center|"},
     {"pcmanfm-qt|--set-wallpaper=" + kPath + "|--wallpaper-mode=tile|"},
     {"pcmanfm-qt|--set-wallpaper=" + kPath + "|--wallpaper-mode=stretch|"}},
    {"LXDE", tool("pcmanfm"), {"pcmanfm|--set-wallpaper=" + kPath + "|--wallpaper-mode=center|"},
     {"pcmanfm|--set-wallpaper=" + kPath + "|--wallpaper-mode=tile|"},
     {"pcmanfm|--set-wallpaper=" + kPath + "|--wallpaper-mode=stretch|"}},
};

class WallpaperOn : public ::testing::TestWithParam<Desktop> {
protected:
    testfiles::TempDir dir{"wallpaper"};
    testfiles::ScopedEnv env;
    // Built from dir, so it has to be declared after it.
    fs::path log = dir.dir / "calls.txt";

    void SetUp() override
    {
        const std::string& t = GetParam().tools;
        const size_t nl = t.find('\n');
        testfiles::WriteExecutable(dir.dir / t.substr(0, nl), t.substr(nl + 1));
        // With just this folder on PATH, a real desktop tool on the machine is not found through
        // it, and deleting the fake leaves none.
        env.Set("PATH", dir.dir.string()); // the tools use shell built-ins only
        env.Set("QN_TOOL_LOG", log.string());
        env.Set("XDG_CURRENT_DESKTOP", GetParam().current);
    }
    // Returns the calls logged since the last time and deletes the log, so the next comparison
    // starts empty. Without a log file the result is an empty list.
    std::vector<std::string> calls()
    {
        std::ifstream in(log);
        std::vector<std::string> r;
        for (std::string l; std::getline(in, l);)
            r.push_back(l);
        fs::remove(log);
        return r;
    }
};

} // namespace

// Centred, tiled and stretched map to each desktop's own modes; the picture reaches the tool as one
// argument.
TEST_P(WallpaperOn, TheDesktopsToolGetsThePictureAndItsMode)
{
    TWallPaper w(MakeDesktopWallpaperBackend());
    w.Backend().WriteValue("TileWallpaper", "0");
    w.Backend().WriteValue("WallpaperStyle", "0");
    calls(); // what the desktop was asked for its current values
    ASSERT_TRUE(w.SetWallpaper(kPath)) << w.ErrorText();
    EXPECT_EQ(calls(), GetParam().centred);
    w.Backend().WriteValue("TileWallpaper", "1");
    ASSERT_TRUE(w.SetWallpaper(kPath)) << w.ErrorText();
    EXPECT_EQ(calls(), GetParam().tiled);
    // Tiling is switched off again, so that style 2 is what selects stretching.
    w.Backend().WriteValue("TileWallpaper", "0");
    w.Backend().WriteValue("WallpaperStyle", "2");
    ASSERT_TRUE(w.SetWallpaper(kPath)) << w.ErrorText();
    EXPECT_EQ(calls(), GetParam().stretched);
    EXPECT_EQ(w.Wallpaper(), kPath);
    EXPECT_EQ(w.ErrorText(), "");

    // A missing tool is reported with the desktop's name.
    fs::remove(dir.dir / GetParam().tools.substr(0, GetParam().tools.find('\n')));
    EXPECT_FALSE(w.SetWallpaper(kPath));
    EXPECT_NE(w.ErrorText().find("was not found"), std::string::npos) << w.ErrorText();
}

INSTANTIATE_TEST_SUITE_P(Desktops, WallpaperOn, ::testing::ValuesIn(kDesktops),
                         [](const ::testing::TestParamInfo<Desktop>& i) {
                             std::string n = i.param.current;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ: "ubuntu:GNOME" becomes "ubuntuGNOME".
                             n.erase(std::remove_if(n.begin(), n.end(), [](char c) { return !std::isalnum(c); }), n.end());
                             return n;
                         });

TEST(WallpaperOnOtherDesktops, NothingIsSetAndTheMessageNamesTheDesktop)
{
    testfiles::ScopedEnv env;
    // nullopt stands for a variable that is not set at all, which has a message of its own.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"Hyprland", "The wallpaper cannot be set on the desktop \"Hyprland\": it offers no wallpaper setting this program knows."},
        {std::nullopt, "The wallpaper cannot be set: no desktop is named (XDG_CURRENT_DESKTOP is not set)."},
    };
    for (const auto& [current, message] : cases) {
        env.Set("XDG_CURRENT_DESKTOP", current);
        TWallPaper w(MakeDesktopWallpaperBackend());
        EXPECT_FALSE(w.SetWallpaper(kPath));
        EXPECT_EQ(w.ErrorText(), message);
        // The path is kept although no desktop took it, so a failed call still changes what
        // Wallpaper() returns.
        EXPECT_EQ(w.Wallpaper(), kPath);
    }
}

TEST(WallpaperOnOtherDesktops, XfceWithoutAMonitorSaysSo)
{
    testfiles::TempDir dir("xfce");
    testfiles::ScopedEnv env;
    // The listing succeeds but holds no last-image entry, so there is nothing to write the picture
    // to.
    testfiles::WriteExecutable(dir.dir / "xfconf-query", "#!/bin/sh\necho /backdrop/single-workspace-mode\n");
    env.Set("PATH", dir.dir.string());
    env.Set("XDG_CURRENT_DESKTOP", "XFCE");
    TWallPaper w(MakeDesktopWallpaperBackend());
    EXPECT_FALSE(w.SetWallpaper(kPath));
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message.
    EXPECT_EQ(w.ErrorText().rfind("Xfce lists no monitor", 0), 0u) << w.ErrorText();
}

namespace {

// Plasma's scripting interface; it lives in a thread of its own, as the shell is another process.
class FakePlasmaShell : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")
public:
    QStringList scripts;

public slots:
    // Exported to D-Bus as a method under the interface named above, so it has to remain a slot
    // with this exact name.
    void evaluateScript(const QString& script) { scripts << script; }
};

} // namespace

// Plasma before 6 has no fill-mode option: the picture goes through its tool, the placement
// through the shell's scripting interface.
TEST(WallpaperOnPlasma, OlderToolsGetThePlacementThroughTheShell)
{
    testfiles::PrivateBus bus;
    if (!bus.Running())
        GTEST_SKIP() << "dbus-daemon is missing";
    testfiles::TempDir dir("plasma");
    testfiles::ScopedEnv env;
    const fs::path log = dir.dir / "calls.txt";
    // This help text names no fill-mode option, which sends the placement to the shell. The script
    // logs its arguments without the tool's name, so the lines here begin with "--help|" or the
    // path.
    testfiles::WriteExecutable(dir.dir / "plasma-apply-wallpaperimage",
                               "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + log.string() + "'\necho >> '" + log.string() +
                                   "'\n[ \"$1\" = --help ] && echo 'Usage: plasma-apply-wallpaperimage [options] imagefile'\nexit 0\n");
    env.Set("PATH", dir.dir.string());
    env.Set("XDG_CURRENT_DESKTOP", "KDE");

    QDBusConnection client = bus.Connect("qn-wallpaper");
    TWallPaper w(MakeDesktopWallpaperBackend(client));
    w.Backend().WriteValue("TileWallpaper", "1");
    // No shell on the bus: the picture is set, the placement is not, and the message says so.
    EXPECT_FALSE(w.SetWallpaper(kPath));
    // A failed result does not mean nothing happened: the tool has already run, and its two log
    // lines are part of the total checked at the end.
    EXPECT_EQ(w.ErrorText(), "KDE Plasma took the picture but not its placement (the shell did not answer).");

    QThread thread;
    FakePlasmaShell shell;
    // Slots called over the bus now run in this thread, so they can be served while the test's own
    // thread is inside SetWallpaper.
    shell.moveToThread(&thread);
    thread.start();
    QDBusConnection service = bus.Connect("qn-plasmashell");
    // The object goes up before the service name, so a caller that finds the name also finds the
    // object.
    ASSERT_TRUE(service.registerObject("/PlasmaShell", &shell, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.kde.plasmashell"));
    // Tiling expects fill mode 3, style 2 without tiling expects 0, and neither expects 6.
    for (const auto& [tile, style, fill] : {std::tuple{"1", "0", "3"}, {"0", "2", "0"}, {"0", "0", "6"}}) {
        w.Backend().WriteValue("TileWallpaper", tile);
        w.Backend().WriteValue("WallpaperStyle", style);
        EXPECT_TRUE(w.SetWallpaper(kPath)) << w.ErrorText();
        // last() may not be called on an empty list, so a missing script ends the test here.
        ASSERT_FALSE(shell.scripts.isEmpty());
        EXPECT_TRUE(shell.scripts.last().contains(QString("d.writeConfig('FillMode', %1)").arg(fill)))
            << shell.scripts.last().toStdString();
    }
    // Taken off the bus before its thread stops, so no new call is sent to an object that can no
    // longer run it.
    service.unregisterObject("/PlasmaShell");
    thread.quit();
    thread.wait();
    // Counted once the thread has ended. The first attempt found no shell, so four calls to
    // SetWallpaper leave three scripts.
    EXPECT_EQ(shell.scripts.size(), 3);
    std::ifstream in(log);
    std::vector<std::string> calls;
    for (std::string l; std::getline(in, l);)
        calls.push_back(l);
    std::vector<std::string> expected;
    // One attempt without the shell and three with it, each asking for help and then passing the
    // picture: 4 * 2 = 8 lines.
    for (int i = 0; i < 4; ++i)
        expected.insert(expected.end(), {"--help|", kPath + "|"});
    EXPECT_EQ(calls, expected);
}

#include "WallpaperDesktopsTest.moc"
