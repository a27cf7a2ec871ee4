/*
 * Drives the options dialog in-process through its own widgets and checks the outcome in the
 * settings store, on disk or in a second dialog. A dialog fills its controls from the store while
 * it is constructed; OKClick writes them back, and reject leaves the store as it finds it. The
 * store is one shared instance, so the fixture empties it before and after each test. Files on
 * disk are outside that cleaning, so tests that need a certain state there set it up themselves.
 */
#include "shell/UOptions.h"

#include "platform/classlib/Registry.h"
#include "shell/FileAssociations.h"
#include "widgets/UFolders.h"
#include "widgets/controls/ClrPanel.h"
#include "widgets/controls/ColorBtns.h"
#include "widgets/controls/RealSpin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {
TSettingsStore& store() { return TSettingsStore::Instance(); }

// Works by whole sections, so keys that the dialog does not own go as well and the next dialog
// starts from its built-in defaults.
void clearSettings()
{
    for (const auto& s : store().SectionNames())
        store().EraseSection(s);
}

// Returns the stored text unconverted, so that a test can pin the exact characters written. An
// absent value gives "<missing>", which keeps it apart from one stored as an empty text.
std::string raw(const std::string& section, const std::string& name)
{
    std::string v;
    return store().ReadValue(section, name, v) ? v : "<missing>";
}

fs::path programFolder() { return fs::path(Folders().ProgramFolder); }

class OptionsTest : public ::testing::Test {
protected:
    // Cleaning on both sides covers settings left from before the first test as well as those a
    // test writes; googletest runs TearDown even after a failed ASSERT.
    void SetUp() override { clearSettings(); }
    void TearDown() override { clearSettings(); }
};
} // namespace

TEST_F(OptionsTest, EveryPageOpensWithItsHeading)
{
    TOptions d;
    EXPECT_EQ(d.windowTitle(), "Options");
    // The list text "Mouse " ends in a space but its heading has a single space before the dash,
    // so a heading is not simply the list text with " - Options" added.
    const char* names[] = {"Album", "File Types", "Mouse ", "Slideshow", "Viewer"};
    const char* headings[] = {"Album - Options", "File Types - Options", "Mouse - Options",
                              "Slideshow - Options", "Viewer - Options"};
    ASSERT_EQ(d.ListBox->count(), 5);
    EXPECT_EQ(d.Pages->currentIndex(), 0);
    EXPECT_EQ(d.Heading->text(), "Album - Options");
    // Runs from the last page down because page 0 is already showing: starting there would select
    // the current row again and change nothing.
    for (int i = 4; i >= 0; --i) {
        EXPECT_EQ(d.ListBox->item(i)->text(), names[i]);
        d.ListBox->setCurrentRow(i);
        EXPECT_EQ(d.Pages->currentIndex(), i);
        EXPECT_EQ(d.Heading->text(), headings[i]);
    }
    // The other direction: a page chosen from code must move the list selection and the heading
    // too.
    d.ShowPage(3);
    EXPECT_EQ(d.ListBox->currentRow(), 3);
    EXPECT_EQ(d.Heading->text(), "Slideshow - Options");
    d.ShowPage(99); // out of range: the last page
    EXPECT_EQ(d.Pages->currentIndex(), 4);
}

