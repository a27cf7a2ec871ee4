// Saving through the controller keeps what the user had: the frames of a file the program could
// not hold, the file a format page aims at, the name a picture without a file was saved under, a
// photo's data and comment, and an orientation tag that still says how to show the pixels.
#include "editing/forms/UFilters.h"
#include "imaging/GIFLoader.h"
#include "shell/UMainClass.h"
#include "shell/USave.h"
#include "support/Command.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

std::string run(const std::string& cmd) { return testfiles::CommandOutput(cmd); }

struct AskingHost : TMainClassHost {
    std::vector<std::string> questions;
    bool answer = false;
    bool ConfirmReplace(const std::string& question) override
    {
        questions.push_back(question);
        return answer;
    }
};

// The save-options dialog is the program's for the test's length; its Save is pressed on the page
// given (-1: the page the format chose).
struct OptionsDialog {
    OptionsDialog() { InstallSaveDialog(); }
    ~OptionsDialog() { TImages::SetSaveDialog(nullptr); }
    static void SaveOnPage(int page)
    {
        QTimer::singleShot(0, [page] {
            ASSERT_NE(SaveForm, nullptr);
            if (page >= 0)
                SaveForm->Pages->setCurrentIndex(page);
            SaveForm->BSave->click();
        });
    }
};

// A copy of the camera fixture with an orientation (EXIF and XMP) and a comment of its own.
std::string taggedPhoto(const testfiles::TempDir& dir, const char* orientation = "6")
{
    const std::string photo = dir.path("photo.jpg");
    fs::copy_file(std::string(QN_TEST_DATA) + "/exif/camera.jpg", photo);
    const std::string cmd = std::string("exiftool -q -overwrite_original -n -Orientation=") + orientation +
                            " -XMP-tiff:Orientation=" + orientation + " -Comment='Harbour at dawn' " + photo;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return photo;
}

std::string orientation(const std::string& file) { return run("exiftool -n -s -s -s -EXIF:Orientation -XMP:Orientation " + file); }

} // namespace

TEST(Saving, AFileWithFramesThePictureLacksIsReplacedOnlyWhenTheUserSaysSo)
{
    testfiles::TempDir dir("saving");
    const std::string gif = dir.path("anim3.gif");
    fs::copy_file(std::string(QN_TEST_DATA) + "/gif/anim3.gif", gif);
    AskingHost host;
    TMainClass m({gif}, &host);
    ASSERT_TRUE(m.LoadFile(gif));
    const auto before = testfiles::ReadAll(gif);

    EXPECT_EQ(m.SaveFile(gif), -1);
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], "\"anim3.gif\" holds 3 frames, and the program holds only the first.\n"
                                 "Saving over it keeps that one alone: the other 2 frames are lost.\n\n"
                                 "Do you want to replace it?");
    EXPECT_EQ(testfiles::ReadAll(gif), before);

    // Another name is the user's own choice: nothing to ask.
    EXPECT_EQ(m.SaveFile(dir.path("still.gif")), 1);
    EXPECT_EQ(host.questions.size(), 1u);

    host.answer = true;
    EXPECT_EQ(m.SaveFile(gif), 1);
    EXPECT_EQ(CountGIFFrames(gif), 1);
    // The file holds the picture alone now.
    EXPECT_EQ(m.SaveFile(gif), 1);
    EXPECT_EQ(host.questions.size(), 2u);
    m.SetHost(nullptr);
}

