#include "platform/shell/DesktopServices.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QThread>

#include <set>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

// Without a session bus (no portal, no file manager) the desktop's opener is started, and a file
// always reaches it as an absolute path: a name beginning with "-" is never an option.
TEST(DesktopServices, WithoutAPortalTheOpenerGetsAbsolutePaths)
{
    const fs::path dir = fs::temp_directory_path() / "opener";
    fs::create_directories(dir / "bin");
    const fs::path log = dir / "args.txt";
    {
        std::ofstream script(dir / "bin" / "xdg-open");
        script << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << log.string() << ".part'\necho >> '" << log.string()
               << ".part'\n";
    }
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    const QByteArray path = qgetenv("PATH"), bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("PATH", QByteArray::fromStdString((dir / "bin").string()) + ":" + path);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QByteArray::fromStdString((dir / "no-bus").string()));

    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    std::ofstream("-n.jpg") << "x";
    EXPECT_TRUE(DesktopServices::OpenDefault("-n.jpg"));
    EXPECT_TRUE(DesktopServices::OpenWith("-n.jpg"));
    EXPECT_TRUE(DesktopServices::ShowProperties((dir / "-n.jpg").string()));
    EXPECT_TRUE(DesktopServices::OpenDefault("https://example.org/a"));
    fs::current_path(cwd);
    qputenv("PATH", path);
    if (bus.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);

    // The openers run detached, in any order: wait until all four have written their line.
    std::multiset<std::string> lines;
    for (int i = 0; i < 500 && lines.size() < 4; ++i) {
        QThread::msleep(10);
        lines.clear();
        std::ifstream in(log.string() + ".part");
        for (std::string line; std::getline(in, line);)
            lines.insert(line);
    }
    const std::string file = (dir / "-n.jpg").string();
    EXPECT_EQ(lines, (std::multiset<std::string>{file + "|", file + "|", dir.string() + "|", "https://example.org/a|"}));
}
