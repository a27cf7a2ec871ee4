/*
 * Drives the real main window through its actions, keys, menus and dialogs and checks what reaches
 * the widgets, the stored settings and the files on disk. In every test a TMainClass is built
 * first and a window is laid over it, so the window is destroyed before the model it refers to.
 * Settings or files that matter at start are written before the model is constructed, because
 * start behaviour is judged from them. Modal dialogs are either replaced by a callback or driven
 * by a zero timer queued before the call that opens them.
 */
#include "widgets/GR32_Image.h"
#include "shell/Main.h"
#include "shell/UPhotoInfo.h"
#include "widgets/MessageText.h"
#include "imaging/GIFImage.h"
#include "widgets/controls/ColorBtns.h"
#include "platform/classlib/JPEG.h"
#include "imaging/JPEGComment.h"
#include "platform/shell/Wallpaper.h"
#include "support/FakeDesktop.h"
#include "support/WindowFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Window = testwindow::TWindowFixture;

// A main window whose messages are kept instead of shown.
struct QuietWindow : TQN {
    using TQN::TQN;
    // Kept in order of arrival, so a test can compare the whole list; an empty list proves that
    // nothing was said.
    std::vector<std::string> messages;
    void ShowMessage(const std::string& t) override { messages.push_back(t); }
};

// The title is compared with its mnemonic ampersand, so "&Edit" matches and "Edit" does not. The
// result is null when no title matches, which is why callers assert on it before use.
QMenu* MenuOf(TQN& w, const QString& title)
{
    for (QAction* a : w.menuBar()->actions())
        if (a->text() == title)
            return a->menu();
    return nullptr;
}

// Image Info over the window's file, as Ctrl+I opens it: `use` gets the dialog once it is shown,
// then it closes.
void WithImageInfo(TQN& w, const std::function<void(TPhotoInfo&)>& use)
{
    bool opened = false;
    // Queued before the dialog opens, because ShowImageInfo does not return while the modal dialog
    // runs; the timer fires inside the dialog's own event loop. Capturing by reference works since
    // this function is still on the stack then.
    QTimer::singleShot(0, [&] {
        auto* info = qobject_cast<TPhotoInfo*>(QApplication::activeModalWidget());
        // An ASSERT here leaves only the lambda, not the test. The flag then stays false, and the
        // check after ShowImageInfo reports that the dialog was not reached.
        ASSERT_TRUE(info);
        opened = true;
        use(*info);
        // Ends the modal loop so that ShowImageInfo can return. The comment test relies on a memo
        // edited by `use` being written to the file even though the dialog is closed by rejecting
        // it.
        info->reject();
    });
    w.ShowImageInfo();
    EXPECT_TRUE(opened);
}

} // namespace

