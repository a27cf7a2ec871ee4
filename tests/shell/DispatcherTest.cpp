/*
 * Follows commands and mouse events through TMainFrame, from ExecuteCommand or a mouse handler to
 * the controller, a TMainClass, and to the host that supplies messages, questions and names.
 * Recorder and Host take the two ends: they write calls down as text and give answers preset by
 * the test, so the order can be compared as well as the content. Where the resulting picture or
 * setting counts, as with deleting or the wheel, a plain TMainClass is used instead. The tests
 * that rename, delete or load files work in a temporary folder named after the process id and
 * remove it at the end.
 */
#include "widgets/GR32_Image.h"
#include "shell/UMainClass.h"
#include "shell/UMainFrame.h"

#include "support/SaneConfig.h"

#include <QDialog>
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Records what the dispatcher asks of the controller.
struct Recorder : TMainClass {
    Recorder() : TMainClass({}) {}
    std::vector<std::string> calls;
    int shows = 0;
    // Counts instead of drawing; a test resets shows and then reads whether the command asked for
    // a redraw.
    void ShowImage(TImage32&) override { ++shows; }
    void ClearView(TImage32&) const override {}
    void SetCentered(bool on) override { calls.push_back(on ? "SetCentered(1)" : "SetCentered(0)"); }
    void SetAutoZoom(bool on) override { calls.push_back(on ? "SetAutoZoom(1)" : "SetAutoZoom(0)"); }
    // The comma operator records the call first and then yields the return value; the other
    // one-line overrides with a result do the same.
    bool NextImage() override { return calls.push_back("NextImage"), true; }
    bool PreviousImage() override { return calls.push_back("PreviousImage"), true; }
    void ZoomIn() override { calls.push_back("ZoomIn"); }
    void ZoomOut() override { calls.push_back("ZoomOut"); }
    void MoveBy(int dx, int dy) override { calls.push_back("MoveBy(" + std::to_string(dx) + "," + std::to_string(dy) + ")"); }
    int SaveFile(const std::string& f) override { return calls.push_back("SaveFile(" + f + ")"), saveResult; }
    bool LoadFile(const std::string& f) override { return calls.push_back("LoadFile(" + f + ")"), true; }
    bool ShowEffectBrowser(int effect) override
    {
        return calls.push_back("ShowEffectBrowser(" + std::to_string(effect) + ")"), dialogOk;
    }
    bool ShowTuningWizard() override { return calls.push_back("ShowTuningWizard"), dialogOk; }
    // What SaveFile answers: 1 for saved, 0 when no writer knows the format, -1 when its options
    // dialog was cancelled.
    int saveResult = 1;
    // Shared by the effect browser and the tuning wizard: false means closed without OK.
    bool dialogOk = false;
};

// The answers are plain fields that a test sets before it runs a command; the defaults amount to a
// user who cancels.
struct Host : TMainFrameHost {
    std::vector<std::string> calls;
    std::string answer;
    bool answerOk = false;
    void StopSlideshow() override { calls.push_back("StopSlideshow"); }
    void ToggleFullScreen() override { calls.push_back("ToggleFullScreen"); }
    void UpdateStatusBar() override { calls.push_back("UpdateStatusBar"); }
    bool ShowOptions(int page) override { return calls.push_back("ShowOptions(" + std::to_string(page) + ")"), true; }
    void ShowMessage(const std::string& t) override { calls.push_back("Message: " + t); }
    bool AskSaveFileName(std::string& name) override
    {
        // name goes in as the proposal and comes out as the answer, so it has to be recorded
        // before it is overwritten.
        calls.push_back("AskSave(" + name + ")");
        name = answer;
        return answerOk;
    }
    // Unlike AskSaveFileName this records nothing, so in the rename test calls holds only what the
    // frame did besides asking.
    bool AskNewFileName(std::string& name) override
    {
        name = answer;
        return answerOk;
    }
    std::vector<std::string> scanners;
    // -1 plays the cancelled chooser: the function then returns false. Other values are an index
    // into devices.
    int scannerChoice = -1;
    bool ChooseScanner(const std::vector<TScannerDevice>& devices, int& index) override
    {
        for (const TScannerDevice& d : devices)
            scanners.push_back(d.Name);
        index = scannerChoice;
        return scannerChoice >= 0;
    }
    std::vector<std::string> settingsAsked;
    TScanSettings settingsChosen;
    bool ScannerSettings(const TScannerDevice& device, TScanSettings& settings) override
    {
        settingsAsked.push_back(device.Name);
        // Passes the chosen values on through SetScanSetting. With none chosen, the settings stay
        // as they came in and are still accepted.
        for (const auto& [name, value] : settingsChosen)
            SetScanSetting(settings, name, value);
        return true;
    }
};

} // namespace

