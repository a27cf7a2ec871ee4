#include "platform/shell/PointerMapping.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// An X server of the test's own, on a display number the server picks itself (-displayfd), so that
// tests running at once never meet. Without -noreset the server would forget the mapping each time
// its last client leaves.
class PrivateXServer {
public:
    PrivateXServer()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), const_cast<char*>("-noreset"),
                        const_cast<char*>("-screen"),
                        const_cast<char*>("0"), const_cast<char*>("64x64x24"), nullptr};
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (pid_ > 0 && ::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    ~PrivateXServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// What "xmodmap -pp" shows: physical button -> button code.
std::map<int, int> PointerMap(const std::string& display)
{
    QProcess p;
    p.start("xmodmap", {"-display", QString::fromStdString(display), "-pp"});
    p.waitForFinished(10000);
    std::map<int, int> map;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        bool a = false, b = false;
        if (words.size() == 2) {
            const int physical = words[0].toInt(&a), code = words[1].toInt(&b);
            if (a && b)
                map[physical] = code;
        }
    }
    return map;
}

void SetPointer(const std::string& display, const QString& mapping)
{
    QProcess p;
    p.start("xmodmap", {"-display", QString::fromStdString(display), "-e", "pointer = " + mapping});
    p.waitForFinished(10000);
}

} // namespace

TEST(PointerMapping, SwapsTheDisplaysButtonsAndPutsBackWhatItFound)
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xmodmap").isEmpty())
        GTEST_SKIP() << "Xvfb or xmodmap is missing";
    PrivateXServer x;
    ASSERT_FALSE(x.Display().empty());
    const std::string& d = x.Display();

    // The user's own mapping (here: middle and right exchanged) is what gets swapped and restored.
    SetPointer(d, "1 3 2");
    const std::map<int, int> before = PointerMap(d);
    ASSERT_GE(before.size(), 3u);
    ASSERT_EQ(before.at(2), 3);
    ASSERT_TRUE(PointerMapping::SetSwapped(true, d));
    std::map<int, int> swapped = before;
    std::swap(swapped[1], swapped[3]);
    EXPECT_EQ(PointerMap(d), swapped);
    ASSERT_TRUE(PointerMapping::SetSwapped(true, d)); // already swapped: not swapped back
    EXPECT_EQ(PointerMap(d), swapped);
    ASSERT_TRUE(PointerMapping::SetSwapped(false, d));
    EXPECT_EQ(PointerMap(d), before);
    ASSERT_TRUE(PointerMapping::SetSwapped(false, d)); // nothing of ours left
    EXPECT_EQ(PointerMap(d), before);

    // At the end the program's own mapping is put back; one someone else set since is left alone.
    ASSERT_TRUE(PointerMapping::SetSwapped(true, d));
    PointerMapping::RestoreIfOwn();
    EXPECT_EQ(PointerMap(d), before);
    ASSERT_TRUE(PointerMapping::SetSwapped(true, d));
    SetPointer(d, "default");
    const std::map<int, int> theirs = PointerMap(d);
    PointerMapping::RestoreIfOwn();
    EXPECT_EQ(PointerMap(d), theirs);
    EXPECT_TRUE(PointerMapping::SetSwapped(false, d));
    EXPECT_EQ(PointerMap(d), theirs);
}

TEST(PointerMapping, WithoutAnXServerNothingIsSwapped)
{
    EXPECT_FALSE(PointerMapping::SetSwapped(true, ":qn-no-display"));
    EXPECT_TRUE(PointerMapping::SetSwapped(false, ":qn-no-display"));
}
