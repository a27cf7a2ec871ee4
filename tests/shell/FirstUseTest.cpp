// What a new user meets first in the main window: where a save lands, edits that must not be lost,
// shortcuts that work without opening a menu, undo both ways and a status bar that follows.
#include "editing/EG_ClipboardBitmap32.h"
#include "editing/forms/UFilters.h"
#include "editing/forms/UHistogram.h"
#include "editing/forms/UModify.h"
#include "shell/AlbumPage.h"
#include "shell/Main.h"
#include "shell/UFavorites.h"
#include "shell/UFileComment.h"
#include "widgets/controls/ExtListBox.h"
#include "widgets/GR32_Image.h"
#include "widgets/controls/UBitmapButton.h"
#include "platform/classlib/Warnings.h"
#include "support/WindowFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct FirstUse : testwindow::TWindowFixture {
    static TSize2 SizeOf(const std::string& file)
    {
        TBitmap b;
        b.LoadFromFile(file);
        return {b.Width(), b.Height()};
    }
};

// A window whose file-name question answers with a set name and whose messages are kept.
struct Window : TQN {
    using TQN::TQN;
    std::string saveName;
    int saveAsked = 0;
    std::vector<std::string> messages;
    bool AskSaveFileName(std::string& name) override
    {
        ++saveAsked;
        if (saveName.empty())
            return false;
        name = saveName;
        return true;
    }
    void ShowMessage(const std::string& t) override { messages.push_back(t); }
};

// Answers the next message box with the button given and keeps its text.
void AnswerNextBox(QMessageBox::StandardButton button, QString& text)
{
    QTimer::singleShot(0, [button, &text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        text = box->text();
        box->button(button)->click();
    });
}

void ShowActive(TQN& w)
{
    w.show();
    QApplication::setActiveWindow(&w);
    w.MainFrame->Image->setFocus();
}

} // namespace

TEST_F(FirstUse, AScanOrACaptureHasNoFileUntilTheUserNamesOne)
{
    const std::string open = bmp("open.bmp", 9, 9);
    TMainClass m({open});
    Window w(m);
    QImage shot(16, 10, QImage::Format_RGB32);
    shot.fill(Qt::red);
    w.ScreenGrab = [&] { return shot; };
    w.Action("Capture1")->trigger();
    EXPECT_EQ(m.FileName, "");
    EXPECT_EQ(w.windowTitle(), "Lorvantica QN - [Screen Capture]");
    EXPECT_TRUE(m.Modified);

    // Ctrl+S asks for a name instead of writing over the file that was open; Cancel writes nothing.
    w.Action("Save1")->trigger();
    EXPECT_EQ(w.saveAsked, 1);
    EXPECT_EQ(SizeOf(open).width, 9);
    const std::string named = (dir / "shot.bmp").string();
    w.saveName = named;
    w.Action("Save1")->trigger();
    EXPECT_EQ(w.saveAsked, 2);
    EXPECT_EQ(SizeOf(named).width, 16);
    EXPECT_EQ(SizeOf(open).width, 9);
    // From then on the picture is that file.
    EXPECT_EQ(m.FileName, named);
    EXPECT_FALSE(m.Modified);
    EXPECT_EQ(w.windowTitle().toStdString(), "Lorvantica QN - [" + named + "]");

    // A scanned picture reaches the controller the same way: no file, the bare title.
    ASSERT_TRUE(m.LoadFile(open));
    TBitmap32 scan(5, 7);
    m.ReplaceImage(scan);
    w.UpdateStatusBar();
    EXPECT_EQ(m.FileName, "");
    EXPECT_EQ(w.windowTitle(), "Lorvantica QN");
    EXPECT_EQ(w.Date->text(), "");
    // A paste into an open picture is an edit of that file.
    w.saveName.clear();
    w.Action("Save1")->trigger(); // cancelled
    m.Modified = false;
    ASSERT_TRUE(m.LoadFile(open));
    TBitmap32 pasted(2, 2);
    m.Paste(*w.MainFrame->Image, pasted);
    ASSERT_TRUE(m.CommitPaste());
    EXPECT_EQ(m.FileName, open);
}