TEST_F(Window, ActionTable)
{
    TMainClass m({});
    TQN w(m);
    // Captions are compared with their ampersands, so a moved mnemonic fails too. Shortcuts are in
    // Qt's portable text form: "Num++" is the plus key of the keypad, and an empty string means
    // that the action has no shortcut.
    struct Item {
        const char *name, *caption, *shortcut;
    } items[] = {
        {"Open1", "&Open", "Ctrl+O"},
        {"Save1", "&Save", "Ctrl+S"},
        {"SaveAs1", "Save &As...", ""},
        {"Delete1", "&Delete", "F8"},
        {"Rename1", "Rename", "F6"},
        {"SendEmail1", "S&end e-mail", "Ctrl+M"},
        {"Acquire1", "Acquire (&TWAIN)", ""},
        {"PrintImage1", "&Print Image...", "Ctrl+P"},
        {"Options1", "Optio&ns...", "Ctrl+Alt+Return"},
        {"Exit1", "E&xit", "Esc"},
        {"Undo1", "&Undo", "Ctrl+Z"},
        {"Redo1", "&Redo", "Ctrl+Shift+Z"},
        {"Reload1", "Re&load", "Ctrl+L"},
        {"Cut1", "Cu&t", "Ctrl+X"},
        {"Copy1", "&Copy", "Ctrl+C"},
        {"Paste1", "&Paste", "Ctrl+V"},
        {"Clear1", "&Clear", "Ctrl+Del"},
        {"Selection1", "&Selection", "Shift+S"},
        {"Crop1", "Cr&op", ""},
        {"FullScreen1", "&Full Screen", "F"},
        {"AutoZoom1", "&Auto Zoom", "A"},
        {"Center1", "&Center (Zoom to 100%)", "C"},
        {"ZoomIn1", "Zoom &In", "Num++"},
        {"ZoomOut1", "Zoom &Out", "Num+-"},
        {"PreviousImage1", "&Previous Image", "PgUp"},
        {"NextImage1", "&Next Image", "PgDown"},
        {"FirstImage1", "F&irst Image", "Home"},
        {"LastImage1", "&Last Image", "End"},
        {"SlideshowBackward1", "Slideshow &Backward", "Ctrl+F3"},
        {"SlideshowForward1", "Slideshow Fo&rward", "Ctrl+F4"},
        {"SlideshowStop1", "Slideshow &Stop", "Ctrl+F5"},
        {"Menubar1", "&Menubar", ""},
        {"Manage1", "&Manage", ""},
        {"Show1", "S&how", ""},
        {"Bottom1", "Bottom", ""},
        {"Tabs1", "T&abs", ""},
        {"Statusbar1", "Status&bar", ""},
        {"EffectBrowser1", "&Effect Browser", "Ctrl+E"},
        {"Effect0", "Brightness/Contrast", ""},
        {"Effect19", "Rotate", ""},
        {"TuningWizard1", "Tuning Wizard", ""},
        {"HideAndCapture1", "Hide And Capture ", "Ctrl+H"},
        {"Capture1", "Capture", ""},
        {"ImageInfo1", "Image Info", "Ctrl+I"},
        {"ColorDropper1", "Color Dropper", "Ctrl+D"},
        {"About1", "About Lorvantica &Varnel", ""},
    };
    for (const Item& i : items) {
        QAction* a = w.Action(i.name);
        // Stops the test on an unknown name, since the next lines dereference the action.
        ASSERT_TRUE(a) << i.name;
        EXPECT_EQ(a->text().toStdString(), i.caption) << i.name;
        EXPECT_EQ(a->shortcut().toString().toStdString(), i.shortcut) << i.name;
    }
    EXPECT_FALSE(w.Action("Crop1")->isEnabled());
    QMenu* edit = MenuOf(w, "&Edit");
    ASSERT_TRUE(edit);
    // Undo and Redo get their enabled state when the Edit menu is about to show. Emitting the
    // signal by hand refreshes them without opening a popup, and it has to be repeated after
    // KeepUndo for the new state to appear.
    emit edit->aboutToShow();
    EXPECT_FALSE(w.Action("Undo1")->isEnabled());
    EXPECT_FALSE(w.Action("Redo1")->isEnabled());
    m.Image.SetSize(2, 2);
    m.KeepUndo();
    emit edit->aboutToShow();
    EXPECT_TRUE(w.Action("Undo1")->isEnabled());
    EXPECT_EQ(w.windowTitle().toStdString(), "Lorvantica QN");

    // Comments and file data come from files: shown as plain text, never as markup.
    m.SetCommentWindow(true);
    w.ShowCommentText("<img src=x>");
    // A QLabel starts as Qt::AutoText, which would take this tag for rich text. The format
    // therefore has to be set explicitly on labels that show foreign text.
    EXPECT_EQ(w.CommentLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.CommentLabel->text(), "<img src=x>");
    for (QLabel* l : {w.Resolution, w.ColorResolution, w.Date, w.Time, w.DropperTitle})
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
}