TEST(Dispatcher, RedrawTable)
{
    Recorder m;
    // Shows up again as the distance in the MoveBy texts of the table.
    m.MoveStep = 30;
    Host host;
    TMainFrame frame(m, &host);
    // One row per command code. Codes 3 and 8 stand as not redrawing because dialogOk is still
    // false here, and the moves 9 to 12 do not go through ShowImage. Codes 20 and 255 lead to no
    // recorded call and still redraw.
    struct Case {
        int code;
        bool redraw;
        const char* call; // what the controller was asked, if anything
    } cases[] = {
        {0, true, nullptr},           {1, false, nullptr},           {2, true, "SetCentered(1)"},
        {3, false, "ShowEffectBrowser(0)"}, {4, true, "SetAutoZoom(1)"},   {5, true, nullptr},
        {6, true, "NextImage"},       {7, true, "PreviousImage"},    {8, false, "ShowTuningWizard"},
        {9, false, "MoveBy(0,-30)"},  {10, false, "MoveBy(30,0)"},   {11, false, "MoveBy(-30,0)"},
        {12, false, "MoveBy(0,30)"},  {14, false, nullptr},          {15, false, nullptr},
        {16, false, nullptr},         {17, false, nullptr},          {18, true, "ZoomIn"},
        {19, true, "ZoomOut"},        {20, true, nullptr},           {255, true, nullptr},
    };
    for (const Case& c : cases) {
        // All three records are reset, so each row sees just its own calls.
        m.calls.clear();
        m.shows = 0;
        host.calls.clear();
        frame.ExecuteCommand(uint8_t(c.code), 0);
        EXPECT_EQ(m.shows, c.redraw ? 1 : 0) << "code " << c.code;
        if (c.call)
            EXPECT_EQ(m.calls, std::vector<std::string>{c.call}) << "code " << c.code;
        else
            EXPECT_TRUE(m.calls.empty()) << "code " << c.code;
        // Every command in the table is framed by StopSlideshow at the front and UpdateStatusBar
        // at the back. The checks after the loop rely on this when they read calls[1], the first
        // call between the two.
        ASSERT_FALSE(host.calls.empty());
        EXPECT_EQ(host.calls.front(), "StopSlideshow") << "code " << c.code;
        EXPECT_EQ(host.calls.back(), "UpdateStatusBar") << "code " << c.code;
    }
    // The effect browser and the tuning wizard redraw only when they closed with OK.
    m.dialogOk = true;
    m.shows = 0;
    m.calls.clear();
    frame.ExecuteCommand(cmdEffectBrowser, 7);
    frame.ExecuteCommand(cmdTuningWizard, 0);
    // One redraw for each of the two dialogs.
    EXPECT_EQ(m.shows, 2);
    EXPECT_EQ(m.calls, (std::vector<std::string>{"ShowEffectBrowser(7)", "ShowTuningWizard"}));
    host.calls.clear();
    frame.ExecuteCommand(cmdOptions, 1);
    EXPECT_EQ(host.calls[1], "ShowOptions(1)");
    host.calls.clear();
    frame.ExecuteCommand(cmdFullScreen, 0);
    EXPECT_EQ(host.calls[1], "ToggleFullScreen");
}