TEST_F(FirstUse, UnsavedChangesAreAskedForOnEscAndOnNext)
{
    const std::string a = bmp("a.bmp", 8, 6), b = bmp("b.bmp", 6, 4);
    TMainClass m({a});
    Window w(m);
    ShowActive(w);
    QTest::qWait(1);
    // Nothing changed: the next picture comes without a question.
    QTest::keyClick(w.MainFrame->Image, Qt::Key_PageDown);
    EXPECT_EQ(m.FileName, b);
    QTest::keyClick(w.MainFrame->Image, Qt::Key_PageUp);
    ASSERT_EQ(m.FileName, a);

    w.Action("AutoContrast1")->trigger();
    ASSERT_TRUE(m.Modified);
    const TBitmap32 edited = m.Image;
    QString asked;
    AnswerNextBox(QMessageBox::Cancel, asked);
    QTest::keyClick(w.MainFrame->Image, Qt::Key_Escape);
    EXPECT_EQ(asked, "Save changes to a.bmp?");
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(m.Modified);

    asked.clear();
    AnswerNextBox(QMessageBox::Cancel, asked);
    QTest::keyClick(w.MainFrame->Image, Qt::Key_PageDown);
    EXPECT_EQ(asked, "Save changes to a.bmp?");
    EXPECT_EQ(m.FileName, a);
    EXPECT_EQ(m.Navigator->CurrentFile(), a);
    EXPECT_TRUE(m.Modified);
    EXPECT_TRUE(m.CanUndo());
    EXPECT_EQ(std::vector<TColor32>(m.Image.Bits(), m.Image.Bits() + 48),
              std::vector<TColor32>(edited.Bits(), edited.Bits() + 48));

    // No lets the changes go; the file stays as it was.
    AnswerNextBox(QMessageBox::No, asked);
    QTest::keyClick(w.MainFrame->Image, Qt::Key_PageDown);
    EXPECT_EQ(m.FileName, b);
    TBitmap reread;
    reread.LoadFromFile(a);
    EXPECT_EQ(reread.Width(), 8);

    // Yes saves over the file, then the window closes.
    w.Action("AutoContrast1")->trigger();
    const auto before = fs::last_write_time(b);
    asked.clear();
    AnswerNextBox(QMessageBox::Yes, asked);
    QTest::keyClick(w.MainFrame->Image, Qt::Key_Escape);
    EXPECT_EQ(asked, "Save changes to b.bmp?");
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(m.Modified);
    EXPECT_NE(fs::last_write_time(b), before);
}

