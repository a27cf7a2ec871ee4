#include "platform/classlib/Registry.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <tuple>
#include <unistd.h>

namespace {
std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(Settings, ValuesRoundTripWithExactTexts)
{
    auto dir = std::filesystem::temp_directory_path() / ("qn-settings-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto file = dir / "QUENDRIX" / "LorvanticaQN.ini";
    {
        TSettingsStore store(file);
        TRegIniFile reg("", &store);
        reg.WriteInteger("Checkerboard", "Color1", -8421505);
        reg.WriteBool("View", "Fit", true);
        reg.WriteString("Album\\Splitter", "Pos", "200");
        TRegIniFile toolbar("Toolbar", &store);
        toolbar.WriteString("Current", "0", "BtnOpen");
        EXPECT_EQ(reg.ReadInteger("Checkerboard", "Color1", 0), -8421505);
        EXPECT_TRUE(reg.ReadBool("View", "Fit", false));
        EXPECT_EQ(reg.ReadInteger("View", "Missing", 42), 42);
        reg.WriteString("View", "Bad", "12abc");
        EXPECT_EQ(reg.ReadInteger("View", "Bad", 7), 7);
    }
    std::string text = readAll(file);
    EXPECT_NE(text.find("[Checkerboard]\nColor1=-8421505\n"), std::string::npos);
    EXPECT_NE(text.find("Fit=1\n"), std::string::npos);
    EXPECT_NE(text.find("[Album\\Splitter]\nPos=200\n"), std::string::npos);
    EXPECT_NE(text.find("[Toolbar\\Current]\n0=BtnOpen\n"), std::string::npos);

    TSettingsStore again(file);
    TRegIniFile reg("", &again);
    EXPECT_EQ(reg.ReadString("Album\\Splitter", "Pos", ""), "200");
    reg.EraseSection("Album");
    EXPECT_FALSE(reg.ValueExists("Album\\Splitter", "Pos"));
    reg.DeleteKey("View", "Fit");
    EXPECT_FALSE(reg.ValueExists("View", "Fit"));
    // No temporary files are left beside the settings file.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(file.parent_path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    std::filesystem::remove_all(dir);
}

// A write the disk refuses (here: a file-size limit of a few bytes) is reported, and the store
// goes on holding what the file holds, not the value it could not write.
TEST(Settings, AWriteThatFailsChangesNothing)
{
    auto dir = std::filesystem::temp_directory_path() / ("qn-settings-full-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto file = dir / "LorvanticaQN.ini";
    TSettingsStore store(file);
    TRegIniFile reg("", &store);
    reg.WriteString("View", "Zoom", "3");
    const std::string before = readAll(file);

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    tiny.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    EXPECT_THROW(reg.WriteString("View", "Zoom", "12"), std::exception);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_EQ(reg.ReadString("View", "Zoom", ""), "3");
    EXPECT_EQ(readAll(file), before);
    std::filesystem::remove_all(dir);
}

namespace {

// One process of the program's settings over a shared file (tests/tools/qnsettings).
class SettingsProcess {
public:
    explicit SettingsProcess(const std::filesystem::path& file)
    {
        process_.start(QString(QN_TOOLS_DIR) + "/qnsettings", {QString::fromStdString(file.string())});
        EXPECT_EQ(answer(), "ready");
    }
    ~SettingsProcess()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            process_.kill();
    }
    void send(const std::vector<std::string>& fields)
    {
        std::string line;
        for (const std::string& f : fields)
            line += (line.empty() ? "" : "\t") + f;
        process_.write(QByteArray::fromStdString(line + "\n"));
    }
    std::string answer()
    {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(30000))
                return "(no answer)";
        return process_.readLine().trimmed().toStdString();
    }
    std::string ask(const std::vector<std::string>& fields)
    {
        send(fields);
        return answer();
    }

private:
    QProcess process_;
};

struct SharedFile {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qn-shared-settings-" + std::to_string(::getpid()));
    std::filesystem::path file = dir / "QUENDRIX" / "LorvanticaQN.ini";
    explicit SharedFile(const std::string& text)
    {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    ~SharedFile() { std::filesystem::remove_all(dir); }
};

} // namespace

// Two windows started together: each writes what it changed over what the file holds then, and
// what one only read and writes back unchanged never undoes the other's change or deletion.
TEST(Settings, TwoProcessesNeverUndoEachOther)
{
    SharedFile shared("[App]\nLast=/p/a.jpg\n\n[View]\nZoom=20\n\n[Checkerboard]\nEnabled=1\n\n"
                      "[Filters]\nChangeAndApply=1\n\n[HTML Export\\Thumb]\nSize=100\n\n");
    SettingsProcess a(shared.file), b(shared.file);
    // B reads what it holds for the whole run, defaults included.
    for (auto [section, key, def, expected] :
         {std::tuple{"View", "Zoom", "20", "20"}, std::tuple{"Checkerboard", "Enabled", "1", "1"},
          std::tuple{"Mouse", "Wheel_Up", "18", "18"}, std::tuple{"Slideshow", "Time", "1000", "1000"},
          std::tuple{"Filters", "ChangeAndApply", "0", "1"}, std::tuple{"HTML Export\\Thumb", "Size", "130", "100"}})
        EXPECT_EQ(b.ask({"get", section, key, def}), expected) << key;

    // A changes options, deletes a value and erases a key with its subkeys.
    for (auto [section, key, value] : {std::tuple{"Album", "Thumb_Size_Horizontal", "200"},
                                       std::tuple{"Mouse", "Wheel_Up", "6"}, std::tuple{"Slideshow", "Time", "3000"},
                                       std::tuple{"Checkerboard", "Enabled", "0"}})
        EXPECT_EQ(a.ask({"set", section, key, value}), "ok");
    EXPECT_EQ(a.ask({"del", "Filters", "ChangeAndApply"}), "ok");
    EXPECT_EQ(a.ask({"erase", "HTML Export"}), "ok");

    // B closes: it writes back everything it holds; only Last and the slideshow time are its changes.
    for (auto [section, key, value] :
         {std::tuple{"App", "Last", "/p/b.jpg"}, std::tuple{"View", "Zoom", "20"},
          std::tuple{"Checkerboard", "Enabled", "1"}, std::tuple{"Mouse", "Wheel_Up", "18"},
          std::tuple{"Slideshow", "Time", "5000"}, std::tuple{"Filters", "ChangeAndApply", "1"},
          std::tuple{"HTML Export\\Thumb", "Size", "100"}})
        EXPECT_EQ(b.ask({"set", section, key, value}), "ok") << key;

    const std::string text = readAll(shared.file);
    for (const char* present : {"[Album]\nThumb_Size_Horizontal=200\n", "[Mouse]\nWheel_Up=6\n",
                                "[Slideshow]\nTime=5000\n", "[Checkerboard]\nEnabled=0\n", "Last=/p/b.jpg\n",
                                "Zoom=20\n"})
        EXPECT_NE(text.find(present), std::string::npos) << present << "\n" << text;
    for (const char* gone : {"ChangeAndApply", "HTML Export", "Size="})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
    // Reads follow the file: B now sees A's choices.
    EXPECT_EQ(b.ask({"get", "Mouse", "Wheel_Up", "18"}), "6");
    EXPECT_EQ(b.ask({"get", "Album", "Thumb_Size_Horizontal", "130"}), "200");
}

// Processes writing and deleting at the same moment, one value at a time: none of the values
// written is lost and none of those deleted comes back.
TEST(Settings, ProcessesWritingAtOnceLoseNothing)
{
    SharedFile shared("[App]\nLast=/p/a.jpg\n\n");
    constexpr int kProcesses = 4, kValues = 40, kDropped = 15;
    std::vector<std::unique_ptr<SettingsProcess>> processes;
    for (int i = 0; i < kProcesses; ++i)
        processes.push_back(std::make_unique<SettingsProcess>(shared.file));
    for (int i = 0; i < kProcesses; ++i)
        processes[i]->send({"burst", "Shared", "p" + std::to_string(i) + "_", std::to_string(kValues)});
    for (auto& p : processes)
        EXPECT_EQ(p->answer(), "ok");
    for (int i = 0; i < kProcesses; ++i)
        processes[i]->send({"drop", "Shared", "p" + std::to_string(i) + "_", std::to_string(kDropped)});
    for (auto& p : processes)
        EXPECT_EQ(p->answer(), "ok");

    TSettingsStore store(shared.file);
    TRegIniFile reg("", &store);
    EXPECT_EQ(reg.ReadString("App", "Last", ""), "/p/a.jpg");
    EXPECT_EQ(reg.ReadSection("Shared").size(), size_t(kProcesses * (kValues - kDropped)));
    for (int i = 0; i < kProcesses; ++i)
        for (int k = 0; k < kValues; ++k)
            EXPECT_EQ(reg.ValueExists("Shared", "p" + std::to_string(i) + "_" + std::to_string(k)), k >= kDropped)
                << i << " " << k;
    // Only the settings file is left in its folder: no temporary files.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(shared.file.parent_path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}
