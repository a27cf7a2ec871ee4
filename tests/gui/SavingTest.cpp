// Saving in the real window keeps what the user had: an animation's frames, a photo's comment and
// an orientation that still says how to show the pixels; and two windows of the program share
// their settings file without undoing each other.
#include "XSession.h"

#include "support/Command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string run(const std::string& cmd) { return testfiles::CommandOutput(cmd); }

std::string bytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One line of identify's per frame.
int frames(const std::string& file)
{
    const std::string out = run("identify " + file + " 2>/dev/null");
    int n = 0;
    for (char c : out)
        n += c == '\n';
    return n;
}

const char* const kQuestion = "^Lorvantica QN$";

// Opens a menu of the menu bar with its Alt key and waits for its popup, one more window on the
// screen: keys sent before it opened would reach the main window.
// A copy of the camera fixture (EXIF, IPTC, an ICC profile) with the tags exiftool writes.
std::string cameraPhoto(gui::TXSession& x, const std::string& tags)
{
    const std::string photo = (x.Dir() / "photo.jpg").string();
    std::filesystem::copy_file(std::string(QN_TEST_DATA) + "/exif/camera.jpg", photo);
    run("exiftool -q -overwrite_original -n " + tags + " " + photo);
    return photo;
}

// Esc in the window ends the program.
void quit(gui::TXSession& x, const std::string& window)
{
    x.Activate(window);
    x.Key("Escape");
    EXPECT_EQ(x.WaitExit(), 0);
}

// Ctrl+S in the window, then Esc (cancel) or Return (Save) in the save options.
void saveWithOptions(gui::TXSession& x, const std::string& window, const char* answer)
{
    x.Activate(window);
    x.Key("ctrl+s");
    x.WaitFocus(x.WaitWindow("^Save Options$"));
    x.Key(answer);
    EXPECT_TRUE(x.WaitGone("^Save Options$"));
}

} // namespace

// Ctrl+S on an animation the program shows one frame of: a question names the frames that would
// be lost; Esc keeps the file, Save flattens it.
TEST(SavingWindow, CtrlSOverAnAnimatedGIFAsksFirst)
{
    gui::TXSession x;
    const std::string gif = (x.Dir() / "anim3.gif").string();
    run("convert -delay 50 -size 200x200 xc:red xc:green xc:blue -loop 0 " + gif);
    ASSERT_EQ(frames(gif), 3);
    const std::string before = bytes(gif);
    x.Start({gif});
    const auto window = x.WaitWindow("^Lorvantica QN - \\[.*/anim3\\.gif\\]$");
    x.Activate(window);

    x.Key("ctrl+s");
    x.WaitFocus(x.WaitWindow(kQuestion));
    x.Screenshot("question");
    x.Key("Escape");
    EXPECT_TRUE(x.WaitGone(kQuestion));
    EXPECT_EQ(frames(gif), 3);
    EXPECT_TRUE(bytes(gif) == before);

    x.Activate(window);
    x.Key("ctrl+s");
    x.WaitFocus(x.WaitWindow(kQuestion));
    x.Key("alt+s");
    EXPECT_TRUE(x.WaitGone(kQuestion));
    EXPECT_TRUE(x.WaitFor([&] { return frames(gif) == 1; })) << frames(gif);
    quit(x, window);
}

// Ctrl+S on a photo with a comment of its own: Esc in the save options leaves the file as it was,
// Save keeps the comment. A comment changed in Image Info is the one the next save keeps.
TEST(SavingWindow, CtrlSKeepsThePhotosOwnComment)
{
    gui::TXSession x;
    const std::string photo = cameraPhoto(x, "-Comment='Harbour at dawn'");
    ASSERT_EQ(run("rdjpgcom " + photo), "Harbour at dawn\n");
    const std::string before = bytes(photo);
    x.Start({photo});
    const auto window = x.WaitWindow("^Lorvantica QN - \\[.*/photo\\.jpg, EXIF, IPTC, Comment\\]$");
    saveWithOptions(x, window, "Escape");
    EXPECT_TRUE(bytes(photo) == before);

    saveWithOptions(x, window, "Return");
    EXPECT_TRUE(x.WaitFor([&] { return bytes(photo) != before; }));
    EXPECT_EQ(run("rdjpgcom " + photo), "Harbour at dawn\n");
    EXPECT_EQ(run("identify -format '%m %wx%h' " + photo), "JPEG 64x48");

    // Image Info rewrites the comment in the file; the next save keeps that one.
    x.Activate(window);
    x.Key("ctrl+i");
    const auto info = x.WaitWindow("^Image Info$");
    x.WaitFocus(info);
    x.Key("ctrl+Tab ctrl+Tab"); // from the EXIF page past IPTC to the comment
    x.Click(info, 260, 200);
    x.Key("ctrl+a");
    x.Type("Harbour at noon");
    x.Key("Escape");
    EXPECT_TRUE(x.WaitGone("^Image Info$"));
    EXPECT_EQ(run("rdjpgcom " + photo), "Harbour at noon\n");
    saveWithOptions(x, window, "Return");
    EXPECT_EQ(run("rdjpgcom " + photo), "Harbour at noon\n");
    quit(x, window);
}