TEST_F(FirstUse, ShortcutsWorkRightAfterAChangeWithoutOpeningAMenu)
{
    const std::string a = bmp("a.bmp", 8, 6);
    TMainClass m({a});
    Window w(m);
    ShowActive(w);
    const TBitmap32 original = m.Image;
    auto same = [](const TBitmap32& x, const TBitmap32& y) {
        return x.Width() == y.Width() && x.Height() == y.Height() &&
               std::equal(x.Bits(), x.Bits() + size_t(x.Width()) * size_t(x.Height()), y.Bits());
    };
    EXPECT_FALSE(w.Action("Undo1")->isEnabled());
    EXPECT_FALSE(w.Action("Redo1")->isEnabled());

    w.Action("AutoContrast1")->trigger();
    const TBitmap32 changed = m.Image;
    ASSERT_FALSE(same(original, changed));
    EXPECT_TRUE(w.Action("Undo1")->isEnabled());
    QTest::keyClick(w.MainFrame->Image, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(same(m.Image, original));
    QTest::keyClick(w.MainFrame->Image, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(same(m.Image, changed));
    // One level both ways: the redone change can be undone again.
    QTest::keyClick(w.MainFrame->Image, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(same(m.Image, original));

    TBitmap32 clip(3, 2);
    clip.Clear(clWhite32);
    CopyBitmap32ToClipboard(clip);
    EXPECT_TRUE(w.Action("Paste1")->isEnabled());
    QTest::keyClick(w.MainFrame->Image, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(m.FloatingPaste);
    m.DropPasteLayers();
    QApplication::clipboard()->clear();
    EXPECT_FALSE(w.Action("Paste1")->isEnabled());

    // Crop follows the selection tool, not the menu.
    EXPECT_FALSE(w.Action("Crop1")->isEnabled());
    w.ToggleSelection();
    EXPECT_TRUE(w.Action("Crop1")->isEnabled());
    w.ToggleSelection();
    EXPECT_FALSE(w.Action("Crop1")->isEnabled());
}

TEST_F(FirstUse, UndoAndRedoKeepOneLevelEachWayAndTheStatusBarFollows)
{
    const std::string a = bmp("a.bmp", 20, 16);
    TMainClass m({a});
    Window w(m);
    EXPECT_EQ(w.Resolution->text(), "20 x 16");
    // As a crop does: an undo copy, then the smaller picture.
    m.KeepUndo();
    TBitmap32 cropped(5, 4);
    m.SetImage(cropped);
    EXPECT_EQ(w.Resolution->text(), "5 x 4");
    w.Action("Undo1")->trigger();
    EXPECT_EQ(w.Resolution->text(), "20 x 16");
    EXPECT_FALSE(m.Modified);
    EXPECT_FALSE(w.Action("Undo1")->isEnabled());
    EXPECT_TRUE(w.Action("Redo1")->isEnabled());
    w.Action("Redo1")->trigger();
    EXPECT_EQ(w.Resolution->text(), "5 x 4");
    EXPECT_TRUE(m.Modified);
    EXPECT_TRUE(w.Action("Undo1")->isEnabled());
    EXPECT_FALSE(w.Action("Redo1")->isEnabled());
    w.Action("Undo1")->trigger();
    EXPECT_EQ(m.Image.Width(), 20);
}

TEST_F(FirstUse, ATruncatedJPEGIsSaidOnceAndMarkedDamaged)
{
    // A whole JPEG with detail in every row, then its first part alone.
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(96, 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 3 * 96; ++x)
            b.ScanLine(y)[x] = uint8_t((x * 37) ^ (y * 91));
    TImages writer;
    writer.AskOptions = 0;
    writer.Picture.Bitmap() = b;
    const std::string whole = (dir / "whole.jpg").string(), cut = (dir / "cut.jpg").string();
    ASSERT_EQ(writer.SaveImageFile(whole), 1);
    fs::copy_file(whole, cut);
    fs::resize_file(cut, fs::file_size(whole) / 2);

    std::vector<std::string> warnings;
    SetWarningSink([&](const std::string& caption, const std::string& text) { warnings.push_back(caption + ": " + text); });
    {
        TMainClass m({whole});
        Window w(m);
        EXPECT_TRUE(warnings.empty());
        EXPECT_FALSE(w.DamagedMark->isVisibleTo(&w));
        ASSERT_TRUE(m.LoadFile(cut));
        w.UpdateStatusBar();
        EXPECT_EQ(warnings, std::vector<std::string>{"Warning: Premature end of JPEG file"});
        EXPECT_TRUE(m.Damaged);
        EXPECT_TRUE(w.DamagedMark->isVisibleTo(&w));
        EXPECT_EQ(w.DamagedMark->text(), "Damaged");
        EXPECT_EQ(m.Image.Height(), 96);
        // Redrawing or editing the picture says nothing more; a whole file clears the mark.
        w.ShowPicture();
        w.Action("AutoContrast1")->trigger();
        m.Modified = false;
        EXPECT_EQ(warnings.size(), 1u);
        ASSERT_TRUE(m.LoadFile(whole));
        EXPECT_FALSE(w.DamagedMark->isVisibleTo(&w));
        EXPECT_EQ(warnings.size(), 1u);
    }
    SetWarningSink(nullptr);
}

// "Damaged" describes the picture shown: another picture put in its place (a frame, a plug-in's,
// a scan) is not marked, and Undo back to the damaged one marks it again.
TEST_F(FirstUse, ThePictureThatReplacesADamagedOneIsNotMarked)
{
    TImages writer;
    writer.AskOptions = 0;
    writer.Picture.Bitmap().SetPixelFormat(pf24bit);
    writer.Picture.Bitmap().SetSize(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 3 * 64; ++x)
            writer.Picture.Bitmap().ScanLine(y)[x] = uint8_t((x * 37) ^ (y * 91));
    const std::string whole = (dir / "whole.jpg").string(), cut = (dir / "cut.jpg").string();
    ASSERT_EQ(writer.SaveImageFile(whole), 1);
    fs::copy_file(whole, cut);
    fs::resize_file(cut, fs::file_size(whole) / 2);
    SetWarningSink([](const std::string&, const std::string&) {});
    TMainClass m({whole});
    Window w(m);
    ASSERT_TRUE(m.LoadFile(cut));
    ASSERT_TRUE(m.Damaged);
    EXPECT_TRUE(w.DamagedMark->isVisibleTo(&w));
    m.KeepUndo();
    m.SetImage(TBitmap32(7, 5)); // as the picture frame and a plug-in hand theirs over
    EXPECT_FALSE(w.DamagedMark->isVisibleTo(&w));
    w.Action("Undo1")->trigger();
    EXPECT_TRUE(w.DamagedMark->isVisibleTo(&w));
    w.Action("Redo1")->trigger();
    EXPECT_FALSE(w.DamagedMark->isVisibleTo(&w));
    w.Action("Undo1")->trigger();
    m.ReplaceImage(TBitmap32(3, 3)); // a scan
    EXPECT_FALSE(w.DamagedMark->isVisibleTo(&w));
    SetWarningSink(nullptr);
}

// Paging onto a file that fails to load: the message names it first and keeps the reader's text;
// title and status bar show that position, with no picture; the next page goes on from there.
TEST_F(FirstUse, PagingOntoAFileThatFailsNamesItAndFollowsThePosition)
{
    const std::string a = bmp("a.bmp", 40, 30), c = bmp("c.bmp", 20, 10), b = (dir / "b.bmp").string();
    std::ofstream(b) << "not a bitmap";
    TMainClass m({a});
    Window w(m);
    w.FormShow();
    ASSERT_EQ(m.FileName, a);
    w.KeyDown(Qt::Key_PageDown);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].rfind(b + "\n", 0), 0u) << w.messages[0];
    EXPECT_EQ(w.windowTitle().toStdString(), "Lorvantica QN - [" + b + "]");
    EXPECT_EQ(w.Resolution->text(), "");
    EXPECT_FALSE(w.Date->text().isEmpty());
    EXPECT_TRUE(m.Image.Empty());
    // Nothing to save: Ctrl+S neither asks for a name nor writes.
    w.Action("Save1")->trigger();
    EXPECT_EQ(w.saveAsked, 0);
    EXPECT_EQ(w.messages.size(), 1u);
    w.KeyDown(Qt::Key_PageDown);
    EXPECT_EQ(m.FileName, c);
    EXPECT_EQ(w.windowTitle().toStdString(), "Lorvantica QN - [" + c + "]");
    EXPECT_EQ(w.Resolution->text(), "20 x 10");
    EXPECT_EQ(w.messages.size(), 1u);
}

TEST_F(FirstUse, ZoomFromAFittedScaleGoesToTheNextStepBelowOrAbove)
{
    const std::string big = bmp("big.bmp", 1000, 750);
    TMainClass m({big});
    Window w(m);
    w.MainFrame->Image->resize(200, 150);
    struct Case {
        int key;
        const char* label;
    } cases[] = {{Qt::Key_Minus, "15%"}, {Qt::Key_Plus, "25%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(w.KeyDown(Qt::Key_A));
        ASSERT_NEAR(m.Scale, 5.0, 0.01); // shown at 20 %
        ASSERT_TRUE(w.KeyDown(c.key));
        EXPECT_EQ(w.Zoom->text(), c.label);
    }
    // A picture smaller than the view is fitted at 100 %: the steps next to it.
    ASSERT_TRUE(m.LoadFile(bmp("small.bmp", 20, 10)));
    w.KeyDown(Qt::Key_A);
    w.KeyDown(Qt::Key_Plus);
    EXPECT_EQ(w.Zoom->text(), "125%");
    w.KeyDown(Qt::Key_A);
    w.KeyDown(Qt::Key_Minus);
    EXPECT_EQ(w.Zoom->text(), "75%");
}

TEST_F(FirstUse, APasteFloatsOnThePicture)
{
    TMainClass m({bmp("a.bmp", 40, 30)});
    Window w(m);
    TImage32& view = *w.MainFrame->Image;
    view.resize(400, 300);
    m.SetCentered(true);
    w.ShowPicture();
    const TFloatRect picture = dynamic_cast<TBitmapLayer*>(view.Layer(0))->Location();
    ASSERT_GT(picture.Left, 100);
    TBitmap32 clip(4, 4);
    m.Paste(view, clip);
    ASSERT_TRUE(m.FloatingPaste);
    const TFloatRect pasted = dynamic_cast<TBitmapLayer*>(view.Layer(view.LayerCount() - 2))->Location();
    EXPECT_EQ(pasted.Left, picture.Left);
    EXPECT_EQ(pasted.Top, picture.Top);
    EXPECT_EQ(pasted.Right, picture.Left + 4);
    // Merged where it floats: at the picture's own corner.
    clip.Clear(clWhite32);
    m.DropPasteLayers();
    m.Paste(view, clip);
    ASSERT_TRUE(m.CommitPaste());
    EXPECT_EQ(m.Image.Pixel(0, 0), clWhite32);
    EXPECT_NE(m.Image.Pixel(4, 4), clWhite32);

    // A picture larger than the view, moved up and left: the paste stays in sight.
    m.Modified = false;
    ASSERT_TRUE(m.LoadFile(bmp("big.bmp", 900, 700)));
    m.ZoomStep = 20;
    w.ShowPicture();
    m.MoveBy(-100, -100);
    m.Paste(view, clip);
    const TFloatRect inSight = dynamic_cast<TBitmapLayer*>(view.Layer(view.LayerCount() - 2))->Location();
    EXPECT_GE(inSight.Left, 0);
    EXPECT_GE(inSight.Top, 0);
    m.DropPasteLayers();
}

TEST_F(FirstUse, TheKeyboardComesBackToTheViewWhenADialogClosesWithTheMouse)
{
    TMainClass m({bmp("a.bmp", 8, 6)});
    Window w(m);
    ShowActive(w);
    int browsers = 0;
    m.RunDialog = [&](QDialog&) {
        ++browsers;
        return false;
    };
    // Image Info opened by its shortcut, closed by a click on its button; the desktop does not
    // hand the window the keyboard back by itself.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(dialog);
        QApplication::setActiveWindow(nullptr);
        auto buttons = dialog->findChildren<QAbstractButton*>();
        ASSERT_FALSE(buttons.isEmpty());
        QAbstractButton* close = buttons.first();
        for (QAbstractButton* b : buttons)
            if (b->text().contains("OK") || b->text().contains("Close"))
                close = b;
        QTest::mouseClick(close, Qt::LeftButton);
        if (dialog->isVisible())
            dialog->close();
    });
    QTest::keyClick(w.MainFrame->Image, Qt::Key_I, Qt::ControlModifier);
    QTest::qWait(20);
    EXPECT_EQ(QApplication::activeWindow(), &w);
    EXPECT_EQ(QApplication::focusWidget(), w.Keyboard);
    QTest::keyClick(w.MainFrame->Image, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(browsers, 1);
}

TEST_F(FirstUse, LeavingFullScreenRestoresTheWindowsSizeAndPlace)
{
    TMainClass m({});
    Window w(m);
    w.show();
    w.setGeometry(120, 90, 640, 480);
    const QRect before = w.geometry();
    w.ToggleFullScreen();
    EXPECT_NE(w.geometry(), before);
    w.ToggleFullScreen();
    EXPECT_EQ(w.geometry(), before);
    EXPECT_FALSE(w.isMaximized());
    w.hide();
}

TEST_F(FirstUse, TheHistogramOpensBesideTheWindowAndRenameFitsItsPath)
{
    TMainClass m({bmp("a.bmp", 8, 6)});
    Window w(m);
    ShowActive(w);
    w.setGeometry(20, 40, 300, 520);
    QApplication::setActiveWindow(&w);
    w.Action("Histogram1")->trigger();
    ASSERT_TRUE(m.HistogramWindow);
    // The test screen is too small for room beside the window: it keeps off the menu.
    const QRect menu(w.menuBar()->mapToGlobal(QPoint(0, 0)), w.menuBar()->size());
    EXPECT_FALSE(m.HistogramWindow->frameGeometry().intersects(menu));
    EXPECT_NE(m.HistogramWindow->pos(), QPoint(0, 0));

    std::string path = std::string(200, 'x') + "/a_very_long_name_of_a_photo.jpg";
    int width = 0, needed = 0;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(dialog);
        width = dialog->width();
        needed = dialog->fontMetrics().horizontalAdvance(QString::fromStdString(path));
        dialog->close();
    });
    w.AskNewFileName(path);
    EXPECT_GT(width, std::min(needed, w.screen()->availableGeometry().width() * 9 / 10 - 80));
}

