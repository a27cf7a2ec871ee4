/*
 * Tests the image information dialog, the picture frames, two fading windows and the widget that
 * catches keys. The handlers that normally run on showing, closing or a timer tick are called
 * directly, so the tests need no waiting and no running event loop. What must not be written is
 * checked against the file's bytes, and for JPEG comments also against its modification time. File
 * tests work in a folder of their own and remove it at the end, except the sub-folder test, which
 * adds to the real frames folder and cleans up there.
 */
#include "shell/UAbout.h"
#include "shell/UFileComment.h"
#include "shell/UFrames.h"
#include "shell/UPhotoInfo.h"
#include "shell/VirtualExplorerListviewEx.h"

#include "imaging/ImageIO.h"
#include "widgets/FitView.h"
#include "widgets/Guard.h"
#include "widgets/UFolders.h"

#include "imaging/JPEGComment.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Pages that do not apply stay in the tab widget and are only hidden, so visibility is asked for
// and not presence.
bool PageShown(const TPhotoInfo& d, QWidget* page) { return d.Pages->isTabVisible(d.Pages->indexOf(page)); }

// Keeps the model's order, so comparing the result checks the sorting as well as the contents.
QStringList Names(TFrames& d)
{
    QStringList out;
    for (const TAlbumNode& n : d.Frames->Model().Nodes())
        out << n.Name;
    return out;
}

// Image Info over a JPEG taken as 64 x 48 pixels, filled as when it is shown.
std::unique_ptr<TPhotoInfo> OpenJpegInfo(const fs::path& file)
{
    auto d = std::make_unique<TPhotoInfo>();
    d->FileName = file.string();
    // The format number goes with the file's type: 3 for the JPEG files in these tests, 2 for the
    // bitmap. It is set before FormShow, which decides from it what to show.
    d->LoadFormat = 3;
    d->PictureWidth = 64;
    d->PictureHeight = 48;
    d->ColorDepth = "24 bit True Colors";
    d->FormShow();
    return d;
}

QStringList Lines(const QListWidget* l)
{
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        out << l->item(i)->text();
    return out;
}

} // namespace

TEST(PhotoInfo, CameraJpegCommentWrittenBackOnlyWhenChanged)
{
    const fs::path dir = testfiles::FreshDir("photoinfo");
    const fs::path file = dir / "camera.jpg";
    fs::copy_file(fs::path(QN_TEST_DATA) / "exif" / "motorola.jpg", file);
    // The comment is stored with CR LF line ends, which the memo does not keep, so the dialog must
    // not take the difference for an edit.
    WriteJPEGComment(file.string(), "Line 1\r\nLine 2");
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(48);
    // Set after the comment is written, since writing renews the time. At two days back, even a
    // rewrite with identical bytes would show.
    fs::last_write_time(file, past);
    const auto before = testfiles::ReadAll(file);

    auto open = [&] { return OpenJpegInfo(file); };
    {
        auto d = open();
        EXPECT_EQ(Lines(d->BasicList), (QStringList{"File name: camera.jpg", "Width: 64", "Height: 48",
                                                   "Bits per Pixel: 24 bit True Colors"}));
        EXPECT_TRUE(PageShown(*d, d->Exif));
        EXPECT_TRUE(Lines(d->ExifList).contains("Byte Order: Motorola"));
        EXPECT_EQ(d->Pages->currentWidget(), d->Exif);
        EXPECT_EQ(d->KeptComment(), "Line 1\r\nLine 2");
        // The memo shows LF line ends; that alone is no change.
        EXPECT_EQ(d->Memo->toPlainText(), "Line 1\nLine 2");
        // Closing is the moment an edited comment is written back, whatever result code is passed.
        d->done(0);
    }
    EXPECT_EQ(testfiles::ReadAll(file), before);
    EXPECT_EQ(fs::last_write_time(file), past);
    {
        auto d = open();
        // The memo's single LF has to come back as CR LF in the file.
        d->Memo->setPlainText("Line 1\nLine 2 changed");
        d->done(0);
    }
    EXPECT_EQ(ReadJPEGCommentText(file.string()), "Line 1\r\nLine 2 changed");
    {
        auto d = open();
        // Clearing the memo counts as an edit too and leaves the file with an empty comment.
        d->Memo->clear();
        d->done(0);
    }
    EXPECT_EQ(ReadJPEGCommentText(file.string()), "");
    fs::remove_all(dir);
}

