#include "shell/PluginServer.h"

#include "platform/classlib/Graphics.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <cstring>
#include <filesystem>
#include <grp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct ExchangeFixture : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("qn-kx-" + std::to_string(getpid()));
    // Test processes run side by side: each has its own mapping.
    std::string mapping = "KX_BITMAP_TEST" + std::to_string(getpid());
    TBitmap32 picture{100, 80};
    TPluginServer server;
    int gets = 0, sets = 0;
    std::vector<std::string> errors;

    void SetUp() override
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
        shm_unlink(SharedMemoryName(mapping).c_str());
        picture.Clear(0xFF336699);
        server.Active = true;
        server.MappingName = mapping;
        server.SetBitmap(&picture);
        server.OnGetImage = [this] { ++gets; };
        server.OnSetImage = [this] { ++sets; };
        server.OnError = [this](const std::string& e) { errors.push_back(e); };
        std::string error;
        ASSERT_TRUE(server.Listen((dir / "run").string(), &error)) << error;
    }
    void TearDown() override
    {
        shm_unlink(SharedMemoryName(mapping).c_str());
        fs::remove_all(dir);
    }
    // Runs the plug-in tool while the server answers; gives its output.
    std::string Client(const QStringList& args, int* exitCode = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KX_MAPPING_NAME", QString::fromStdString(mapping));
        p.setProcessEnvironment(env);
        p.start(QString(QN_TOOLS_DIR) + "/kxclient", QStringList{QString::fromStdString(server.SocketPath())} + args);
        EXPECT_TRUE(p.waitForStarted(5000));
        while (!p.waitForFinished(5))
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (exitCode)
            *exitCode = p.exitCode();
        return p.readAllStandardOutput().toStdString();
    }
    std::string Bmp(const char* name, int w, int h, TColor32 color)
    {
        TBitmap32 b(w, h);
        b.Clear(color);
        TBitmap bmp;
        b.AssignTo(bmp);
        const std::string path = (dir / name).string();
        bmp.SaveToFile(path);
        return path;
    }
};

} // namespace

TEST_F(ExchangeFixture, GetHandsTheShownPictureAsA32BitBmp)
{
    struct stat st {};
    ASSERT_EQ(stat((dir / "run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(server.SocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    int code = -1;
    EXPECT_EQ(Client({"get", QString::fromStdString((dir / "got.bmp").string())}, &code), "OK\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(gets, 1);
    TBitmap got;
    got.LoadFromFile(dir / "got.bmp");
    EXPECT_EQ(got.Width(), 100);
    EXPECT_EQ(got.Height(), 80);
    EXPECT_EQ(got.PixelFormat(), pf32bit);
    // The mapping holds the length and then exactly that BMP file.
    ASSERT_NE(server.Stream().Mapping(), nullptr);
    EXPECT_EQ(server.Stream().Mapping()->Size(), int64_t(fs::file_size(dir / "got.bmp")) + 4);

    // A second, larger picture: the plug-in gets all of it through a fresh mapping.
    picture.SetSize(300, 200);
    picture.Clear(0xFF00FF00);
    EXPECT_EQ(Client({"get", QString::fromStdString((dir / "big.bmp").string())}), "OK\n");
    got.LoadFromFile(dir / "big.bmp");
    EXPECT_EQ(got.Width(), 300);
    EXPECT_EQ(got.Height(), 200);
}

TEST_F(ExchangeFixture, SetReplacesThePictureOnlyWithAGoodBitmap)
{
    // Before any mapping exists a SET changes nothing.
    server.SetImage();
    EXPECT_EQ(sets, 0);
    EXPECT_FALSE(server.TakeImageChanged());

    const std::string small = Bmp("small.bmp", 30, 20, 0xFFFF0000);
    const uint64_t size = fs::file_size(small);
    struct Case {
        const char* what;
        QStringList args;
    };
    // Hostile lengths: past the mapping's end, and one whose sum with 4 wraps in 32 bits.
    const Case hostile[] = {
        {"length past the end", {"set", QString::fromStdString(small), QString::number(size + 1)}},
        {"length that wraps", {"set", QString::fromStdString(small), "0xFFFFFFFE"}},
        {"not a bitmap", {"set", QString::fromStdString(small), "16"}},
    };
    for (const Case& c : hostile) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Client(c.args).substr(0, 2), std::string(c.what[0] == 'n' ? "ER" : "OK"));
        EXPECT_EQ(picture.Width(), 100);
        EXPECT_EQ(picture.Pixel(0, 0), 0xFF336699u);
        EXPECT_EQ(sets, 0);
    }
    EXPECT_EQ(Client({"set", QString::fromStdString(small)}), "OK\n");
    EXPECT_EQ(sets, 1);
    EXPECT_TRUE(server.TakeImageChanged());
    EXPECT_FALSE(server.TakeImageChanged());
    EXPECT_EQ(picture.Width(), 30);
    EXPECT_EQ(picture.Height(), 20);
    EXPECT_EQ(picture.Pixel(5, 5), 0xFFFF0000u);

    // Inactive, requests are ignored.
    server.Active = false;
    EXPECT_EQ(Client({"get", QString::fromStdString((dir / "x.bmp").string())}), "OK\n");
    EXPECT_EQ(gets, 0);
    EXPECT_EQ(Client({"raw", "NOT_A_REQUEST\n"}), "ERR Unknown request\n");
}

TEST_F(ExchangeFixture, OnlyTheSameUserIsServed)
{
    EXPECT_TRUE(PeerAllowed(1000, 1000));
    EXPECT_FALSE(PeerAllowed(1001, 1000));
    EXPECT_FALSE(PeerAllowed(0, 1000));

    // A folder that others may enter is refused.
    fs::create_directories(dir / "open");
    chmod((dir / "open").c_str(), 0755);
    TPluginServer other;
    std::string error;
    EXPECT_FALSE(other.Listen((dir / "open").string(), &error));
    EXPECT_NE(error.find("not a private folder"), std::string::npos);

    if (geteuid() != 0)
        GTEST_SKIP() << "a second user needs root; the credential check itself is covered above";
    // A server whose path is opened on purpose, so that another user reaches the socket at all:
    // its credential check must still turn the connection away. (The tests' own temporary folder
    // is private, so this one lies directly in /tmp.)
    const fs::path open = "/tmp/qn-kx-peer-" + std::to_string(getpid());
    fs::remove_all(open);
    TPluginServer peerServer;
    peerServer.Active = true;
    peerServer.MappingName = mapping;
    peerServer.SetBitmap(&picture);
    peerServer.OnGetImage = [this] { ++gets; };
    ASSERT_TRUE(peerServer.Listen(open.string()));
    chmod(open.c_str(), 0711);
    chmod(peerServer.SocketPath().c_str(), 0666);
    const std::string socketPath = peerServer.SocketPath();
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            _exit(11);
        const char req[] = "KX_GET_IMAGE\n";
        [[maybe_unused]] ssize_t w = write(fd, req, sizeof(req) - 1);
        char buf[16];
        const ssize_t n = read(fd, buf, sizeof(buf));
        _exit(n <= 0 ? 0 : 12); // closed (or reset) without a reply
    }
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        QCoreApplication::processEvents();
        usleep(2000);
    }
    fs::remove_all(open);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(gets, 0);
}