TEST_F(FirstUse, ToolbarButtonsShowTheirHintsEvenInAnInactiveWindow)
{
    TMainClass m({});
    Window w(m);
    const char* hints[] = {"Tuning", "Save", "Set Wallpaper", "Print", "Bin", "Slideshow Backward", "Previous Image",
                           "Slideshow Stop", "Next Image", "Slideshow Forward", "Center - Zoom to 100%", "Zoom In",
                           "Zoom Out", "Auto Zoom", "Full Screen", "Effects", "Send e-mail"};
    ASSERT_EQ(w.ToolbarButtons.size(), std::size(hints));
    for (size_t i = 0; i < std::size(hints); ++i) {
        EXPECT_EQ(w.ToolbarButtons[i]->toolTip(), hints[i]);
        EXPECT_TRUE(w.ToolbarButtons[i]->testAttribute(Qt::WA_AlwaysShowToolTips));
    }
}

TEST_F(FirstUse, PreviewsStartOnThePicturesCentre)
{
    // Each pixel tells where it lies, in steps of 4: red x / 4, green y / 4.
    TBitmap32 photo(1000, 800);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1000; ++x)
            photo.SetPixel(x, y, Color32(uint8_t(x / 4), uint8_t(y / 4), 0));
    auto shows = [&](const TBitmap32& view) {
        SCOPED_TRACE(std::to_string(view.Width()) + " x " + std::to_string(view.Height()));
        ASSERT_FALSE(view.Empty());
        const TColor32 c = view.Pixel(view.Width() / 2, view.Height() / 2);
        EXPECT_NEAR(RedComponent(c), 500 / 4, 2);
        EXPECT_NEAR(GreenComponent(c), 400 / 4, 2);
    };
    TFB browser;
    browser.Open(photo, 0);
    shows(browser.SrcImg->Bitmap());
    TModification wizard;
    wizard.SetImage(photo);
    shows(wizard.Image->Bitmap());
}