// A comment that is not UTF-8 is Windows text: shown as such, left alone when only looked at, and
// written back in its own encoding after an edit.
TEST(PhotoInfo, WindowsCommentIsKeptByteForByte)
{
    const fs::path dir = testfiles::FreshDir("photoinfo-1252");
    const fs::path file = dir / "old.jpg";
    fs::copy_file(fs::path(QN_TEST_DATA) / "exif" / "motorola.jpg", file);
    // A no-break space and an unassigned byte (0x81) must come back too.
    const std::string comment = "Copyright \xA9 2004 Caf\xE9\xA0\x81 \x80";
    WriteJPEGComment(file.string(), comment);
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(file, past);
    const auto before = testfiles::ReadAll(file);
    auto open = [&] { return OpenJpegInfo(file); };
    {
        auto d = open();
        // The comparison stops before the no-break space, because Qt's plain text returns that as
        // an ordinary space.
        EXPECT_TRUE(d->Memo->toPlainText().startsWith(QString::fromUtf8("Copyright \u00A9 2004 Caf\u00E9")));
        EXPECT_TRUE(d->Memo->toPlainText().endsWith(QString::fromUtf8(" \u20AC")));
        // QDialog::reject ends in done as well, so this closing also passes the place where a
        // comment would be saved.
        d->reject();
    }
    EXPECT_EQ(testfiles::ReadAll(file), before);
    EXPECT_EQ(fs::last_write_time(file), past);

    struct Case {
        const char* appended; // typed at the end of the memo (UTF-8)
        std::string stored;   // the comment's bytes afterwards
    } cases[] = {
        {" edited \u2122", comment + " edited \x99"},
        // A character Windows-1252 lacks: the whole comment becomes UTF-8 rather than lose it.
        {" \u2192", "Copyright \u00A9 2004 Caf\u00E9\u00A0\u0081 \u20AC \u2192"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appended);
        // Each case starts from the original bytes again; otherwise the second would begin with
        // the first one's edit.
        WriteJPEGComment(file.string(), comment);
        auto d = open();
        d->Memo->moveCursor(QTextCursor::End);
        // Inserted at the end instead of setting the whole text, so that the no-break space and
        // the unassigned character already in the memo stay as they are.
        d->Memo->insertPlainText(QString::fromUtf8(c.appended));
        d->done(0);
        EXPECT_EQ(ReadJPEGCommentText(file.string()), c.stored);
    }
    fs::remove_all(dir);
}

TEST(PhotoInfo, BitmapShowsOnlyBasicAndIsNeverWritten)
{
    const fs::path dir = testfiles::FreshDir("photoinfo-bmp");
    const fs::path file = dir / "p.bmp";
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 2);
    b.SaveToFile(file);
    const auto before = testfiles::ReadAll(file);
    TPhotoInfo d;
    d.FileName = file.string();
    d.LoadFormat = 2;
    d.FormShow();
    EXPECT_TRUE(PageShown(d, d.Basic));
    EXPECT_FALSE(PageShown(d, d.Exif));
    EXPECT_FALSE(PageShown(d, d.Iptc));
    EXPECT_FALSE(PageShown(d, d.Comment));
    // The comment page is hidden, but its memo can still be filled from code; closing must leave a
    // bitmap alone even then.
    d.Memo->setPlainText("not a JPEG");
    d.done(0);
    EXPECT_EQ(testfiles::ReadAll(file), before);

    // A missing file shows nothing at all.
    TPhotoInfo missing;
    missing.FileName = (dir / "gone.jpg").string();
    // The format claims a JPEG, so it is the absent file that keeps the list empty, and closing
    // must not create it.
    missing.LoadFormat = 3;
    missing.FormShow();
    EXPECT_EQ(missing.BasicList->count(), 0);
    missing.done(0);
    EXPECT_FALSE(fs::exists(dir / "gone.jpg"));
    fs::remove_all(dir);
}