// The window does not wait for a start photo still being decoded: it comes up at once and takes
// the photo when the read is done, with the title and status bar of an ordinary start. A key that
// opens another picture before then wins, and closing the window before then is safe.
TEST_F(Window, AStartPhotoStillBeingDecodedIsTakenWhenReady)
{
    const std::string photo = (dir / "a.jpg").string();
    {
        TBitmap b;
        // The bitmap is a stepping stone to a JPEG of 3,840,000 pixels, large enough to make
        // decoding take noticeable time. It is removed again so that the folder holds just the
        // photo and the picture that follows it.
        b.LoadFromFile(bmp("photo.bmp", 2400, 1600));
        fs::remove(dir / "photo.bmp");
        const std::vector<uint8_t> bytes = CompressJPEG(b, 90, false, false);
        std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    const std::string next = bmp("b.bmp", 30, 20);
    {
        // The early read starts before the model exists and is given the same argument list, so
        // that the model can take over the read already under way.
        TMainClass::StartReadingEarly({photo});
        TMainClass m({photo});
        QuietWindow w(m);
        // The decoder may win the race on a fast machine, so the bare title is expected only while
        // the read is still pending.
        if (m.StartReadPending())
            EXPECT_EQ(w.windowTitle().toStdString(), "Lorvantica QN");
        // Polls while processing events, so the window can take the photo during the wait; the
        // limit is 20 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m.FileName == photo; }, 20000));
        EXPECT_EQ(w.windowTitle().toStdString(), "Lorvantica QN - [" + photo + "]");
        EXPECT_EQ(w.Resolution->text(), "2400 x 1600");
        EXPECT_EQ(w.ColorResolution->text(), "24 bit True Colors");
        EXPECT_EQ(m.Image.Width(), 2400);
        EXPECT_TRUE(w.messages.empty());
    }
    {
        TMainClass::StartReadingEarly({photo});
        TMainClass m({photo});
        QuietWindow w(m);
        // Sent straight after construction, normally while the photo is still being read. The
        // folder position is already usable then: the next file after a.jpg is b.bmp.
        EXPECT_TRUE(w.KeyDown(Qt::Key_PageDown));
        EXPECT_EQ(m.FileName, next);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m.StartReadPending(); }, 20000));
        // Gives a late delivery of the photo time to run once the read has ended. Without this
        // pause the checks below could pass before a wrong replacement happened.
        QTest::qWait(20);
        EXPECT_EQ(m.FileName, next);
        EXPECT_EQ(w.windowTitle().toStdString(), "Lorvantica QN - [" + next + "]");
        EXPECT_EQ(m.Image.Width(), 30);
    }
    {
        TMainClass::StartReadingEarly({photo});
        // The model outlives the window here, so a read that finishes after the inner block finds
        // no window. The short wait afterwards runs events that may still be queued.
        TMainClass m({photo});
        {
            QuietWindow w(m);
            w.show();
            w.close();
        }
        QTest::qWait(5);
    }
}

TEST_F(Window, KeyMapAndZoomLabel)
{
    const std::string file = bmp("a.bmp", 40, 30);
    TMainClass m({file});
    TQN w(m);
    w.MainFrame->Image->resize(400, 300);
    EXPECT_EQ(w.windowTitle().toStdString(), "Lorvantica QN - [" + file + "]");
    EXPECT_EQ(w.Resolution->text(), "40 x 30");

    EXPECT_TRUE(w.KeyDown(Qt::Key_A));
    // Step -1 stands for automatic zoom and step 20 for 100%. Plus pressed in automatic zoom
    // continues at step 21, shown as 125%, while minus pressed at step 20 gives 75%.
    EXPECT_EQ(m.ZoomStep, -1);
    EXPECT_EQ(w.Zoom->text(), "Auto Zoom");
    EXPECT_TRUE(w.KeyDown(Qt::Key_Plus));
    EXPECT_EQ(m.ZoomStep, 21);
    EXPECT_EQ(w.Zoom->text(), "125%");
    EXPECT_TRUE(w.KeyDown(Qt::Key_C));
    EXPECT_EQ(m.ZoomStep, 20);
    EXPECT_TRUE(w.KeyDown(Qt::Key_Minus));
    EXPECT_EQ(w.Zoom->text(), "75%");
    m.ZoomStep = 2;
    // Writing ZoomStep directly does not go through a command, so the label is refreshed by hand.
    // Step 2 checks the low end, where the label reads 1%.
    w.UpdateZoomLabel();
    EXPECT_EQ(w.Zoom->text(), "1%");

    // Arrows move the picture by the move step, in the arrow's direction of the view's content.
    m.SetCentered(true);
    // Applies the centred placement before the layer's position is read as the starting point for
    // the moves.
    w.ShowPicture();
    auto* layer = dynamic_cast<TBitmapLayer*>(w.MainFrame->Image->Layer(0));
    const double left = layer->Location().Left, top = layer->Location().Top;
    EXPECT_TRUE(w.KeyDown(Qt::Key_Left));
    // Left adds MoveStep to the layer's left edge, and Down takes it from the top edge: the
    // picture moves right and up, so the view travels in the arrow's direction.
    EXPECT_EQ(layer->Location().Left, left + m.MoveStep);
    EXPECT_TRUE(w.KeyDown(Qt::Key_Down));
    EXPECT_EQ(layer->Location().Top, top - m.MoveStep);

    // D copies the dropper colour only while the dropper is shown.
    QApplication::clipboard()->setText("before");
    // The colour is set while the dropper is hidden and is still the one copied after it is shown.
    // 0x12, 0xAB, 0x0F, 0x80 reads as 18, 171, 15, 128 in the title, while the copied text
    // "#12AB0F" leaves out the alpha.
    w.ShowDropperColor(Color32(0x12, 0xAB, 0x0F, 0x80));
    // The key counts as handled even though nothing is copied; a key without a meaning, such as Q
    // below, returns false.
    EXPECT_TRUE(w.KeyDown(Qt::Key_D));
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    w.ToggleViewOption("Dropper");
    ASSERT_TRUE(w.DropperVisible());
    EXPECT_TRUE(w.KeyDown(Qt::Key_D));
    EXPECT_EQ(QApplication::clipboard()->text(), "#12AB0F");
    EXPECT_EQ(w.DropperTitle->text(), "R:18, G:171, B:15, A:128");
    EXPECT_FALSE(w.KeyDown(Qt::Key_Q));
}