TEST(Dispatcher, WheelAndMiddleButtonFollowTheSettings)
{
    TMainClass m({});
    Host host;
    TMainFrame frame(m, &host);
    frame.Image->resize(100, 100);
    // One below the upper limit of 30: the first step up reaches it, the second has no effect, and
    // a step down returns to 29.
    m.ZoomStep = 29;
    frame.FrameMouseWheelUp();
    frame.FrameMouseWheelUp(); // stays at 30
    EXPECT_EQ(m.ZoomStep, 30);
    frame.FrameMouseWheelDown();
    EXPECT_EQ(m.ZoomStep, 29);
    host.calls.clear();
    std::string shown;
    // Takes the place of running the dialog, which would wait for a user. It notes the title and
    // answers false, as if the dialog had been cancelled.
    m.RunDialog = [&](QDialog& dialog) { return shown = dialog.windowTitle().toStdString(), false; };
    frame.ImageMouseDown(Qt::MiddleButton); // default: the tuning wizard
    EXPECT_EQ(shown, "Tuning Wizard");
    host.calls.clear();
    // The left button starts no command, so not even StopSlideshow is recorded.
    frame.ImageMouseDown(Qt::LeftButton);
    EXPECT_TRUE(host.calls.empty());
}

TEST(Dispatcher, SaveAsProposesNameInTheSameFolder)
{
    // The last extension is dropped and the remaining dots of the name become underscores:
    // img.2024.01.jpg gives img_2024_01. Dots in the folder, as in my.photos, stay.
    EXPECT_EQ(ProposeSaveName("/home/u/my.photos/img.2024.01.jpg"), "/home/u/my.photos/img_2024_01");
    EXPECT_EQ(ProposeSaveName("/x/plain"), "/x/plain");
    EXPECT_EQ(ProposeSaveName(""), "");

    Recorder m;
    m.FileName = "/p.q/a.b.bmp";
    Host host;
    TMainFrame frame(m, &host);
    host.answerOk = false;
    EXPECT_FALSE(frame.SaveAs());
    // The proposal derived from FileName reached the host. After the cancelled question SaveFile
    // must not be called, which the next check confirms.
    EXPECT_EQ(host.calls, std::vector<std::string>{"AskSave(/p.q/a_b)"});
    EXPECT_TRUE(m.calls.empty());

    // No writer for the chosen extension: said, and not counted as saved.
    host.calls.clear();
    host.answerOk = true;
    host.answer = "/p.q/out.nowriter";
    m.saveResult = 0;
    EXPECT_FALSE(frame.SaveAs());
    // Only the result 0 is tested for a message; SaveAs returns true only for the result 1 among
    // the three tried.
    EXPECT_EQ(host.calls.back(), "Message: Unsupported file format!");
    m.saveResult = -1; // the options dialog was cancelled
    EXPECT_FALSE(frame.SaveAs());
    m.saveResult = 1;
    EXPECT_TRUE(frame.SaveAs());
}

TEST(Dispatcher, RenameNeverReplacesAFile)
{
    const fs::path dir = fs::temp_directory_path() / ("qn-rename-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    // Both files exist with different contents, so an overwritten b.bmp would be noticed by its
    // text.
    const std::string a = (dir / "a.bmp").string(), b = (dir / "b.bmp").string();
    std::ofstream(a) << "first";
    std::ofstream(b) << "second";

    Recorder m;
    m.FileName = a;
    Host host;
    TMainFrame frame(m, &host);
    host.answerOk = true;

    host.answer = a; // unchanged: nothing happens
    EXPECT_FALSE(frame.RenameCurrentFile());
    EXPECT_TRUE(host.calls.empty());

    host.answer = b; // exists: refused and said
    EXPECT_FALSE(frame.RenameCurrentFile());
    ASSERT_EQ(host.calls.size(), 1u);
    // Only the start of the message is fixed; what follows it may vary.
    EXPECT_EQ(host.calls[0].rfind("Message: The file could not be renamed.", 0), 0u);
    std::string text;
    std::ifstream(b) >> text;
    EXPECT_EQ(text, "second");
    EXPECT_TRUE(fs::exists(a));

    host.answer = (dir / "nosuchdir" / "c.bmp").string(); // the move fails
    EXPECT_FALSE(frame.RenameCurrentFile());
    // A failed move must leave the original where it was.
    EXPECT_TRUE(fs::exists(a));

    host.answer = (dir / "sub" / "c.bmp").string(); // into another folder
    EXPECT_TRUE(frame.RenameCurrentFile());
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(host.answer));
    // After the move the controller is told to load the new path. Recorder only writes that call
    // down, so the test sets FileName itself before the next rename.
    EXPECT_EQ(m.calls.back(), "LoadFile(" + host.answer + ")");

    // A bare name stays in the file's folder.
    m.FileName = host.answer;
    host.answer = "d.bmp";
    EXPECT_TRUE(frame.RenameCurrentFile());
    EXPECT_TRUE(fs::exists(dir / "sub" / "d.bmp"));
    // A bare name must not be resolved against the working directory of the process.
    EXPECT_FALSE(fs::exists(fs::current_path() / "d.bmp"));
    EXPECT_EQ(m.calls.back(), "LoadFile(" + (dir / "sub" / "d.bmp").string() + ")");
    host.answer = (dir / "sub" / "d.bmp").string();

    std::string error;
    // Called directly this time: b.bmp is still there from the refused rename, so the move fails
    // and gives its reason in error.
    EXPECT_FALSE(MoveFileNoReplace(host.answer, b, error));
    EXPECT_FALSE(error.empty());
    fs::remove_all(dir);
}