TEST(Frames, FrameAlphaDecidesWhereThePictureShows)
{
    TBitmap32 picture(8, 8);
    picture.Clear(0xFFFF0000);
    // Same size: the frame's opaque left half covers, its transparent right half lets through,
    // its half-transparent bottom row mixes.
    TBitmap32 frame(8, 8);
    // The bottom row is tested first, so it is half transparent over its full width, the left half
    // included.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            frame.SetPixel(x, y, y == 7 ? 0x800000FF : x < 4 ? 0xFF0000FF : 0x00000000);
    const TBitmap32 out = FramePicture(picture, frame);
    ASSERT_EQ(out.Width(), 8);
    EXPECT_EQ(out.Pixel(1, 1), 0xFF0000FFu);
    EXPECT_EQ(out.Pixel(6, 1), 0xFFFF0000u);
    const TColor32 mixed = out.Pixel(6, 7);
    // Alpha 0x80 is 128 of 255: the picture keeps 255 * 127 / 255 = 127 of its red and takes on
    // 128 of the frame's blue. The margin of 2 allows for rounding.
    EXPECT_NEAR(int((mixed >> 16) & 0xFF), 127, 2);
    EXPECT_NEAR(int(mixed & 0xFF), 128, 2);
    EXPECT_EQ(mixed >> 24, 0xFFu);

    // A frame of another size is stretched over the whole picture.
    TBitmap32 small(2, 2);
    small.SetPixel(0, 0, 0xFF00FF00);
    small.SetPixel(1, 0, 0x00000000);
    small.SetPixel(0, 1, 0x00000000);
    small.SetPixel(1, 1, 0xFF00FF00);
    const TBitmap32 stretched = FramePicture(picture, small);
    EXPECT_EQ(stretched.Width(), 8);
    EXPECT_EQ(stretched.Height(), 8);
    // Stretching may blend neighbouring pixels, so the corners are checked against a high
    // threshold instead of an exact colour.
    EXPECT_GT((stretched.Pixel(0, 0) >> 8) & 0xFF, 0xC0u);  // green corner
    EXPECT_GT((stretched.Pixel(7, 0) >> 16) & 0xFF, 0xC0u); // red shows through
    EXPECT_GT((stretched.Pixel(7, 7) >> 8) & 0xFF, 0xC0u);
}

TEST(Frames, AddingKeepsAnExistingFrameOfThatName)
{
    const fs::path dir = testfiles::FreshDir("frames");
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "Frames");
    std::ofstream(dir / "in" / "gold.ada") << "new";
    std::ofstream(dir / "in" / "wood.ada") << "wood";
    std::ofstream(dir / "Frames" / "gold.ada") << "old";
    const auto copied = CopyFramesInto({(dir / "in" / "gold.ada").string(), (dir / "in" / "wood.ada").string()},
                                       (dir / "Frames").string());
    // The result lists what was really copied, so gold.ada, whose name was taken, is absent and
    // its old contents remain.
    EXPECT_EQ(copied, (std::vector<std::string>{(dir / "Frames" / "wood.ada").string()}));
    EXPECT_EQ(testfiles::ReadAll(dir / "Frames" / "gold.ada"), (std::vector<uint8_t>{'o', 'l', 'd'}));

    // Only ".ADA" files (any case) and folders are listed.
    std::ofstream(dir / "Frames" / "note.txt") << "x";
    std::ofstream(dir / "Frames" / "UPPER.ADA") << "x";
    fs::create_directories(dir / "Frames" / "more");
    TFrames d;
    d.FramesEnumFolder((dir / "Frames").string());
    // Folders come first, then the files without regard to case: by plain byte order UPPER.ADA
    // would stand before gold.ada.
    EXPECT_EQ(Names(d), (QStringList{"more", "gold.ada", "UPPER.ADA", "wood.ada"}));
    fs::remove_all(dir);
}