TEST_F(Window, PlainLetterShortcutsOnlyOnThePictureView)
{
    const std::string file = bmp("a.bmp", 40, 30);
    TMainClass m({file});
    TQN w(m);
    // A text field inside the window stands for any place where letters are typed. The same key
    // must reach it as text and reach the picture view as a command.
    auto* edit = new QLineEdit(w.Dropper);
    w.show();
    // Keyboard focus takes effect only in an active window, so this comes before the setFocus
    // calls.
    QApplication::setActiveWindow(&w);
    // A known step other than -1, so that a wrongly triggered Auto Zoom would show.
    m.ZoomStep = 20;

    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A);
    EXPECT_EQ(m.ZoomStep, 20);
    EXPECT_EQ(edit->text(), "a");

    w.MainFrame->Image->setFocus();
    QTest::keyClick(w.MainFrame->Image, Qt::Key_A);
    EXPECT_EQ(m.ZoomStep, -1);
    w.hide();
}

TEST_F(Window, ViewModesKeepTheirOwnSettings)
{
    TMainClass m({});
    TQN w(m);
    // The window is not shown in this test, so isVisible would be false throughout. isVisibleTo
    // tells whether the child would appear once the window does.
    EXPECT_TRUE(w.ToolBarPanel->isVisibleTo(&w));
    EXPECT_TRUE(w.Action("Show1")->isChecked());

    w.ToggleViewOption("Toolbars");
    // View options are stored under the section of the current mode, "NormalView" or
    // "FullScreenView", while the mode itself is kept under "View".
    EXPECT_EQ(m.Settings->ReadString("NormalView", "Toolbars", "?"), "0");
    EXPECT_FALSE(w.ToolBarPanel->isVisibleTo(&w));
    // Tabs, status bar and menu follow the toolbar choice until set on their own.
    EXPECT_FALSE(w.MainTabs->isVisibleTo(&w));
    // Turned back on so that the return from full screen below has a visible toolbar to restore.
    w.ToggleViewOption("Toolbars");
    w.ToggleViewOption("Bottom");
    EXPECT_EQ(m.Settings->ReadString("NormalView", "Bottom", "?"), "1");
    EXPECT_TRUE(w.Action("Bottom1")->isChecked());

    w.ToggleFullScreen();
    EXPECT_TRUE(w.IsFullScreen());
    EXPECT_EQ(m.Settings->ReadString("View", "FullScreen", "?"), "1");
    EXPECT_FALSE(w.ToolBarPanel->isVisibleTo(&w));
    EXPECT_FALSE(w.MainTabs->isVisibleTo(&w));
    EXPECT_FALSE(w.statusBar()->isVisibleTo(&w));
    EXPECT_FALSE(w.menuBar()->isVisibleTo(&w));
    // Changed while in full screen, so it goes to that mode's section and leaves the normal view's
    // choice alone.
    w.ToggleViewOption("StatusBar");
    EXPECT_EQ(m.Settings->ReadString("FullScreenView", "StatusBar", "?"), "1");
    EXPECT_TRUE(w.statusBar()->isVisibleTo(&w));

    w.ToggleFullScreen();
    EXPECT_FALSE(w.IsFullScreen());
    EXPECT_TRUE(w.ToolBarPanel->isVisibleTo(&w));
    EXPECT_TRUE(w.menuBar()->isVisibleTo(&w));
    // The Bottom choice made before full screen is read back from the normal view's settings.
    EXPECT_TRUE(w.Action("Bottom1")->isChecked());
    w.hide();
}