TEST(Dispatcher, DeleteAsksThenShowsThePictureThatTakesItsPlace)
{
    const fs::path dir = fs::temp_directory_path() / ("qn-delete-" + std::to_string(::getpid()));
    fs::create_directories(dir / "data");
    // The trash of this test lives in its own folder.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / "data").string()));
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        // The widths are 1, 2 and 3 for a, b and c, so the width of the loaded picture tells which
        // file it came from.
        bmp.SetSize(name[0] - 'a' + 1, 1);
        bmp.SaveToFile((dir / name).string());
    }
    const std::string a = (dir / "a.bmp").string(), b = (dir / "b.bmp").string(), c = (dir / "c.bmp").string();
    // Only b is passed in. That c and later a take its place shows that the neighbours come from
    // the folder.
    TMainClass m({b});
    ASSERT_TRUE(m.LoadCurrent());
    // Adds the yes or no question to Host, with an answer that can be switched between commands.
    struct Asking : Host {
        bool yes = false;
        bool AskYesNo(const std::string& t) override { return calls.push_back("Ask: " + t), yes; }
    } host;
    TMainFrame frame(m, &host);

    frame.ExecuteCommand(cmdRecycle, 0); // answered no: the file stays
    // Element 1, because StopSlideshow comes first.
    EXPECT_EQ(host.calls[1], "Ask: Are you sure you want to move \"b.bmp\" to the trash?");
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(m.FileName, b);

    host.yes = true;
    frame.ExecuteCommand(cmdRecycle, 0); // the next picture takes its place
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(m.FileName, c);
    EXPECT_EQ(m.Image.Width(), 3);
    EXPECT_EQ(m.Title, ProductTitle + " - [" + c + "]");
    frame.ExecuteCommand(cmdRecycle, 0); // the last one: the one before it
    EXPECT_EQ(m.FileName, a);
    EXPECT_EQ(m.Image.Width(), 1);
    frame.ExecuteCommand(cmdRecycle, 0); // nothing left
    EXPECT_FALSE(fs::exists(a));
    // With the folder empty, file name, picture and title all have to fall back to the state
    // without a file.
    EXPECT_TRUE(m.FileName.empty());
    EXPECT_TRUE(m.Image.Empty());
    EXPECT_EQ(m.Title, ProductTitle);
    // Remembers how many calls there were, so the search below looks only at those of the last
    // command and skips the earlier questions.
    const size_t asked = host.calls.size();
    frame.ExecuteCommand(cmdRecycle, 0); // no file: no question
    EXPECT_EQ(std::count_if(host.calls.begin() + std::ptrdiff_t(asked), host.calls.end(),
                            [](const std::string& s) { return s.rfind("Ask:", 0) == 0; }),
              0);
    // One file for each confirmed deletion; the refused command and the one without a file added
    // nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data" / "Trash" / "files"), fs::directory_iterator()), 3);

    // A null array means the variable was not set at all, which differs from set but empty, so it
    // is removed again and not set to an empty value.
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
    fs::remove_all(dir);
}

