#include "shell/PluginServer.h"

#include "shell/Main.h"
#include "shell/UMainClass.h"

#include "platform/classlib/Graphics.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QStatusBar>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <fcntl.h>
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
    std::string Client(const QStringList& args, int* exitCode = nullptr, const std::string& socket = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KX_MAPPING_NAME", QString::fromStdString(mapping));
        p.setProcessEnvironment(env);
        p.start(QString(QN_TOOLS_DIR) + "/kxclient",
                QStringList{QString::fromStdString(socket.empty() ? server.SocketPath() : socket)} + args);
        // A loaded machine may start the tool late; one that never started must not spin forever.
        EXPECT_TRUE(p.waitForStarted(60000)) << p.errorString().toStdString();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (p.state() != QProcess::NotRunning && !p.waitForFinished(5) && std::chrono::steady_clock::now() < end)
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
    // Before any mapping exists a SET changes nothing, and says so.
    EXPECT_THROW(server.SetImage(), ESharedMemory);
    EXPECT_EQ(Client({"raw", "KX_SET_IMAGE\n"}), "ERR The picture mapping does not exist\n");
    EXPECT_EQ(sets, 0);
    EXPECT_FALSE(server.TakeImageChanged());

    const std::string small = Bmp("small.bmp", 30, 20, 0xFFFF0000);
    const uint64_t size = fs::file_size(small);
    struct Case {
        const char* what;
        QStringList args;
        std::string reply;
    };
    // Hostile lengths: past the mapping's end, and one whose sum with 4 wraps in 32 bits. Each is
    // refused in words the plug-in can read; the picture stays.
    const Case hostile[] = {
        {"length past the end", {"set", QString::fromStdString(small), QString::number(size + 1)},
         "ERR The picture length runs past the mapping's end\n"},
        {"length that wraps", {"set", QString::fromStdString(small), "0xFFFFFFFE"},
         "ERR The picture length runs past the mapping's end\n"},
        {"not a bitmap", {"set", QString::fromStdString(small), "16"}, "ERR "},
    };
    for (const Case& c : hostile) {
        SCOPED_TRACE(c.what);
        const std::string reply = Client(c.args);
        EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply);
        EXPECT_EQ(picture.Width(), 100);
        EXPECT_EQ(picture.Pixel(0, 0), 0xFF336699u);
        EXPECT_EQ(sets, 0);
    }
    EXPECT_EQ(errors.size(), 4u); // the missing mapping and the three above
    EXPECT_EQ(Client({"set", QString::fromStdString(small)}), "OK\n");
    EXPECT_EQ(sets, 1);
    EXPECT_TRUE(server.TakeImageChanged());
    EXPECT_FALSE(server.TakeImageChanged());
    EXPECT_EQ(picture.Width(), 30);
    EXPECT_EQ(picture.Height(), 20);
    EXPECT_EQ(picture.Pixel(5, 5), 0xFFFF0000u);

    // Inactive, requests are refused, not answered "OK".
    server.Active = false;
    EXPECT_EQ(Client({"get", QString::fromStdString((dir / "x.bmp").string())}), "ERR The image exchange is off\n");
    EXPECT_EQ(Client({"set", QString::fromStdString(small)}), "ERR The image exchange is off\n");
    EXPECT_EQ(gets, 0);
    EXPECT_EQ(sets, 1);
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