// A picture without a file (a scan) asked to be saved as "scan.tif" and written as "scan.ada"
// through the ADA page is "scan.ada" from then on: title, the next save and App/Last.
TEST(Saving, APictureWithoutAFileTakesTheNameThePageWrote)
{
    testfiles::TempDir dir("saving");
    OptionsDialog dialog;
    TMainClass m({});
    TBitmap32 scan;
    scan.SetSize(24, 16);
    scan.Clear(0xFF336699);
    m.ReplaceImage(scan);
    ASSERT_TRUE(m.FileName.empty());

    OptionsDialog::SaveOnPage(0);
    ASSERT_EQ(m.SaveFile(dir.path("scan.tif")), 1);
    EXPECT_EQ(m.FileName, dir.path("scan.ada"));
    EXPECT_EQ(m.Title, "Lorvantica QN - [" + dir.path("scan.ada") + "]");
    EXPECT_TRUE(fs::exists(dir.path("scan.ada")));
    EXPECT_FALSE(fs::exists(dir.path("scan.tif")));

    OptionsDialog::SaveOnPage(-1);
    ASSERT_EQ(m.SaveFile(m.FileName), 1);
    EXPECT_FALSE(fs::exists(dir.path("scan.tif")));
    m.WriteViewSettings();
    EXPECT_EQ(m.Settings->ReadString("App", "Last", ""), dir.path("scan.ada"));
}

// A photo saved as TIFF and turned into a JPEG by the JPEG page keeps its EXIF, ICC and IPTC data
// and its comment, as a JPEG asked for by name does; a comment changed on disk is the one kept.
TEST(Saving, APageThatMakesAJPEGCarriesThePhotosDataAndComment)
{
    testfiles::TempDir dir("saving");
    const std::string photo = taggedPhoto(dir);
    OptionsDialog dialog;
    TMainClass m({photo});
    ASSERT_TRUE(m.LoadFile(photo));

    OptionsDialog::SaveOnPage(1);
    ASSERT_EQ(m.SaveFile(dir.path("copy.tif")), 1);
    const std::string copy = dir.path("copy.jpg");
    EXPECT_EQ(m.Loader().SavedFileName, copy);
    EXPECT_EQ(run("exiftool -s -s -s -Make -Model -IPTC:City -ICC_Profile:ProfileDescription " + copy),
              "Canon\nCanon EOS 5D\nKiel\nArtifex Software sRGB ICC Profile\n");
    EXPECT_EQ(run("rdjpgcom " + copy), "Harbour at dawn\n");

    m.CommentChanged("Harbour at noon");
    OptionsDialog::SaveOnPage(-1);
    ASSERT_EQ(m.SaveFile(copy), 1);
    EXPECT_EQ(run("rdjpgcom " + copy), "Harbour at noon\n");
}

// Turned in the program, a photo is saved as shown: its orientation tags say 1. Undo brings the
// stored pixels back, and with them the tag; an effect that does not turn keeps it.
TEST(Saving, ATurnedPhotoIsSavedUprightUntilTheTurnIsUndone)
{
    testfiles::TempDir dir("saving");
    const std::string photo = taggedPhoto(dir);
    TMainClass m({photo});
    ASSERT_TRUE(m.LoadFile(photo));
    m.Loader().AskOptions = 0;
    auto effect = [&](int index, int degrees) {
        m.RunDialog = [degrees](QDialog& d) {
            auto& fb = dynamic_cast<TFB&>(d);
            fb.DegreesCombo->setCurrentIndex(degrees);
            fb.OKClick();
            return true;
        };
        ASSERT_TRUE(m.ShowEffectBrowser(index));
    };
    const std::string out = dir.path("out.jpg");
    auto saved = [&] {
        EXPECT_EQ(m.SaveFile(out), 1);
        return orientation(out);
    };

    effect(kRotateEffect, 1);
    EXPECT_EQ(m.Image.Width(), 48); // turned a quarter
    EXPECT_EQ(saved(), "1\n1\n");
    m.Undo();
    EXPECT_EQ(saved(), "6\n6\n");
    m.Redo();
    EXPECT_EQ(saved(), "1\n1\n");
    m.Undo();
    effect(1, 0); // brightness and contrast
    EXPECT_EQ(saved(), "6\n6\n");
    effect(kRotateEffect, 4); // a flip
    EXPECT_EQ(saved(), "1\n1\n");
    // Another photo read starts unturned.
    ASSERT_TRUE(m.LoadFile(photo));
    m.Loader().AskOptions = 0;
    EXPECT_EQ(saved(), "6\n6\n");
}