TEST(Dispatcher, AFailingCommandFromTheMouseIsShown)
{
    const fs::path dir = fs::temp_directory_path() / ("qn-badnext-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    TBitmap good;
    good.SetPixelFormat(pf24bit);
    good.SetSize(2, 2);
    good.SaveToFile((dir / "a.bmp").string());
    // Has the two letters a bitmap starts with but no valid content after them, so it is found as
    // the next picture and then fails to load.
    std::ofstream(dir / "b.bmp") << "BM this is not a bitmap at all";
    TMainClass m({(dir / "a.bmp").string()});
    ASSERT_TRUE(m.LoadCurrent());
    Host host;
    TMainFrame frame(m, &host);
    // Gives the middle button a command of its own, the one that runs into b.bmp.
    m.WheelClick = cmdNextImage;
    // Sends the signal and does not call ImageMouseDown, so the handler runs as it does for a real
    // click. A failure has to become a message there, since exceptions must not pass through Qt's
    // signal delivery.
    emit frame.Image->MouseDown(Qt::MiddleButton, 1, 1);
    ASSERT_FALSE(host.calls.empty());
    // The message names the file first; that file has no picture, so nothing is left to save.
    EXPECT_EQ(host.calls.back().rfind("Message: " + (dir / "b.bmp").string() + "\n", 0), 0u);
    EXPECT_TRUE(m.FileName.empty());
    fs::remove_all(dir);
}

// Command 0: without a device the user is told so; otherwise the chosen scanner's picture becomes
// the picture, with an undo copy, and the view is drawn again. A source dialog cancelled changes
// nothing.
TEST(Dispatcher, AcquireImageTakesThePictureOfTheChosenScanner)
{
    Recorder m;
    Host host;
    TMainFrame frame(m, &host);
    frame.ExecuteCommand(cmdAcquireImage, 0);
    // Searched for anywhere in calls, because the command's other calls stand around the message.
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "Message: Twain is not installed."), host.calls.end());
    EXPECT_TRUE(host.scanners.empty());

    // The part without a device has been checked by now; what follows needs the backend's
    // simulated scanners.
    if (!SaneTestBackendInstalled())
        GTEST_SKIP() << "the SANE test backend is not installed";
    // Must be set up before the next command, which then finds the two devices test:0 and test:1.
    SaneConfig config("test\n", "number_of_devices 2\nresolution 50.0\ntest-picture \"Grid\"\n");
    // A 3 by 3 picture marks the state before the scan; its width is looked for again after the
    // cancelled choice and in the undo copy.
    m.Image.SetSize(3, 3);
    frame.ExecuteCommand(cmdAcquireImage, 0); // cancelled
    EXPECT_EQ(host.scanners, (std::vector<std::string>{"test:0", "test:1"}));
    EXPECT_EQ(m.Image.Width(), 3);
    EXPECT_FALSE(m.CanUndo());

    // Index 1 selects test:1, the second device offered.
    host.scannerChoice = 1;
    m.shows = 0;
    frame.ExecuteCommand(cmdAcquireImage, 0);
    ASSERT_EQ(m.Image.Width(), 157);
    ASSERT_EQ(m.Image.Height(), 196);
    // The grid has light and dark cells; these two points, 20 pixels apart, fall into one of each.
    EXPECT_EQ(m.Image.Pixel(5, 5), clWhite32);
    EXPECT_EQ(m.Image.Pixel(25, 5), Color32(0, 0, 0));
    EXPECT_EQ(m.shows, 1);
    ASSERT_TRUE(m.CanUndo());
    EXPECT_EQ(m.UndoImage.Width(), 3);
    // What a save writes is the scanned picture.
    EXPECT_EQ(m.Loader().Picture.Bitmap().Width(), 157);
    // One entry after two commands: the cancelled choice never got as far as the settings.
    EXPECT_EQ(host.settingsAsked, std::vector<std::string>{"test:1"});

    // The settings the user chose are the scan's.
    host.settingsChosen = {{"resolution", "25"}};
    frame.ExecuteCommand(cmdAcquireImage, 0);
    // Half the resolution, 25 in place of 50, gives half the size: 157 becomes 78 and 196 becomes
    // 98.
    EXPECT_EQ(m.Image.Width(), 78);
    EXPECT_EQ(m.Image.Height(), 98);
}