namespace {

// Makes the exchange's object by hand, with the mode and size a hostile plug-in would give it;
// the length field says `length`. The descriptor stays open for the caller.
int MakeObject(const std::string& mapping, mode_t mode, off_t size, uint32_t length)
{
    const std::string name = SharedMemoryName(mapping);
    shm_unlink(name.c_str());
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(fchmod(fd, mode), 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    const uint8_t le[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    if (size >= 4)
        EXPECT_EQ(pwrite(fd, le, 4, 0), 4);
    return fd;
}

} // namespace

TEST_F(ExchangeFixture, ObjectsThatCannotBeTrustedAreRefusedBeforeAnyCopy)
{
    struct Case {
        const char* what;
        mode_t mode;
        off_t size;
        uint32_t length;
        std::string reply;
    };
    // A length over what a picture may take is refused before anything is copied: the object is
    // sparse, so only the check keeps the server from reading 1.5 GB of it.
    const Case cases[] = {
        {"readable by others", 0644, 64, 60, "ERR The picture mapping is not private to this user\n"},
        {"writable by the group", 0620, 64, 60, "ERR The picture mapping is not private to this user\n"},
        {"shorter than its length field", 0600, 3, 0, "ERR The picture mapping ended before its length\n"},
        {"over the picture cap", 0600, (off_t(1600) << 20) + 4, uint32_t(1600) << 20, "ERR The picture is too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = MakeObject(mapping, c.mode, c.size, c.length);
        EXPECT_EQ(Client({"raw", "KX_SET_IMAGE\n"}), c.reply);
        close(fd);
        EXPECT_EQ(picture.Width(), 100);
        EXPECT_EQ(sets, 0);
        EXPECT_EQ(const_cast<TSharedMemoryStream&>(server.Stream()).Size(), 0);
    }
}

// A plug-in that shrinks its object while the server copies it: the copy comes short and is an
// error, where reading through a mapping ended the viewer with SIGBUS.
TEST_F(ExchangeFixture, AnObjectThatShrinksDuringTheCopyIsAnError)
{
    constexpr uint32_t length = 48u << 20;
    for (int round = 0; round < 3; ++round) {
        const int fd = MakeObject(mapping, 0600, off_t(length) + 4, length);
        std::atomic<bool> started{false};
        std::thread shrinker([&] {
            while (!started)
                std::this_thread::yield();
            usleep(500);
            EXPECT_EQ(ftruncate(fd, 16), 0);
        });
        started = true;
        try {
            server.SetImage();
            ADD_FAILURE() << "a 48 MB object of zeros is no bitmap";
        } catch (const ESharedMemory& e) {
            // Shrunk before the length was checked, or during the copy.
            const std::string text = e.Message();
            EXPECT_TRUE(text == "The picture mapping ended before its length" ||
                        text == "The picture length runs past the mapping's end")
                << text;
        } catch (const Exception& e) {
            // The copy finished before the shrink: the zeros are then no bitmap.
            EXPECT_EQ(std::string(e.Message()).rfind("Bitmap image is not valid", 0), 0u) << e.Message();
        }
        shrinker.join();
        close(fd);
        EXPECT_EQ(picture.Width(), 100);
        EXPECT_EQ(sets, 0);
    }
    // After that a good SET still works.
    const std::string small = Bmp("after.bmp", 7, 5, 0xFF0000FF);
    EXPECT_EQ(Client({"set", QString::fromStdString(small)}), "OK\n");
    EXPECT_EQ(picture.Width(), 7);
}

// The main window: after a plug-in's SET the status bar shows the new size.
TEST_F(ExchangeFixture, TheStatusBarFollowsASet)
{
    const std::string file = Bmp("shown.bmp", 40, 30, 0xFF808080);
    TMainClass m({file});
    TQN w(m);
    EXPECT_EQ(w.Resolution->text(), "40 x 30");
    w.PluginServer->MappingName = mapping;
    TSharedMemoryStream out;
    TBitmap bmp;
    TBitmap32 b(12, 9);
    b.Clear(0xFF00FF00);
    b.AssignTo(bmp);
    bmp.SaveToStream(out);
    out.SaveToMapping(mapping);
    w.PluginServer->SetImage();
    EXPECT_EQ(m.Image.Width(), 12);
    EXPECT_EQ(w.Resolution->text(), "12 x 9");
}

// A refused request is answered to the plug-in and noted in the status bar: no message box over the
// user's window, however often the plug-in asks.
TEST_F(ExchangeFixture, ARefusedRequestIsNotedNotShownInABox)
{
    struct Window : TQN {
        using TQN::TQN;
        std::vector<std::string> messages;
        void ShowMessage(const std::string& t) override { messages.push_back(t); }
    };
    TMainClass m({Bmp("shown.bmp", 40, 30, 0xFF808080)});
    Window w(m);
    w.PluginServer->MappingName = mapping;
    ASSERT_FALSE(w.PluginServer->SocketPath().empty());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Client({"raw", "KX_SET_IMAGE\n"}, nullptr, w.PluginServer->SocketPath()),
                  "ERR The picture mapping does not exist\n");
    EXPECT_EQ(w.messages, std::vector<std::string>{});
    EXPECT_EQ(w.statusBar()->currentMessage().toStdString(),
              "Plug-in request refused: The picture mapping does not exist");
    EXPECT_EQ(m.Image.Width(), 40);
}