// The frames are thumbnails of the album's list: a sub-folder is entered by activating it and
// left by its parent entry; the top "Frames" folder has none. A frame that cannot be read shows
// its error and the dialog keeps its state.
TEST(Frames, SubFoldersHaveAParentEntryAndABrokenFrameLeavesTheDialog)
{
    const fs::path frames = Folders().FramesFolder;
    const fs::path sub = frames / "Seasons";
    fs::create_directories(sub);
    TBitmap32 red(6, 4);
    // Half transparent, so a framed pixel is certain to differ from the plain green picture.
    red.Clear(0x80FF0000);
    TImages images;
    red.AssignTo(images.Picture.Bitmap());
    images.AskOptions = 0;
    ASSERT_EQ(images.SaveImageFile((sub / "autumn.ada").string()), 1);
    std::ofstream(sub / "broken.ada") << "this is text, not a frame";
    std::vector<std::string> shown;
    // Collects error texts instead of letting them be shown. The previous reporter is put back at
    // the end, because this one refers to a local list.
    const Guard::TReporter old = Guard::SetReporter([&](QWidget*, const std::string& text) { shown.push_back(text); });
    {
        TFrames d;
        TBitmap32 picture(20, 10);
        picture.Clear(0xFF00FF00);
        d.SetPicture(picture);
        EXPECT_FALSE(Names(d).contains(".."));
        // Folders are keyed with a trailing slash and files without, so the slash is needed to
        // find the row.
        const int row = d.Frames->Model().RowOf(sub.string() + "/");
        ASSERT_GE(row, 0);
        d.Frames->Activate(*d.Frames->Model().Node(row));
        EXPECT_EQ(d.CurrentFolder(), sub.string() + "/");
        EXPECT_EQ(Names(d), (QStringList{"..", "autumn.ada", "broken.ada"}));

        // Imitates a mouse click in two steps: the item becomes current first, then the signal
        // that starts the preview is sent with the item's full path.
        auto click = [&](const std::string& name) {
            const QModelIndex i = d.Frames->Model().index(d.Frames->Model().RowOf((sub / name).string()), 0);
            d.Frames->Selection()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
            emit d.Frames->ItemClicked(QString::fromStdString((sub / name).string()));
        };
        click("autumn.ada");
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(d.Image->Bitmap().Width(), 20);
        // Remembered so that the failed click further down can be shown to leave the preview as it
        // was.
        const TColor32 framed = d.Image->Bitmap().Pixel(3, 3);
        EXPECT_NE(framed, 0xFF00FF00u);
        click("broken.ada");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(d.Image->Bitmap().Pixel(3, 3), framed); // the preview stays
        EXPECT_EQ(d.CurrentFolder(), sub.string() + "/");

        d.Frames->Activate(*d.Frames->Model().Node(0)); // ".."
        // The configured frames folder may or may not end in a slash, while the dialog's current
        // folder does.
        EXPECT_EQ(d.CurrentFolder(), frames.string() + (frames.string().back() == '/' ? "" : "/"));
        EXPECT_FALSE(Names(d).contains(".."));
    }
    Guard::SetReporter(old);
    fs::remove_all(sub);
}

TEST(FadingWindows, CommentFadesOutInElevenTicksAboutFadesIn)
{
    TFileComment c;
    c.show();
    EXPECT_EQ(c.AlphaBlendValue(), 195);
    c.ColorPanelClick();
    EXPECT_TRUE(c.Timer->isActive());
    int ticks = 0;
    // Ticks are made by hand, since no events are handled in the loop. The limit of 50 turns a
    // fade that never ends into a failed count instead of a hang.
    while (c.isVisible() && ticks < 50) {
        c.TimerTimer();
        ++ticks;
    }
    EXPECT_EQ(ticks, 11);
    EXPECT_FALSE(c.Timer->isActive());

    TAboutForm about;
    // This window fades the other way: it starts fully transparent with its timer already running,
    // and the timer stops once it is opaque.
    EXPECT_EQ(about.AlphaBlendValue(), 0);
    EXPECT_TRUE(about.Timer->isActive());
    ticks = 0;
    while (about.Timer->isActive() && ticks < 50) {
        about.TimerTimer();
        ++ticks;
    }
    EXPECT_EQ(ticks, 12);
    EXPECT_EQ(about.AlphaBlendValue(), 255);
}

TEST(KeyboardHolder, HandsEveryKeyToTheHandler)
{
    std::vector<int> keys;
    QWidget form;
    // Declared after its parent, so it is destroyed first and the parent does not try to delete a
    // child that lives on the stack.
    TKeyboard k(&form, [&](int key, Qt::KeyboardModifiers) {
        keys.push_back(key);
        return true;
    });
    EXPECT_EQ(k.size(), QSize(0, 0));
    QKeyEvent a(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    // Tab is the hard case: a plain Qt widget uses it to move the focus before its key handler
    // sees it.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(&k, &a);
    QCoreApplication::sendEvent(&k, &tab);
    EXPECT_TRUE(a.isAccepted());
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_PageDown, Qt::Key_Tab}));
    EXPECT_TRUE(k.text().isEmpty());
}