TEST_F(Window, SlideshowTicksAndAnyCommandStopsIt)
{
    const std::string a = bmp("a.bmp", 4, 4), b = bmp("b.bmp", 6, 4);
    TMainClass m({a});
    TQN w(m);
    w.StartSlideshow(false);
    EXPECT_TRUE(w.Slideshow->isActive());
    EXPECT_EQ(w.Slideshow->interval(), 1000);
    // Ticks are called directly, so the test does not wait for the one-second timer.
    w.SlideshowTick();
    EXPECT_EQ(m.FileName, b);
    EXPECT_EQ(w.Resolution->text(), "6 x 4");
    w.SlideshowTick(); // wraps round
    EXPECT_EQ(m.FileName, a);
    // Zooming has nothing to do with the slideshow; it stands for an ordinary command, which must
    // stop the timer.
    w.MainFrame->ExecuteCommand(cmdZoomIn, 0);
    EXPECT_FALSE(w.Slideshow->isActive());

    w.StartSlideshow(true);
    EXPECT_TRUE(w.SlideshowBackward());
    // With two files, going back from the first wraps to the second, the same result as going
    // forward. The direction is therefore checked through SlideshowBackward as well.
    w.SlideshowTick();
    EXPECT_EQ(m.FileName, b);
    w.Action("SlideshowStop1")->trigger();
    EXPECT_FALSE(w.Slideshow->isActive());
}

TEST_F(Window, FirstRunOpensOptionsOnFileTypes)
{
    // A missing "Last" entry is what marks a first run, so it is removed before the model and
    // window are built.
    TRegIniFile().DeleteKey("App", "Last");
    TMainClass m({});
    TQN w(m);
    std::vector<int> pages;
    // Takes the place of the modal dialog and records the requested page; returning false means
    // cancelled. The defaults checked below are stored all the same.
    w.OptionsDialog = [&](QWidget*, int page) {
        pages.push_back(page);
        return false;
    };
    w.FormShow();
    EXPECT_EQ(pages, std::vector<int>{1});
    EXPECT_EQ(m.Settings->ReadString("App", "Shadow", "?"), "0");
    EXPECT_EQ(m.Settings->ReadString("App", "AlphaBlend", "?"), "0");
    EXPECT_EQ(m.Settings->ReadString("App", "AlphaBlendValue", "?"), "255");

    // Once a file was stored, no dialog.
    m.Settings->WriteString("App", "Last", "/x.bmp");
    w.FormShow();
    EXPECT_EQ(pages.size(), 1u);
}

TEST_F(Window, OptionsOkAppliesSettingsAndKeepsZoom)
{
    TMainClass m({});
    TQN w(m);
    m.ZoomStep = 25;
    // Plays the user's part: it writes through its own settings object and returns true for OK,
    // after which the window has to read the values again. The stored zoom of 13 must not replace
    // the step of 25 in use.
    w.OptionsDialog = [&](QWidget*, int) {
        TRegIniFile s;
        s.WriteInteger("Mouse", "Wheel_Up", 2);
        s.WriteInteger("Slideshow", "Time", 300);
        s.WriteInteger("View", "Zoom", 13);
        return true;
    };
    w.MainFrame->ExecuteCommand(cmdOptions, 4);
    EXPECT_EQ(m.WheelUp, 2);
    EXPECT_EQ(w.Slideshow->interval(), 300);
    EXPECT_EQ(m.ZoomStep, 25);
    // The model's settings object must still be there after the reload, as later commands write
    // through it.
    ASSERT_TRUE(m.Settings);
}

TEST_F(Window, AlphaBlendIsTheWindowOpacity)
{
    {
        TRegIniFile s;
        // The settings object ends with this block, before the model reads the values. An opacity
        // of 102 out of 255 is 0.4.
        s.WriteBool("App", "AlphaBlend", true);
        s.WriteInteger("App", "AlphaBlendValue", 102);
    }
    TMainClass m({});
    TQN w(m);
    EXPECT_NEAR(w.windowOpacity(), 0.4, 0.01);
    w.OptionsDialog = [&](QWidget*, int) {
        TRegIniFile s;
        s.WriteBool("App", "AlphaBlend", false);
        return true;
    };
    // The stored value is still 102 at this point, so full opacity shows that the switched-off
    // flag overrides it.
    w.MainFrame->ExecuteCommand(cmdOptions, 0);
    EXPECT_EQ(w.windowOpacity(), 1.0);
    m.Settings->WriteInteger("App", "AlphaBlendValue", 255);
}