TEST_F(OptionsTest, DefaultsWithoutSettings)
{
    TOptions d;
    EXPECT_EQ(d.HorizontalSlider->value(), 130);
    EXPECT_EQ(d.VerticalSlider->value(), 130);
    EXPECT_EQ(d.HorizontalEdit->text(), "130");
    EXPECT_TRUE(d.Symmetric->isChecked());
    EXPECT_FALSE(d.ClearCache->isChecked());
    EXPECT_FALSE(d.FlipButtons->isChecked());
    // The item count is asserted before texts are read by position. The positions matter beyond
    // display: "Zoom Out" is item 19 here and is stored as code 19.
    ASSERT_EQ(d.RollUp->count(), 20);
    EXPECT_EQ(d.RollUp->itemText(0), "Acquire Image");
    EXPECT_EQ(d.RollUp->itemText(4), "Full View Image ");
    EXPECT_EQ(d.WheelClick->itemText(19), "Zoom Out");
    EXPECT_EQ(d.RollUp->currentText(), "Zoom In");
    EXPECT_EQ(d.RollDown->currentText(), "Zoom Out");
    EXPECT_EQ(d.WheelClick->currentText(), "Modification Wizard");
    EXPECT_EQ(d.SlideSlider->value(), 1000);
    EXPECT_EQ(d.SlideEdit->text(), "1000");
    EXPECT_TRUE(d.ColorGrid->isChecked());
    EXPECT_FALSE(d.SolidColor->isChecked());
    EXPECT_EQ(d.GridSize->currentText(), "Medium");
    EXPECT_EQ(d.BackgroundColor->Color(), RGB(0x7F, 0x7F, 0x7F));
    // Filling the controls while loading must not count as a change by the user.
    EXPECT_FALSE(d.ThumbnailChanged());
}

