#include "platform/shell/DesktopServices.h"

#include "support/FakeDesktop.h"
#include "support/FakePortal.h"
#include "support/PrivateBus.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <optional>

#include <set>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

// Without a session bus (no portal) the desktop's opener is started, and a file always reaches it
// as an absolute path: a name beginning with "-" is never an option.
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
    EXPECT_TRUE(DesktopServices::OpenDefault("https://example.org/a"));
    fs::current_path(cwd);
    qputenv("PATH", path);
    if (bus.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);

    // The openers run detached, in any order: wait until both have written their line.
    std::multiset<std::string> lines;
    for (int i = 0; i < 500 && lines.size() < 2; ++i) {
        QThread::msleep(10);
        lines.clear();
        std::ifstream in(log.string() + ".part");
        for (std::string line; std::getline(in, line);)
            lines.insert(line);
    }
    const std::string file = (dir / "-n.jpg").string();
    EXPECT_EQ(lines, (std::multiset<std::string>{file + "|", "https://example.org/a|"}));
}

// Where no file manager answers on the bus, the properties show as the file's folder in the
// desktop's application for folders; with none installed the answer says so, and nothing waits.
TEST(DesktopServices, PropertiesOpenTheFolderOrSayThatNoFileManagerIsThere)
{
    testfiles::PrivateBus bus;
    testfiles::FakeDesktop d;
    const std::string file = (d.tmp.dir / "a b.jpg").string();
    std::ofstream(file) << "x";
    auto properties = [&](const QDBusConnection& connection) {
        std::optional<std::string> error;
        QObject context;
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        DesktopServices::ShowProperties(connection, file, &context, [&](const std::string& e) {
            error = e;
            loop.quit();
        });
        EXPECT_FALSE(error.has_value()); // never answered before it returns
        loop.exec();
        return error;
    };
    std::vector<QDBusConnection> connections{QDBusConnection(QString("qn-no-bus"))};
    if (bus.Running())
        connections.push_back(bus.Connect("qn-properties"));
    for (const QDBusConnection& connection : connections) {
        SCOPED_TRACE(connection.isConnected() ? "a bus without a file manager" : "no bus");
        EXPECT_EQ(properties(connection), "No file manager is installed: the properties of \"a b.jpg\" cannot be shown.");
    }
    d.Entry(d.data1, "files.desktop", "Name=Files\nMimeType=inode/directory;\nExec=" + d.recorder.string() + " %f");
    EXPECT_EQ(properties(connections.back()), "");
    EXPECT_EQ(d.RecordedArguments(), std::vector<std::string>{d.tmp.dir.string()});
}

namespace {

// Waits in the event loop for the portal's answer; nullopt when none came in 10 s.
std::optional<DesktopServices::TPortalAnswer> openThroughPortal(QDBusConnection bus, const std::string& file)
{
    std::optional<DesktopServices::TPortalAnswer> answer;
    QObject context;
    QEventLoop loop;
    DesktopServices::PortalOpenFile(bus, file, true, "x11:2a", &context, [&](DesktopServices::TPortalAnswer a) {
        answer = a;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return answer;
}

} // namespace

TEST(DesktopServices, ThePortalOpensTheFileByDescriptorAndItsResponseIsFollowed)
{
    testfiles::PrivateBus bus;
    if (!bus.Running())
        GTEST_SKIP() << "dbus-daemon is missing";
    testfiles::TempDir dir("portal");
    const std::string file = dir.path("-a b \"q\".png");
    std::ofstream(file) << "x";

    using A = DesktopServices::TPortalAnswer;
    QDBusConnection client = bus.Connect("qn-client");
    ASSERT_TRUE(client.isConnected());
    // No portal on the bus: the caller is told so and can offer its own chooser.
    EXPECT_EQ(openThroughPortal(client, file), A::Failed);

    testfiles::FakePortal portal;
    ASSERT_TRUE(portal.Register(bus.Connect("qn-portal")));
    struct Case {
        uint code;
        bool respondFirst;
        A answer;
    };
    const Case cases[] = {{0, false, A::Opened}, {1, false, A::Cancelled}, {2, false, A::Failed}, {0, true, A::Opened}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << (c.respondFirst ? " first" : ""));
        portal.code = c.code;
        portal.respondFirst = c.respondFirst;
        EXPECT_EQ(openThroughPortal(client, file), c.answer);
    }
    EXPECT_EQ(portal.files, QStringList(4, QString::fromStdString(file)));
    EXPECT_EQ(portal.asks, QList<bool>(4, true));
    EXPECT_EQ(portal.windows, QStringList(4, "x11:2a"));
    // A file that cannot be opened never reaches the portal.
    EXPECT_EQ(openThroughPortal(client, dir.path("missing.png")), A::Failed);
    EXPECT_EQ(portal.files.size(), 4);
}

// A new account has neither a data folder nor a trash: the home trash is made (owner only) in the
// data folder, never in the current folder.
TEST(DesktopServices, TrashOfANewAccountIsMadeInItsDataFolder)
{
    const fs::path dir = fs::temp_directory_path() / ("qn-trash-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    const QByteArray home = qgetenv("HOME"), data = qgetenv("XDG_DATA_HOME");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    struct Case {
        const char* what;
        std::string dataHome; // empty: unset
        fs::path trash;
    } cases[] = {
        {"default data folder", "", dir / "home/.local/share/Trash"},
        {"data folder named", (dir / "data/deep").string(), dir / "data/deep/Trash"},
    };
    qputenv("HOME", QByteArray::fromStdString((dir / "home").string()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.dataHome.empty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", QByteArray::fromStdString(c.dataHome));
        const fs::path file = dir / "home" / "a.jpg";
        std::ofstream(file) << "x";
        EXPECT_TRUE(DesktopServices::MoveToTrash(file.string()));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(fs::exists(c.trash / "files/a.jpg"));
        EXPECT_TRUE(fs::exists(c.trash / "info/a.jpg.trashinfo"));
        EXPECT_EQ(fs::status(c.trash).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_FALSE(fs::exists(dir / "files"));
        EXPECT_FALSE(fs::exists(dir / "info"));
    }
    fs::current_path(cwd);
    qputenv("HOME", home);
    if (data.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", data);
    fs::remove_all(dir);
}