TEST_F(Window, SaveAsTypeGivesTheExtensionOfANameWithout)
{
    TMainClass m({});
    TQN w(m);
    // A typed extension wins over the chosen type, so "rose.jpg" with PNG stays as it is. A bare
    // name takes the extension of the type, and with no type chosen the dialog's initial one gives
    // "rose.ada".
    struct Case {
        const char* typed;
        const char* type;
        const char* result;
    } cases[] = {{"rose", "PNG", "rose.png"}, {"rose", nullptr, "rose.ada"}, {"rose.jpg", "PNG", "rose.jpg"},
                 {"tulip", "XPM", "tulip.xpm"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Queued before AskSaveFileName blocks in the dialog; the combo and edit are found by the
        // object names of Qt's own file dialog.
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(d);
            if (c.type) {
                auto* combo = d->findChild<QComboBox*>("fileTypeCombo");
                ASSERT_TRUE(combo);
                // The type is matched by its beginning, since an entry's text may go on after the
                // name of the type.
                const int i = combo->findText(QString(c.type), Qt::MatchStartsWith);
                ASSERT_GE(i, 0);
                // Changing the index from code does not emit the activated signals, so they are
                // emitted separately below.
                combo->setCurrentIndex(i);
                // As a user's choice does.
                emit combo->activated(i);
                emit combo->textActivated(combo->itemText(i));
            }
            d->findChild<QLineEdit*>("fileNameEdit")->setText(c.typed);
            // QFileDialog declares accept as protected; calling it by name through the meta-object
            // still reaches it.
            QMetaObject::invokeMethod(d, "accept");
        });
        // The variable carries the suggested path in and the chosen path out.
        std::string name = (dir / "start").string();
        ASSERT_TRUE(w.AskSaveFileName(name));
        EXPECT_EQ(fs::path(name).filename().string(), c.result);
    }
}