// A photo tagged "rotate 90 CW" is shown as stored; turned with Effects > Rotate and saved, its
// pixels are what the user saw, so the tag says 1.
TEST(SavingWindow, ARotatedPhotoIsSavedWithOrientationOne)
{
    gui::TXSession x;
    const std::string photo = cameraPhoto(x, "-Orientation=6");
    ASSERT_EQ(run("exiftool -n -s -s -s -Orientation " + photo), "6\n");
    x.Start({photo});
    const auto window = x.WaitWindow("^Lorvantica QN - \\[.*/photo\\.jpg");
    x.Activate(window);

    // Effects > Rotate: the menu's last effect, just above "Automatic".
    x.OpenMenu("alt+c");
    x.Key("Up Up Return");
    const auto browser = x.WaitWindow("^Effect Browser$");
    x.WaitFocus(browser);
    // To "Degrees", then its next item, "Rotate 90°"; Return is OK.
    x.Key("Tab Tab Tab Tab Tab Tab Tab Tab Down");
    x.Screenshot("rotate");
    x.Key("Return");
    EXPECT_TRUE(x.WaitGone("^Effect Browser$"));

    saveWithOptions(x, window, "Return");
    EXPECT_TRUE(x.WaitFor([&] { return run("exiftool -n -s -s -s -Orientation " + photo) == "1\n"; }))
        << run("exiftool -n -s -s -s -Orientation " + photo);
    EXPECT_EQ(run("identify -format '%wx%h' " + photo), "48x64");
    quit(x, window);
}

// Two windows: A changes options, B, started before that, is closed. B writes what it changed
// (the picture it showed) and nothing it only held: A's options stay in the shared file.
TEST(SavingWindow, ClosingASecondWindowKeepsTheFirstsOptions)
{
    gui::TXSession x;
    const std::string a = gui::Picture(x.Dir() / "a.bmp", 60, 40), b = gui::Picture(x.Dir() / "b.bmp", 60, 40, 90);
    x.Start({a});
    const auto windowA = x.WaitWindow("^Lorvantica QN - \\[.*/a\\.bmp\\]$");
    gui::TChild second = x.StartAnother({b});
    const auto windowB = x.WaitWindow("^Lorvantica QN - \\[.*/b\\.bmp\\]$");

    // In A: Options, the Viewer page, "Solid Color" and the grid size "Large", OK.
    x.Activate(windowA);
    x.Key("ctrl+alt+Return");
    x.WaitFocus(x.WaitWindow("^Options$"));
    x.Key("End Tab space Tab End Return");
    EXPECT_TRUE(x.WaitGone("^Options$"));
    EXPECT_TRUE(x.WaitFor([&] { return x.Settings()["Checkerboard"]["Size"] == "5"; }));

    x.Close(windowB);
    EXPECT_EQ(second.Wait(std::chrono::seconds(30)), 0);
    auto settings = x.Settings();
    EXPECT_EQ(settings["Checkerboard"]["Enabled"], "0");
    EXPECT_EQ(settings["Checkerboard"]["Size"], "5");
    EXPECT_EQ(settings["Mouse"]["Wheel_Up"], "18");
    EXPECT_EQ(settings["Slideshow"]["Time"], "1000");
    EXPECT_EQ(settings["Album"]["Thumb_Size_Horizontal"], "130");
    EXPECT_EQ(settings["App"]["Last"], b);

    quit(x, windowA);
    settings = x.Settings();
    EXPECT_EQ(settings["Checkerboard"]["Enabled"], "0");
    EXPECT_EQ(settings["App"]["Last"], a);
}

// Save As "holiday.tif" beside the photo "holiday.jpg", then the JPEG page: the target is the photo
// now, which the file chooser never confirmed. Save asks; Esc keeps the photo and the dialog.
TEST(SavingWindow, AFormatPageAimingAtAnExistingFileAsks)
{
    gui::TXSession x;
    const std::string photo = (x.Dir() / "holiday.jpg").string();
    run("convert -size 64x48 gradient:green-yellow " + photo + " && exiftool -q -overwrite_original -Make=Canon " + photo);
    const std::string before = bytes(photo);
    x.Start({photo});
    const auto window = x.WaitWindow("^Lorvantica QN - \\[.*/holiday\\.jpg");
    x.Activate(window);

    x.OpenMenu("alt+f");
    x.Key("Down Down Return"); // Save As...
    x.WaitFocus(x.WaitWindow("^Save As$"));
    x.Type("holiday.tif");
    x.Key("Return");
    const auto options = x.WaitWindow("^Save Options$");
    x.WaitFocus(options);
    x.Key("ctrl+Tab ctrl+Tab Return"); // TIFF, ADA, JPEG; Save
    x.WaitFocus(x.WaitWindow(kQuestion));
    x.Screenshot("question");
    x.Key("Escape");
    EXPECT_TRUE(x.WaitGone(kQuestion));
    EXPECT_FALSE(x.Windows("^Save Options$").empty());
    x.Activate(options);
    x.Key("Escape");
    EXPECT_TRUE(x.WaitGone("^Save Options$"));
    EXPECT_TRUE(bytes(photo) == before);
    EXPECT_FALSE(std::filesystem::exists(x.Dir() / "holiday.tif"));
    quit(x, window);
}
