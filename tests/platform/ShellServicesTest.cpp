#include "platform/filestreams/ProFileStream.h"
#include "platform/mail/AFQuickMail.h"
#include "platform/shell/Wallpaper.h"

#include "support/Files.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <chrono>
#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(ProFileStream, ReadsCrLfLinesAcrossReadChunks)
{
    const fs::path dir = testfiles::FreshDir("lines");
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> lines;
    };
    const std::string longLine(3000, 'x');
    // The pair straddles the first 1024-byte read.
    const std::string split = std::string(1023, 'y') + "\r\nz";
    const Case cases[] = {
        {"no final CR LF", "a\r\nb", {"a", "b"}},
        {"long line", longLine + "\r\nnext\r\n", {longLine, "next"}},
        {"split pair", split, {std::string(1023, 'y'), "z"}},
        {"lone CR and LF stay", "p\rq\nr\r\n\r\n", {"p\rq\nr", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path f = dir / "t.txt";
        std::ofstream(f, std::ios::binary) << c.content;
        TProFileStream s(f, fmOpenRead);
        std::vector<std::string> got;
        while (!s.Eof())
            got.push_back(s.ReadLine());
        EXPECT_EQ(got, c.lines);
    }
    {
        TProFileStream w(dir / "w.txt", fmCreate);
        w.WriteLine("one");
        w.WriteLine("");
    }
    EXPECT_EQ(ReadText(dir / "w.txt"), "one\r\n\r\n");
    EXPECT_EQ(HiWord(0x00060007u), 6);
    EXPECT_EQ(LoWord(0x00060007u), 7);
    fs::remove_all(dir);
}

namespace {

// Records what the program would hand to the desktop.
class FakeWallpaper : public TWallpaperBackend {
public:
    std::map<std::string, std::string> values;
    std::vector<std::string> applied;
    std::string ReadValue(const std::string& name) override { return values.count(name) ? values[name] : ""; }
    void WriteValue(const std::string& name, const std::string& value) override { values[name] = value; }
    bool SetDeskWallpaper(const std::string& path) override
    {
        applied.push_back(path);
        values["Wallpaper"] = path;
        return true;
    }
};

} // namespace

TEST(WallPaper, FlagsWriteTheirValueAndApplyAgain)
{
    auto fake = std::make_unique<FakeWallpaper>();
    FakeWallpaper* f = fake.get();
    TWallPaper w(std::move(fake));
    EXPECT_FALSE(w.Stretch());
    EXPECT_FALSE(w.Tile());
    ASSERT_TRUE(w.SetWallpaper("/pics/a.bmp"));
    w.SetStretch(true);
    EXPECT_EQ(f->values["WallpaperStyle"], "2");
    EXPECT_TRUE(w.Stretch());
    w.SetStretch(false);
    EXPECT_EQ(f->values["WallpaperStyle"], "0");
    w.SetTile(true);
    EXPECT_EQ(f->values["TileWallpaper"], "1");
    EXPECT_TRUE(w.Tile());
    EXPECT_EQ(f->applied, (std::vector<std::string>(4, "/pics/a.bmp")));
    f->values["WallpaperStyle"] = "x";
    EXPECT_FALSE(w.Stretch());
    // A path the system's buffer cannot hold is refused, never cut short.
    EXPECT_FALSE(w.SetWallpaper("/" + std::string(255, 'p')));
    EXPECT_EQ(w.Wallpaper(), "/pics/a.bmp");
    EXPECT_TRUE(w.SetWallpaper("/" + std::string(254, 'p')));
}

namespace {

// A stand-in for xdg-email on PATH that writes its arguments, one per line, and exits with the
// code in QN_FAKE_MAIL_EXIT; with QN_FAKE_MAIL_STAY set it writes its process id there and stays
// running, as xdg-email does while it runs a mail program that was not running yet.
class FakeMailProgram : public ::testing::Test {
protected:
    fs::path dir = testfiles::FreshDir("mail");
    fs::path log = dir / "args.txt";
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    void SetUp() override
    {
        std::ofstream(dir / "xdg-email") << "#!/bin/sh\n: > \"$QN_FAKE_MAIL_LOG\"\n"
                                            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$QN_FAKE_MAIL_LOG\"; done\n"
                                            "if [ -n \"$QN_FAKE_MAIL_STAY\" ]; then echo $$ > \"$QN_FAKE_MAIL_STAY\"; "
                                            "exec sleep 60; fi\n"
                                            "exit ${QN_FAKE_MAIL_EXIT:-0}\n";
        fs::permissions(dir / "xdg-email", fs::perms::owner_all);
        setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
        setenv("QN_FAKE_MAIL_LOG", log.c_str(), 1);
        setenv("QN_FAKE_MAIL_EXIT", "0", 1);
        unsetenv("QN_FAKE_MAIL_STAY");
    }
    void TearDown() override
    {
        unsetenv("QN_FAKE_MAIL_STAY");
        setenv("PATH", oldPath.c_str(), 1);
        fs::remove_all(dir);
    }
    // Sends, and runs the event loop until the send's final code is known.
    int Send(TAFQuickMail& m, bool expectStarted = true)
    {
        int result = 999;
        m.OnResult = [&](int code) { result = code; };
        EXPECT_EQ(m.SendMail(), expectStarted);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (result == 999 && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            usleep(1000);
        }
        return result;
    }
};

} // namespace

TEST_F(FakeMailProgram, StartsTheMailProgramWithAnArgumentList)
{
    TAFQuickMail m;
    m.ShowDialog = true;
    m.ToEmail = {"a@example.org"};
    m.ToCCEmail = {"c@example.org"};
    m.Subject = "Pictures; rm -rf ~";
    m.TextToSend = {"line 1", "line 2"};
    m.FileNames = {"/tmp/a b.jpg", "/tmp/$(x).png"};
    ASSERT_EQ(Send(m), 0);
    EXPECT_EQ(ReadText(log), "--utf8\n--cc\nc@example.org\n--subject\nPictures; rm -rf ~\n--body\nline 1\r\nline 2\n"
                             "--attach\n/tmp/a b.jpg\n--attach\n/tmp/$(x).png\na@example.org\n");
}

TEST_F(FakeMailProgram, FailuresGoToTheirEventOrTheErrorBox)
{
    struct Case {
        const char* exitCode;
        bool withEvent;
        int result;
        std::string box;
    };
    // An error exit right after the start is reported on the event loop, as its event or box.
    const Case cases[] = {
        {"2", true, TAFQuickMail::MAPI_E_ATTACHMENT_NOT_FOUND, ""},
        {"2", false, TAFQuickMail::MAPI_E_ATTACHMENT_NOT_FOUND, "Error sending mail (11)."},
        {"4", false, TAFQuickMail::MAPI_E_FAILURE, "Error sending mail (2)."},
        {"3", false, -1, "Error sending mail (-1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        setenv("QN_FAKE_MAIL_EXIT", c.exitCode, 1);
        TAFQuickMail m;
        m.FileNames = {"/nowhere.jpg"};
        // The stand-in exits at once; a loaded machine must not make that a late exit.
        m.ImmediateExitMs = 60000;
        int events = 0;
        std::string box;
        if (c.withEvent)
            m.OnAttachmentNotFound = [&] { ++events; };
        m.OnErrorBox = [&](const std::string& t) { box = t; };
        EXPECT_EQ(Send(m), c.result);
        EXPECT_EQ(events, c.withEvent ? 1 : 0);
        EXPECT_EQ(box, c.box);
    }

    // No mail program at all, and a recipient that would read as an option (never started): both
    // known at once.
    fs::remove(log);
    TAFQuickMail m;
    std::string box;
    m.OnErrorBox = [&](const std::string& t) { box = t; };
    m.ErrorMessage = "No mail";
    m.ToEmail = {"--attach=/etc/shadow"};
    EXPECT_EQ(Send(m, false), TAFQuickMail::MAPI_E_UNKNOWN_RECIPIENT);
    EXPECT_EQ(m.LastResult(), TAFQuickMail::MAPI_E_UNKNOWN_RECIPIENT);
    EXPECT_EQ(box, "No mail (14).");
    EXPECT_FALSE(fs::exists(log));
    m.ToEmail.clear();
    m.Program = "qn-no-such-mailer";
    EXPECT_EQ(Send(m, false), -1);
    EXPECT_EQ(box, "No mail (-1).");
}

// xdg-email that runs the mail program in the foreground: the send returns at once, reports no
// error, and leaves the program running on its own.
TEST_F(FakeMailProgram, AMailProgramThatStaysRunningIsNotWaitedFor)
{
    const fs::path pidFile = dir / "pid";
    setenv("QN_FAKE_MAIL_STAY", pidFile.c_str(), 1);
    TAFQuickMail m;
    m.ImmediateExitMs = 300;
    std::string box;
    m.OnErrorBox = [&](const std::string& t) { box = t; };
    int result = 999;
    m.OnResult = [&](int code) { result = code; };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(m.SendMail());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(result, 999);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (result == 999 && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(box, "");
    for (int i = 0; i < 1000 && (!fs::exists(pidFile) || ReadText(pidFile).empty()); ++i)
        usleep(10000);
    const pid_t program = pid_t(std::stol(ReadText(pidFile)));
    ASSERT_GT(program, 1);
    EXPECT_EQ(kill(program, 0), 0) << "the mail program was not left running";
    kill(program, SIGTERM);
}