TEST_F(Window, ACommandLineFileThatCannotBeOpenedIsSaid)
{
    const std::string last = bmp("last.bmp", 2, 2);
    const std::string missing = (dir / "missing.bmp").string(), folder = dir.string();
    struct Case {
        std::string argument, message;
    } cases[] = {{missing, "The file \"" + missing + "\" does not exist."},
                 {folder, "\"" + folder + "\" is a folder, not a picture file."},
                 {last, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // Stored afresh in each round and before the model is built, so the fallback picture is
        // the same for all cases.
        TRegIniFile().WriteString("App", "Last", last);
        TMainClass m({c.argument});
        QuietWindow w(m);
        w.FormShow();
        EXPECT_EQ(m.FileName, last); // the last picture is shown instead
        // The third case names a picture that opens, which shows that the message is tied to
        // failure and not to a file being given.
        EXPECT_EQ(w.messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
}

TEST_F(Window, CaptureClosesTheMenuNamesThePictureAndRefusesAnEmptyGrab)
{
    TMainClass m({bmp("a.bmp", 2, 2)});
    QuietWindow w(m);
    w.show();
    // Starts as true, so the check below also fails if the grab is never made.
    bool menuOpen = true;
    QImage shot(4, 3, QImage::Format_RGB32);
    shot.fill(Qt::red);
    // Replaces the real screen grab and notes whether a popup is open at that moment, as an open
    // menu would be part of the picture. `shot` is captured by reference, so changing it later
    // changes the next grab.
    w.ScreenGrab = [&] {
        menuOpen = QApplication::activePopupWidget() != nullptr;
        return shot;
    };
    QMenu* edit = MenuOf(w, "&Edit");
    ASSERT_TRUE(edit);
    // popup returns at once, unlike exec, so the test can go on while the menu is open.
    edit->popup(QPoint(10, 10));
    ASSERT_TRUE(QApplication::activePopupWidget());
    w.Action("Capture1")->trigger();
    EXPECT_FALSE(menuOpen);
    EXPECT_EQ(m.Image.Width(), 4);
    EXPECT_EQ(m.Title, "Lorvantica QN - [Screen Capture]");
    EXPECT_EQ(w.windowTitle(), "Lorvantica QN - [Screen Capture]");
    EXPECT_TRUE(w.messages.empty());

    // A null image stands for a failed grab. It must give a message and leave the earlier picture,
    // 4 pixels wide, in place.
    shot = QImage();
    w.Action("Capture1")->trigger();
    EXPECT_EQ(w.messages, std::vector<std::string>{"The screen could not be captured."});
    EXPECT_EQ(m.Image.Width(), 4);
}

// The desktop's tool runs off the GUI thread: while it hangs the window keeps handling events, and
// its failure arrives afterwards as the message naming the desktop.
TEST_F(Window, AWallpaperToolThatHangsLeavesTheWindowRunning)
{
    testfiles::TempDir tools("tools");
    const fs::path called = tools.dir / "called";
    testfiles::WriteExecutable(tools.dir / "pcmanfm-qt",
                               "#!/bin/sh\necho \"$@\" > '" + called.string() + "'\nexec sleep 60\n");
    {
        testfiles::ScopedEnv env;
        env.Set("PATH", tools.dir.string() + ":/usr/bin:/bin");
        env.Set("XDG_CURRENT_DESKTOP", "LXQt");
        WallPaper().SetBackend(nullptr); // the desktop the environment names
        TMainClass m({bmp("a.bmp", 3, 2)});
        QuietWindow w(m);
        w.show();
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(10);

        QElapsedTimer clock;
        clock.start();
        w.Action("Centred1")->trigger();
        // The tool sleeps for 60 seconds, so a trigger that waited for it could not return within
        // one second.
        EXPECT_LT(clock.elapsed(), 1000);
        // The measurement below means something only once the tool is running, so its trace file
        // is awaited first.
        while (!fs::exists(called) && clock.elapsed() < 20000)
            QTest::qWait(10);
        ASSERT_TRUE(fs::exists(called));
        const int before = ticks;
        QTest::qWait(500);
        // A 10 ms timer could fire about 50 times in 500 ms. Asking for more than 10 leaves room
        // for a busy machine and still fails if the loop is blocked.
        EXPECT_GT(ticks, before + 10); // the loop ran while the tool hung
        EXPECT_TRUE(w.messages.empty());

        while (w.messages.empty() && clock.elapsed() < 30000)
            QTest::qWait(10);
        EXPECT_EQ(w.messages, std::vector<std::string>{"LXQt did not take the wallpaper: \"pcmanfm-qt\" failed."});
        // The failure comes no earlier than 5 seconds after the start and, by the loop's limit,
        // well before the tool's 60 seconds are over. It is thus the window's side that gives up,
        // not the tool that ends.
        EXPECT_GE(clock.elapsed(), 5000);
    }
    // Chosen again after the block that held the changed environment, so later tests do not keep
    // this desktop.
    WallPaper().SetBackend(nullptr);
}

TEST_F(Window, ViewAndAlbumAreSideDownTabsOfOneGroup)
{
    TMainClass m({});
    TQN w(m);
    w.show();
    for (TColor95Button* b : {w.BtnView, w.BtnAlbum}) {
        EXPECT_EQ(b->Style(), bsSideDownTab);
        EXPECT_EQ(b->GroupIndex(), 1);
        EXPECT_EQ(b->Color(), 0x00EBEBEB);
        EXPECT_EQ(b->Options(), boDitherPattern | boAutoBlackWhiteText);
    }
    EXPECT_EQ(w.BtnView->Caption(), "View");
    EXPECT_EQ(w.BtnAlbum->Caption(), "Album");
    EXPECT_TRUE(w.BtnView->Down());
    // A click on the raised tab lowers its partner and switches the page: 0 is the view and 1 the
    // album.
    QTest::mouseClick(w.BtnAlbum, Qt::LeftButton);
    EXPECT_EQ(w.Pages->currentIndex(), 1);
    EXPECT_TRUE(w.BtnAlbum->Down());
    EXPECT_FALSE(w.BtnView->Down());
    QTest::mouseClick(w.BtnAlbum, Qt::LeftButton); // the down tab stays down
    EXPECT_TRUE(w.BtnAlbum->Down());
    QTest::mouseClick(w.BtnView, Qt::LeftButton);
    EXPECT_EQ(w.Pages->currentIndex(), 0);
    EXPECT_TRUE(w.BtnView->Down());
    EXPECT_FALSE(w.BtnAlbum->Down());
}

TEST_F(Window, GraphicProgressTextsReachTheStatusBar)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(40, 40);
    TGIFImage gif;
    gif.Assign(b);
    const std::string file = (dir / "a.gif").string();
    gif.SaveToFile(file);

    TMainClass m({});
    TQN w(m);
    QStringList shown;
    // Connected before the load, because the progress texts are gone by the time LoadFile returns.
    // The signal also reports clearing, as an empty text.
    QObject::connect(w.statusBar(), &QStatusBar::messageChanged, [&](const QString& t) { shown << t; });
    ASSERT_TRUE(m.LoadFile(file));
    EXPECT_TRUE(shown.contains("Loading..."));
    EXPECT_TRUE(shown.contains("Rendering..."));
    EXPECT_EQ(w.statusBar()->currentMessage(), "");

    // Loads on another thread (the album's worker) say nothing.
    shown.clear();
    // Reads the same file through the image class directly, so the thread is what differs from the
    // load above.
    std::thread worker([&] {
        TGIFImage other;
        other.LoadFromFile(file);
    });
    worker.join();
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(Window, SaveWithoutWriterSaysUnsupported)
{
    const std::string file = bmp("a.bmp", 4, 4);
    TMainClass m({file});
    QuietWindow w(m);
    // Renamed after loading, so there is a valid picture to save and only the extension lacks a
    // writer.
    m.FileName = (dir / "a.unknownext").string();
    w.Save1Click();
    EXPECT_EQ(w.messages, std::vector<std::string>{"Unsupported file format!"});
    // The refusal has to come before the target is created, or an empty file would be left behind.
    EXPECT_FALSE(fs::exists(m.FileName));
}

// The depth's stored name doubles its ampersand; the status bar and Image Info show it as a label
// does, with one.
TEST_F(Window, AOneBitPictureShowsItsDepthWithOneAmpersand)
{
    TBitmap b;
    b.SetPixelFormat(pf1bit);
    b.SetSize(16, 8);
    const std::string file = (dir / "mono.bmp").string();
    b.SaveToFile(file);
    TMainClass m({file});
    TQN w(m);
    // Confirms the doubled form first; otherwise the single ampersand below would prove nothing.
    ASSERT_EQ(m.ColorDepthText, "1 bit Black && White");
    EXPECT_EQ(w.ColorResolution->text().toStdString(), "1 bit Black & White");
    EXPECT_EQ(w.Transparent->text(), "Classic");
    std::string depth;
    // The text is copied out inside the callback, while the dialog and its list still exist.
    WithImageInfo(w, [&](TPhotoInfo& info) { depth = info.BasicList->item(3)->text().toStdString(); });
    EXPECT_EQ(depth, "Bits per Pixel: 1 bit Black & White");

    // A lone ampersand marks a mnemonic's letter and is not drawn.
    for (auto [stored, shown] : {std::pair{"&&&File", "&File"}, std::pair{"Save &As", "Save As"}})
        EXPECT_EQ(LabelShown(stored).toStdString(), shown);
}

// The title's comment mark follows what Image Info writes into the file: it comes, stays one and
// goes, always after the photo's other marks.
TEST_F(Window, TheTitleMarksTheCommentImageInfoWrote)
{
    const std::string photo = (dir / "camera.jpg").string();
    // The test writes comments into the photo, so it works on a copy and leaves the shared sample
    // unchanged.
    fs::copy_file(fs::path(QN_TEST_DATA) / "exif" / "camera.jpg", photo);
    ASSERT_EQ(ReadJPEGCommentText(photo), "");
    TMainClass m({photo});
    QuietWindow w(m);
    const std::string head = "Lorvantica QN - [" + photo + ", EXIF, IPTC";
    ASSERT_EQ(w.windowTitle().toStdString(), head + "]");
    // The cases build on one another in the same file: the first adds a comment, the second
    // replaces it and the empty memo removes it. Their order matters, as the second checks that
    // the mark is not added twice.
    struct Case {
        const char *memo, *title;
    } cases[] = {{"Harbour at dawn", ", Comment]"}, {"Harbour at noon", ", Comment]"}, {"", "]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memo);
        WithImageInfo(w, [&](TPhotoInfo& info) { info.Memo->setPlainText(c.memo); });
        // The file is read back separately, so the title is compared with what was really stored.
        // The model's title and the window's are then checked apart, as they are two copies.
        EXPECT_EQ(ReadJPEGCommentText(photo), c.memo);
        EXPECT_EQ(m.Title, head + c.title);
        EXPECT_EQ(w.windowTitle().toStdString(), head + c.title);
    }
    EXPECT_TRUE(w.messages.empty());
}