TEST_F(OptionsTest, OkWritesTheExactValueTexts)
{
    {
        // The dialog is left untouched, so what OK stores is its defaults, written out in full
        // even though the store was empty.
        TOptions d;
        d.OKClick();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    // The colour is a signed 32-bit number with full alpha on top: grey 7F7F7F becomes 0xFF7F7F7F,
    // which reads as -8421505. "Medium" is stored as 4, and Rebuild_Tree stays absent because the
    // cache box is not ticked.
    const std::map<std::pair<std::string, std::string>, std::string> expected = {
        {{"Album", "Thumb_Size_Horizontal"}, "130"}, {{"Album", "Thumb_Size_Vertical"}, "130"},
        {{"Album", "Thumb_Size_Symmetric"}, "1"},    {{"Album", "Rebuild_Tree"}, "<missing>"},
        {{"Mouse", "Flip_Buttons"}, "0"},            {{"Mouse", "Wheel_Up"}, "18"},
        {{"Mouse", "Wheel_Down"}, "19"},             {{"Mouse", "Wheel_Click"}, "8"},
        {{"Slideshow", "Time"}, "1000"},             {{"Checkerboard", "Size"}, "4"},
        {{"Checkerboard", "Color"}, "-8421505"},     {{"Checkerboard", "Enabled"}, "1"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(raw(key.first, key.second), value) << key.first << "/" << key.second;
}

TEST_F(OptionsTest, ChoicesStoreCodesAndIndexes)
{
    // The stored grid size is the list index plus 2: index 0 gives "2", index 3 gives "5". The
    // last case matters after the loop too, as its values are the ones read back.
    struct Case {
        int grid;
        const char* size;
        const char* rollUp;
        const char* code;
    } cases[] = {{0, "2", "Change Next Image", "6"}, {3, "5", "Acquire Image", "0"}, {1, "3", "Zoom Out", "19"}};
    for (const auto& c : cases) {
        // The store is not cleared between cases, so each later dialog loads the previous case's
        // values and has to overwrite them.
        TOptions d;
        d.GridSize->setCurrentIndex(c.grid);
        d.RollUp->setCurrentText(c.rollUp);
        d.SolidColor->setChecked(true);
        d.FlipButtons->setChecked(true);
        d.SlideEdit->setText("2500");
        d.BackgroundColor->SetColor(RGB(0x12, 0x34, 0x56));
        d.OKClick();
        EXPECT_EQ(raw("Checkerboard", "Size"), c.size);
        EXPECT_EQ(raw("Mouse", "Wheel_Up"), c.code);
        EXPECT_EQ(raw("Checkerboard", "Enabled"), "0");
        EXPECT_EQ(raw("Mouse", "Flip_Buttons"), "1");
        EXPECT_EQ(raw("Slideshow", "Time"), "2500");
        // Red sits in bits 16 to 23 of the stored number, so 12, 34, 56 becomes 0xFF123456,
        // written as "-15584170".
        EXPECT_EQ(raw("Checkerboard", "Color"), std::to_string(int32_t(0xFF123456)));
    }
    // Read back: the stored code selects its name.
    TOptions d;
    EXPECT_EQ(d.RollUp->currentText(), "Zoom Out");
    EXPECT_EQ(d.GridSize->currentText(), "Small");
    EXPECT_TRUE(d.SolidColor->isChecked());
    EXPECT_EQ(d.BackgroundColor->Color(), RGB(0x12, 0x34, 0x56));
}

TEST_F(OptionsTest, BadStoredValuesFallBackToDefaults)
{
    // One kind of bad value for each setting: text where a number belongs, wheel codes above and
    // below the 20 actions (0 to 19), a grid size beyond 5, and a slide time below the slider's
    // minimum.
    TRegIniFile s;
    s.WriteString("Album", "Thumb_Size_Horizontal", "abc");
    s.WriteInteger("Mouse", "Wheel_Down", 77);
    s.WriteInteger("Mouse", "Wheel_Click", -1);
    s.WriteInteger("Checkerboard", "Size", 9);
    s.WriteInteger("Slideshow", "Time", 50);
    TOptions d;
    EXPECT_EQ(d.HorizontalSlider->value(), 130);
    EXPECT_EQ(d.RollDown->currentText(), "Zoom Out");
    EXPECT_EQ(d.WheelClick->currentText(), "Modification Wizard");
    EXPECT_EQ(d.GridSize->currentText(), "Medium");
    EXPECT_EQ(d.SlideSlider->value(), 100); // clamped to the slider's range
    // Replacing a bad stored size with the default is not a change either, so no thumbnail rebuild
    // is called for.
    EXPECT_FALSE(d.ThumbnailChanged());
}

TEST_F(OptionsTest, ThumbnailSlidersAndEditsFollowEachOther)
{
    {
        TOptions d; // symmetric by default
        // With the symmetric box ticked, one slider pulls the other along, and both edits follow
        // their sliders. The change mark below comes from the vertical slider having moved.
        d.HorizontalSlider->setValue(200);
        EXPECT_EQ(d.VerticalSlider->value(), 200);
        EXPECT_EQ(d.HorizontalEdit->text(), "200");
        EXPECT_EQ(d.VerticalEdit->text(), "200");
        EXPECT_TRUE(d.ThumbnailChanged());
        d.VerticalEdit->setText("300");
        EXPECT_EQ(d.VerticalSlider->value(), 300);
        EXPECT_EQ(d.HorizontalSlider->value(), 300);
    }
    {
        // The first dialog closed without OK, so this one starts at 130 by 130 again.
        TOptions d;
        d.Symmetric->setChecked(false);
        d.HorizontalSlider->setValue(200);
        EXPECT_EQ(d.VerticalSlider->value(), 130);
        EXPECT_FALSE(d.ThumbnailChanged()); // only the vertical size marks a change
        // An empty edit has no number to pass on: it turns light red and the slider keeps its last
        // good value, 200. The next valid number restores the white background.
        d.HorizontalEdit->setText("");
        EXPECT_EQ(d.HorizontalEdit->palette().color(QPalette::Base), QColor(0xFF, 0xA0, 0xA0));
        EXPECT_EQ(d.HorizontalSlider->value(), 200);
        d.HorizontalEdit->setText("250");
        EXPECT_EQ(d.HorizontalEdit->palette().color(QPalette::Base), QColor(Qt::white));
        EXPECT_EQ(d.HorizontalSlider->value(), 250);
        d.VerticalEdit->setText("140"); // typed: marks the change as the slider would
        EXPECT_EQ(d.VerticalSlider->value(), 140);
        EXPECT_TRUE(d.ThumbnailChanged());
        d.SlideSlider->setValue(4000);
        EXPECT_EQ(d.SlideEdit->text(), "4000");
        d.SlideEdit->setText("700");
        EXPECT_EQ(d.SlideSlider->value(), 700);
    }
}

TEST_F(OptionsTest, ClearCacheRemovesCacheFilesAndAsksForARebuild)
{
    const fs::path folder = programFolder();
    // The temporary streams close at the end of their statements, so the files are complete on
    // disk before the dialog acts on them.
    std::ofstream(folder / "one.cache") << "x";
    std::ofstream(folder / "two.cache") << "y";
    std::ofstream(folder / "keep.txt") << "z";
    TOptions d;
    d.ClearCache->setChecked(true);
    // The tick alone marks the thumbnails as changed, but the files are deleted only when OK is
    // pressed; CancelWritesNothing covers the same tick without OK.
    EXPECT_TRUE(d.ThumbnailChanged());
    d.OKClick();
    EXPECT_FALSE(fs::exists(folder / "one.cache"));
    EXPECT_FALSE(fs::exists(folder / "two.cache"));
    EXPECT_TRUE(fs::exists(folder / "keep.txt"));
    EXPECT_EQ(raw("Album", "Rebuild_Tree"), "1");
    // The fixture cleans settings, not files, so the survivor is removed by hand.
    fs::remove(folder / "keep.txt");
}

TEST_F(OptionsTest, CancelWritesNothing)
{
    std::ofstream(programFolder() / "stay.cache") << "x";
    {
        TOptions d;
        d.ClearCache->setChecked(true);
        d.SlideSlider->setValue(9000);
        d.reject();
    }
    // An empty store shows that neither opening, changing nor cancelling the dialog writes a
    // value.
    EXPECT_TRUE(store().SectionNames().empty());
    EXPECT_TRUE(fs::exists(programFolder() / "stay.cache"));
    fs::remove(programFolder() / "stay.cache");
}

TEST_F(OptionsTest, DefaultThenCancelLeavesNoKey)
{
    TRegIniFile s;
    s.WriteInteger("Slideshow", "Time", 5000);
    s.WriteInteger("Mouse", "Wheel_Up", 6);
    // A nested section that belongs to no control here: Default has to clear the whole store, not
    // just the dialog's own values.
    s.WriteString("HTML Export\\Thumb", "Width", "90");
    std::ofstream(programFolder() / "album.cache") << "x";
    TOptions d;
    EXPECT_EQ(d.SlideSlider->value(), 5000);
    d.Symmetric->setChecked(false);
    // Default takes effect at once. It erases the settings and the cache files and resets the
    // controls, and the reject further down does not bring anything back.
    d.DefaultClick();
    // The dialog was never shown, so the check rests on the result: accepting would have made it
    // 1.
    EXPECT_TRUE(d.isVisible() || d.result() == 0); // stays open
    EXPECT_EQ(d.SlideSlider->value(), 1000);
    EXPECT_EQ(d.RollUp->currentText(), "Zoom In");
    EXPECT_TRUE(d.Symmetric->isChecked());
    EXPECT_EQ(d.HorizontalSlider->value(), 130);
    EXPECT_EQ(d.VerticalSlider->value(), 130);
    d.reject();
    EXPECT_TRUE(store().SectionNames().empty());
    EXPECT_FALSE(fs::exists(programFolder() / "album.cache"));
    // The store must still be empty after reloading, not merely in the state this run holds.
    store().Reload();
    EXPECT_TRUE(store().SectionNames().empty());
    // The last argument is the fallback, so 1000 comes back only if the 5000 stored above is gone.
    EXPECT_EQ(TRegIniFile().ReadInteger("Slideshow", "Time", 1000), 1000);
}

TEST_F(OptionsTest, FileTypeTicksAreWrittenAndReadBack)
{
    // The variable must be set before the tests start, because a path cannot be built from a null
    // pointer.
    const fs::path home = std::getenv("LORVANTICA_HOME");
    // Without this entry no type is registered, and then the dialog ticks all of them. Removing a
    // file that does not exist is not an error.
    fs::remove(home / "applications" / FileAssociations::DesktopFileName);
    std::vector<std::string> listed;
    {
        TOptions d;
        // The test ticks item 1 by position, so the list has to be long enough before going on.
        ASSERT_GT(d.FileTypes->count(), 2);
        for (int i = 0; i < d.FileTypes->count(); ++i) {
            listed.push_back(d.FileTypes->item(i)->text().toStdString());
            EXPECT_EQ(d.FileTypes->item(i)->checkState(), Qt::Checked) << listed.back(); // not registered yet
        }
        // The order is plain byte order. The texts are kept because ReadTicks is asked about the
        // same names after the dialog is gone.
        EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
        d.NoneButton->click();
        for (int i = 0; i < d.FileTypes->count(); ++i)
            EXPECT_EQ(d.FileTypes->item(i)->checkState(), Qt::Unchecked);
        d.FileTypes->item(1)->setCheckState(Qt::Checked);
        d.OKClick();
    }
    EXPECT_TRUE(fs::exists(home / "applications" / FileAssociations::DesktopFileName));
    auto ticks = FileAssociations::ReadTicks(listed);
    EXPECT_TRUE(ticks[listed[1]]);
    // A fresh dialog takes its ticks from the registration that OK wrote.
    TOptions d;
    EXPECT_EQ(d.FileTypes->item(1)->checkState(), Qt::Checked);
    d.AllButton->click();
    for (int i = 0; i < d.FileTypes->count(); ++i)
        EXPECT_EQ(d.FileTypes->item(i)->checkState(), Qt::Checked);
}

TEST_F(OptionsTest, MissingExtensionListLeavesTheTypesPageEmpty)
{
    const fs::path home = std::getenv("LORVANTICA_HOME");
    const fs::path list = programFolder() / "Extensions.inf";
    // Moves the list away under another name. The checks up to the rename back are EXPECTs, so a
    // failed one still reaches it and later tests find the list again.
    fs::rename(list, programFolder() / "Extensions.keep");
    fs::remove(home / "applications" / FileAssociations::DesktopFileName);
    {
        TOptions d;
        EXPECT_EQ(d.FileTypes->count(), 0);
        // With no types listed, OK must not create an association entry.
        d.OKClick();
    }
    EXPECT_FALSE(fs::exists(home / "applications" / FileAssociations::DesktopFileName));
    fs::rename(programFolder() / "Extensions.keep", list);
}

TEST_F(OptionsTest, ShowOptionsDialogOpensOnThePageAndReportsOk)
{
    int page = -1;
    auto answer = [&](bool ok) {
        // ShowOptionsDialog blocks until the dialog closes, so the click is queued first and runs
        // inside the dialog's own event loop. The flag is captured by value because the parameter
        // is gone by then; page outlives both calls and is captured by reference.
        QTimer::singleShot(0, [&, ok] {
            auto* d = qobject_cast<TOptions*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            page = d->Pages->currentIndex();
            (ok ? d->OKButton : d->CancelButton)->click();
        });
    };
    answer(false);
    EXPECT_FALSE(ShowOptionsDialog(nullptr, 4));
    EXPECT_EQ(page, 4);
    EXPECT_TRUE(store().SectionNames().empty());
    answer(true);
    EXPECT_TRUE(ShowOptionsDialog(nullptr, TOptions::pgFileTypes));
    EXPECT_EQ(page, 1);
    // OK on the untouched dialog stored the default action, "Zoom In", as code 18.
    EXPECT_EQ(raw("Mouse", "Wheel_Up"), "18");
}

TEST_F(OptionsTest, EnterInASpinEditPressesOk)
{
    TOptions d;
    d.show();
    d.ShowPage(TOptions::pgSlideshow);
    d.SlideEdit->setText("3000");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    // The event goes straight to the edit, so keyboard focus plays no part, and sendEvent returns
    // after it was handled, so the result can be read at once.
    QApplication::sendEvent(d.SlideEdit, &enter);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(raw("Slideshow", "Time"), "3000");
}