TEST_F(FirstUse, FavoritesKeepTheUsersOrderAndRowsShowUnderscores)
{
    const std::string b = bmp("b_1.bmp", 2, 2), a = bmp("A_2.bmp", 2, 2), c = bmp("c_3.bmp", 2, 2);
    TDictionary list;
    for (const std::string& name : {b, a, c})
        list.SetValue(name, TDictValue(name));
    list.SaveToFile(TFavoritesMenu::FileName());
    {
        TFS dialog;
        ASSERT_EQ(dialog.Images->count(), 3);
        EXPECT_EQ(dialog.Images->item(0)->text().toStdString(), b);
        dialog.Images->setCurrentRow(2);
        dialog.Move(true);
        EXPECT_EQ(dialog.Images->item(1)->text().toStdString(), c);
        EXPECT_EQ(dialog.Images->currentItem()->text().toStdString(), c);
        // A row holds the font's whole height and the line's frame.
        EXPECT_GE(dialog.Images->sizeHintForRow(0), dialog.Images->fontMetrics().height() + 4);
        dialog.OKClick();
    }
    QMenu menu;
    TFavoritesMenu favorites(&menu, [] {}, [] {}, [](const std::string&) {});
    favorites.Rebuild();
    QStringList shown;
    for (QAction* act : menu.actions().mid(3))
        shown << act->text();
    EXPECT_EQ(shown, (QStringList{QString::fromStdString(b), QString::fromStdString(c), QString::fromStdString(a)}));
    fs::remove(TFavoritesMenu::FileName());
}
