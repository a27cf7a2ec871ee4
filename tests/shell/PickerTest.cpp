/*
 * Runs the picker, favorites and conversion dialogs against small BMP files in a temporary folder
 * and checks their lists, captions, messages and saved files. The fixture fills the global
 * SelectFileList, from which TSelectForm takes its entries, so it has to be set before that form
 * is built. Callbacks such as ShowMessage and AskReplace stand in for message boxes, and Guard's
 * reporter catches errors raised in click handlers. File dialogs are answered by a timer that must
 * be started before the button is clicked. The favorites file lies in the program folder, outside
 * the temporary one, so the tests that use it delete it themselves.
 */
#include "shell/UConvertTo.h"
#include "shell/UFavorites.h"
#include "shell/USelect.h"

#include "platform/classlib/Registry.h"
#include "widgets/FitView.h"
#include "widgets/Guard.h"
#include "widgets/UFolders.h"
#include "widgets/controls/ExtListBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QTimer>
#include <QToolButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads the rows from the list widget, not from Dictionary, so a test can tell when the two no
// longer agree.
QStringList Shown(const TImageListForm& f)
{
    QStringList out;
    for (int i = 0; i < f.Images->count(); ++i)
        out << f.Images->item(i)->text();
    return out;
}

struct PickerFixture : ::testing::Test {
    // The process id keeps test processes that run side by side out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("qn-picker-" + std::to_string(getpid()));
    std::vector<std::string> messages;
    void SetUp() override
    {
        // A killed run may have left a folder under the same process id; its files would upset the
        // checks for missing targets.
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) {
            TBitmap b;
            b.SetPixelFormat(pf24bit);
            // The previews are recognised by this width of 4; an empty preview has no such bitmap.
            b.SetSize(4, 3);
            b.SaveToFile(dir / n);
        }
        SelectFileList = {(dir / "a.bmp").string(), (dir / "b.bmp").string(), (dir / "c.bmp").string()};
    }
    void TearDown() override
    {
        // The list is global and outlives the fixture, so it must not keep paths to files that are
        // about to be deleted.
        SelectFileList.clear();
        fs::remove_all(dir);
    }
    std::string P(const char* n) const { return (dir / n).string(); }
};

// Records what the guard would show, in place of the message box.
struct GuardMessages {
    std::vector<std::string> shown;
    Guard::TReporter previous;
    GuardMessages()
    {
        // The reporter captures `this`, so it may stay installed only as long as this object
        // lives; the destructor puts the previous one back.
        previous = Guard::SetReporter([this](QWidget*, const std::string& text) { shown.push_back(text); });
    }
    ~GuardMessages() { Guard::SetReporter(std::move(previous)); }
};

// Answers the next file dialog with `file`, as a user who picks it and clicks Open or Save.
void AnswerFileDialog(const std::string& file)
{
    // Has to be called before the click that opens the dialog: the click does not return while the
    // modal dialog runs, and only the dialog's own event loop lets this timer fire.
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, file] {
        // Ticks that come before the dialog is up, or while another kind of modal window is
        // active, do nothing and the timer tries again 5 ms later.
        if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            d->selectFile(QString::fromStdString(file));
            static_cast<QDialog*>(d)->accept(); // QFileDialog's own accept is protected
            poll->stop();
            // The lambda runs inside the timer's own signal, so the timer is deleted later from
            // the event loop and not here.
            poll->deleteLater();
        }
    });
    poll->start();
}

} // namespace

TEST_F(PickerFixture, PickerListRenameAndMoves)
{
    TSelectForm f;
    f.ShowMessage = [&](const std::string& m) { messages.push_back(m); };
    EXPECT_EQ(Shown(f), (QStringList{QString::fromStdString(P("a.bmp")), QString::fromStdString(P("b.bmp")),
                                     QString::fromStdString(P("c.bmp"))}));
    EXPECT_EQ(f.windowTitle().toStdString(), "Select - [" + P("a.bmp") + "]");
    EXPECT_EQ(f.Image->Bitmap().Width(), 4);

    // Moving the first entry up changes nothing; the last down neither.
    f.Move(true);
    EXPECT_EQ(f.Dictionary.Keys()[0], P("a.bmp"));
    f.Images->setCurrentRow(2);
    // Row 2 is the last of three, so moving down keeps a, b, c; the move up after it swaps c with
    // b and gives a, c, b, with the selection following c to row 1.
    f.Move(false);
    EXPECT_EQ(f.Dictionary.Keys()[2], P("c.bmp"));
    f.Move(true);
    EXPECT_EQ(f.Dictionary.Keys()[1], P("c.bmp"));
    EXPECT_EQ(f.SelectedKey(), P("c.bmp"));

    f.RenameSelected("Holiday");
    EXPECT_EQ(f.Dictionary.Keys()[1], "Holiday");
    // Renaming changes the key only: the position stays 1 and the value still holds the path,
    // which is what finds the file.
    EXPECT_EQ(f.Dictionary.GetValue("Holiday").Text(), P("c.bmp"));
    EXPECT_EQ(Shown(f)[1], "Holiday");
    // A title another entry has is refused, and the list keeps showing what the dictionary holds.
    f.RenameSelected(P("a.bmp"));
    EXPECT_EQ(Shown(f)[1], "Holiday");

    fs::remove(P("b.bmp"));
    // The order is now a, Holiday, b, so row 2 is the entry whose file was just deleted.
    f.Images->setCurrentRow(2);
    f.SelectFile();
    // Exactly one message: changing the row and then calling SelectFile must not report the same
    // file twice.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "File \"" + P("b.bmp") + "\" not exist!");
    std::ofstream(dir / "note.xyz") << "x";
    EXPECT_TRUE(f.AddFiles({P("note.xyz")}));
    EXPECT_EQ(messages.back(), "Not supported exstension!");
    EXPECT_FALSE(f.AddFiles({P("nothing.bmp"), P("a.bmp")}));
    // The two AddFiles calls together added one entry to the three: a.bmp is already a key, and
    // the second call returned false.
    EXPECT_EQ(f.Dictionary.Count(), 4);
    f.RemoveSelected();
    EXPECT_EQ(f.Dictionary.Count(), 3);
    EXPECT_EQ(Shown(f).size(), 3);
}

// Ctrl+click on the selected entry unselects it: nothing to preview, and no message about a file.
TEST_F(PickerFixture, CtrlClickThatUnselectsTheEntryPreviewsNothing)
{
    const fs::path fav = fs::path(Folders().ProgramFolder) / "favorites.dat";
    // With no file present TFS starts with an empty list, so the two entries added below are all
    // it holds.
    fs::remove(fav);
    TSelectForm picker;
    TFS favorites;
    favorites.AddFiles({P("b.bmp"), P("a.bmp")});
    for (TImageListForm* f : {static_cast<TImageListForm*>(&picker), static_cast<TImageListForm*>(&favorites)}) {
        SCOPED_TRACE(f->objectName().toStdString());
        f->ShowMessage = [&](const std::string& m) { messages.push_back(m); };
        // The list needs to be on screen to have a layout: the click position is taken from the
        // item's rectangle.
        f->show();
        QListWidgetItem* item = f->Images->currentItem();
        ASSERT_TRUE(item && item->isSelected());
        const QString title = f->windowTitle();
        // visualItemRect gives viewport coordinates, which is why the clicks go to the viewport
        // and not to the list itself.
        const QPoint at = f->Images->visualItemRect(item).center();
        QTest::mouseClick(f->Images->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
        EXPECT_FALSE(item->isSelected());
        EXPECT_EQ(messages, std::vector<std::string>{});
        // Unselecting does not count as removing: the caption keeps naming the entry last
        // previewed.
        EXPECT_EQ(f->windowTitle(), title);
        QTest::mouseClick(f->Images->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_TRUE(item->isSelected());
        EXPECT_EQ(messages, std::vector<std::string>{});
        f->hide();
    }
    fs::remove(fav);
}

TEST_F(PickerFixture, FavoritesFileIsCreatedEmptyAndSavedOnlyOnOK)
{
    const fs::path fav = fs::path(Folders().ProgramFolder) / "favorites.dat";
    fs::remove(fav);
    {
        TFS f;
        // The constructor alone writes the file, before anything is added or confirmed.
        ASSERT_TRUE(fs::exists(fav));
        EXPECT_EQ(f.Images->count(), 0);
        f.AddFiles({P("b.bmp"), P("a.bmp")});
        // Leaves without saving; the inner scope then destroys the form, so the file is read back
        // with no dialog alive.
        f.reject();
    }
    TDictionary stored;
    stored.LoadFromFile(fav);
    EXPECT_EQ(stored.Count(), 0);
    {
        TFS f;
        f.AddFiles({P("b.bmp"), P("a.bmp")});
        // In the user's order, not sorted: the Favorites menu shows the same.
        EXPECT_EQ(Shown(f), (QStringList{QString::fromStdString(P("b.bmp")), QString::fromStdString(P("a.bmp"))}));
        f.Images->setCurrentRow(0);
        // An empty title is refused and both keys stay as they were.
        f.RenameSelected("");
        EXPECT_EQ(f.Dictionary.Keys(), (std::vector<std::string>{P("b.bmp"), P("a.bmp")}));
        f.RenameSelected("Zebra");
        EXPECT_EQ(Shown(f).front(), "Zebra");
        f.OKClick();
    }
    stored.LoadFromFile(fav);
    // The entry is stored under its new title with the path as its value.
    EXPECT_EQ(stored.GetValue("Zebra").Text(), P("b.bmp"));
    fs::remove(fav);
}

// A damaged favorites file shows its entries before the damage; OK saves over it only when the
// user says yes (the dialog stays otherwise), and a copy of it is kept beside it.
TEST_F(PickerFixture, DamagedFavoritesFileIsSavedOverOnlyWhenAsked)
{
    GuardMessages guard;
    const fs::path fav = fs::path(Folders().ProgramFolder) / "favorites.dat";
    const fs::path copy = fav.string() + ".damaged";
    fs::remove(copy);
    TDictionary two;
    two.SetValue(P("a.bmp"), P("a.bmp"));
    two.SetValue(P("b.bmp"), P("b.bmp"));
    two.SaveToFile(fav);
    // Appended after two good entries: a length of 16 (0x10, low byte first) with only three bytes
    // behind it. The explicit 7 is needed because the string contains zero bytes, at which a plain
    // C string would end.
    std::ofstream(fav, std::ios::binary | std::ios::app) << std::string("\x10\0\0\0abc", 7);
    auto bytes = [](const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Taken before the form opens, so the later comparisons also catch a change made by merely
    // loading the file.
    const std::string damaged = bytes(fav);

    TFS f;
    f.show();
    // Lets events that are already queued run, so a report posted to the event loop is counted
    // too.
    QApplication::processEvents();
    EXPECT_EQ(guard.shown, std::vector<std::string>{"\"" + fav.string() +
                                                    "\" is damaged: only 2 entries could be read (Damaged list "
                                                    "file: a length runs past its end). It is not replaced without asking."});
    EXPECT_EQ(Shown(f), (QStringList{QString::fromStdString(P("a.bmp")), QString::fromStdString(P("b.bmp"))}));
    f.AddFiles({P("c.bmp")});
    int asked = 0;
    bool yes = false;
    // Counts the question and then returns `yes`; both are captured by reference, so the test can
    // change the answer between two clicks.
    f.AskReplaceDamaged = [&](const std::string&) { return ++asked, yes; };
    f.BOK->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(f.isVisible());
    EXPECT_NE(f.result(), QDialog::Accepted);
    EXPECT_EQ(bytes(fav), damaged);
    // The copy is made only once the user agrees, not when the question is asked.
    EXPECT_FALSE(fs::exists(copy));
    yes = true;
    f.BOK->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(bytes(copy), damaged);
    TDictionary stored;
    stored.LoadFromFile(fav);
    // The two entries read before the damage plus c.bmp; the unreadable tail is not carried over.
    EXPECT_EQ(stored.Count(), 3);
    fs::remove(fav);
    fs::remove(copy);
}

// A damaged list to import and places that cannot be written: each error is shown over the dialog,
// which stays open with its list.
TEST_F(PickerFixture, ListFilesThatFailLeaveTheDialogOpen)
{
    GuardMessages guard;
    const fs::path fav = fs::path(Folders().ProgramFolder) / "favorites.dat";
    TSelectForm s;
    s.show();
    const std::string damaged = P("damaged.ilst");
    // Four bytes that claim a length of 0x7FFFFFFF with nothing behind them, the extreme case of a
    // length past the end.
    std::ofstream(damaged, std::ios::binary) << std::string("\xff\xff\xff\x7f", 4);
    AnswerFileDialog(damaged);
    s.Import->click();
    // An export into a folder that does not exist, and a favorites save into one.
    AnswerFileDialog(P("no-such-folder/list.ilst"));
    s.Export->click();
    // One report from the import and one from the export. It is an ASSERT because the next line
    // indexes the vector.
    ASSERT_EQ(guard.shown.size(), 2u);
    EXPECT_EQ(guard.shown[0], "Damaged list file: a length runs past its end");
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(Shown(s).size(), 3);

    guard.shown.clear();
    TFS f;
    f.show();
    // Changed after construction, so loading has used the normal file and only the save meets the
    // missing folder.
    f.FileName = P("no-such-folder/favorites.dat");
    f.BOK->click();
    EXPECT_EQ(guard.shown.size(), 1u);
    EXPECT_TRUE(f.isVisible());
    // 0 is QDialog::Rejected and also the value before any close; with the window still visible it
    // means the dialog was not accepted.
    EXPECT_EQ(f.result(), 0);
    fs::remove(fav);
}

// Removing the previewed entry, clearing the list or importing another list leaves no entry
// selected, an empty preview and the plain caption.
TEST_F(PickerFixture, PreviewAndCaptionLeaveWithTheirEntry)
{
    const std::string fav = Folders().ProgramFolder + "favorites.dat";
    TDictionary two;
    for (const char* n : {"a.bmp", "b.bmp"})
        two.SetValue(P(n), P(n));
    // The same two entries go into the file TFS loads when built and into one import file for each
    // form, so this has to come before the forms.
    two.SaveToFile(fav);
    two.SaveToFile(P("list.fav"));
    two.SaveToFile(P("list.ilst"));
    TFS favorites;
    TSelectForm picker;
    // The favorites hold two entries and the picker three from SelectFileList, so the count after
    // a removal is checked relative to the start.
    for (TImageListForm* f : std::initializer_list<TImageListForm*>{&favorites, &picker}) {
        const bool isFavorites = f == &favorites;
        const QString caption = isFavorites ? "Manage Favorites" : "Select";
        SCOPED_TRACE(caption.toStdString());
        f->show();
        auto previewed = [&](const char* name) {
            EXPECT_EQ(f->windowTitle(), caption + " - [" + QString::fromStdString(P(name)) + "]");
            EXPECT_EQ(f->Image->Bitmap().Width(), 4);
        };
        auto cleared = [&] {
            EXPECT_EQ(f->windowTitle(), caption);
            EXPECT_TRUE(f->Image->Bitmap().Empty());
            EXPECT_TRUE(f->Images->selectedItems().isEmpty());
        };
        previewed("a.bmp");
        const int count = f->Images->count();
        f->RemoveSelected();
        EXPECT_EQ(f->Images->count(), count - 1);
        cleared();

        // Removing a.bmp left nothing selected and moved b.bmp to row 0, so the row is set by hand
        // before previewing.
        f->Images->setCurrentRow(0);
        f->SelectFile();
        previewed("b.bmp");
        f->ClearList();
        cleared();

        f->AddFiles({P("c.bmp")});
        previewed("c.bmp");
        AnswerFileDialog(P(isFavorites ? "list.fav" : "list.ilst"));
        f->Import->click();
        // Import replaces the list: c.bmp was in it, and adding to it would give 3.
        EXPECT_EQ(f->Images->count(), 2);
        cleared();
        f->hide();
    }
    fs::remove(fav);
}

TEST_F(PickerFixture, ConvertDialogChecksTheFolderThenRunsAndStoresItsChoiceOnFinish)
{
    TConvertForm f(nullptr, dir.string());
    std::vector<std::string> shown;
    f.ShowMessage = [&](const std::string& m) { shown.push_back(m); };
    // Captions and patterns alternate between the bars, so the filter has two entries and index 1
    // is PNG.
    f.SetFilterText("BMP - Windows Bitmap (32 bit)|*.bmp|PNG - Portable Network Graphics (32 bit)|*.png");
    f.Filter->setCurrentIndex(1);
    for (const std::string& p : SelectFileList)
        f.Dictionary.SetValue(p, p);
    f.Directory->setText(QString::fromStdString(P("nowhere/")));
    EXPECT_FALSE(f.Start());
    // The one message also shows that Start gave up at the folder check, before any conversion.
    EXPECT_EQ(shown, (std::vector<std::string>{"Path \"" + P("nowhere/") + "\" not exists!"}));
    fs::create_directories(dir / "out");
    f.Directory->setText(QString::fromStdString(P("out/")));
    ASSERT_TRUE(f.Start());
    EXPECT_FALSE(f.BOK->isEnabled());
    // Start returns while the conversion is still running. Processing events between the sleeps
    // delivers what it posts to the dialog, and the limit of 2000 rounds turns a hang into a
    // failed assertion.
    for (int i = 0; i < 2000 && !f.Finished(); ++i) {
        QApplication::processEvents();
        usleep(1000);
    }
    ASSERT_TRUE(f.Finished());
    EXPECT_EQ(f.BOK->text(), "Finish");
    EXPECT_TRUE(fs::exists(dir / "out" / "a.png"));
    EXPECT_TRUE(fs::exists(dir / "out" / "c.png"));
    // The same button that started the run now closes it, and this click stores the folder and
    // filter read back below.
    f.BOK->click();
    TRegIniFile s;
    EXPECT_EQ(s.ReadString("App", "ConvertDir", ""), P("out/"));
    EXPECT_EQ(s.ReadInteger("App", "ConvertFilter", 0), 1);
}

namespace {
// Returns the state instead of asserting, so the caller can use ASSERT_TRUE and leave the test
// when the 5000 rounds were not enough.
bool RunToTheEnd(TConvertForm& f)
{
    for (int i = 0; i < 5000 && !f.Finished(); ++i) {
        QApplication::processEvents();
        usleep(1000);
    }
    return f.Finished();
}
} // namespace

// Targets that exist are named in one question before the run; only Replace replaces them.
TEST_F(PickerFixture, ConvertAsksOnceBeforeReplacingExistingFiles)
{
    fs::create_directories(dir / "out");
    std::ofstream(dir / "out" / "b.png") << "someone else's";
    std::ofstream(dir / "out" / "c.png") << "someone else's";
    using A = TConvertForm::TReplaceAnswer;
    // The order matters: Cancel and Skip leave the old b.png and c.png for the next round, while
    // Replace destroys them and so comes last.
    for (A answer : {A::Cancel, A::Skip, A::Replace}) {
        SCOPED_TRACE(int(answer));
        // The Skip round creates a.png. If it stayed, the Replace round would find three existing
        // targets, with a.png named first, and not two.
        fs::remove(dir / "out" / "a.png");
        TConvertForm f(nullptr, P("out/"));
        f.Directory->setText(QString::fromStdString(P("out/")));
        f.ShowMessage = [&](const std::string& m) { messages.push_back(m); };
        f.SetFilterText("BMP - Windows Bitmap (32 bit)|*.bmp|PNG - Portable Network Graphics (32 bit)|*.png");
        f.Filter->setCurrentIndex(1);
        for (const std::string& p : SelectFileList)
            f.Dictionary.SetValue(p, p);
        std::vector<std::pair<std::string, int>> asked;
        f.AskReplace = [&](const std::string& first, int count) {
            asked.emplace_back(first, count);
            return answer;
        };
        // Skip still starts the run, for the files that have no target yet; only Cancel makes
        // Start return false.
        EXPECT_EQ(f.Start(), answer != A::Cancel);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], std::make_pair(P("out/b.png"), 2));
        if (answer == A::Cancel) {
            EXPECT_TRUE(f.BOK->isEnabled());
            EXPECT_FALSE(fs::exists(dir / "out" / "a.png"));
        } else {
            ASSERT_TRUE(RunToTheEnd(f));
            EXPECT_TRUE(fs::exists(dir / "out" / "a.png"));
        }
        // The placeholder text is 14 bytes long, and a PNG's signature and header alone take more,
        // so a size of 14 means the old file is untouched.
        EXPECT_EQ(fs::file_size(dir / "out" / "c.png") == 14, answer != A::Replace);
        EXPECT_EQ(fs::file_size(dir / "out" / "b.png") == 14, answer != A::Replace);
        if (answer == A::Skip)
            EXPECT_TRUE(f.Report->toPlainText().contains("Skipped"));
    }
    EXPECT_TRUE(messages.empty());
    // The count includes the file that is named: 3 gives "2 other", and 1 drops that part and uses
    // the singular.
    EXPECT_EQ(TConvertForm::ReplaceQuestion("/o/b.png", 3),
              "\"/o/b.png\" already exists, and 2 other output files exist in the output folder.\n\n"
              "Replace them, skip them, or cancel?");
    EXPECT_EQ(TConvertForm::ReplaceQuestion("/o/b.png", 1),
              "\"/o/b.png\" already exists in the output folder.\n\nReplace it, skip it, or cancel?");
}

// A first file deleted after it was picked, then Convert: the run reports it and goes on; an
// error from inside a handler is shown and the dialog stays with its state.
TEST_F(PickerFixture, ConvertSurvivesAVanishedFileAndShowsHandlerErrors)
{
    std::vector<std::string> reported;
    // The lambda refers to the local vector, so the old reporter is put back at the end before
    // that vector goes away.
    const Guard::TReporter old = Guard::SetReporter([&](QWidget*, const std::string& text) { reported.push_back(text); });
    fs::create_directories(dir / "out");
    TConvertForm f(nullptr, P("out/"));
    f.Directory->setText(QString::fromStdString(P("out/")));
    f.ShowMessage = [&](const std::string& m) { messages.push_back(m); };
    f.SetFilterText("BMP - Windows Bitmap (32 bit)|*.bmp|TIF - Tagged Image File Format (32 bit)|*.tif");
    f.Filter->setCurrentIndex(1);
    for (const std::string& p : SelectFileList)
        f.Dictionary.SetValue(p, p);
    fs::remove(P("a.bmp"));
    // Called for the TIF filter before the run begins, so this exception leaves through the
    // button's click handler.
    f.AskOptions = [](const std::string&, int, TBitmap&, TSaveOptions&) -> bool { throw std::runtime_error("dialog broke"); };
    f.BOK->click();
    EXPECT_EQ(reported, std::vector<std::string>{"dialog broke"});
    // The failed attempt leaves the button usable, which the second click below relies on.
    EXPECT_TRUE(f.BOK->isEnabled());
    EXPECT_EQ(f.Directory->text().toStdString(), P("out/"));

    std::string previewed;
    f.AskOptions = [&](const std::string& first, int, TBitmap&, TSaveOptions&) {
        previewed = first;
        return true;
    };
    f.BOK->click();
    ASSERT_TRUE(RunToTheEnd(f));
    // The options are previewed with the first file that still loads: a.bmp is gone, so b.bmp
    // takes its place.
    EXPECT_EQ(previewed, P("b.bmp"));
    // The missing file is named first in the report, yet the files after it are converted.
    EXPECT_TRUE(f.Report->toPlainText().startsWith(QString::fromStdString(P("a.bmp") + ": ")));
    EXPECT_TRUE(fs::exists(dir / "out" / "b.tif"));
    EXPECT_TRUE(fs::exists(dir / "out" / "c.tif"));
    // Still only the exception from the first click: a vanished file goes into the report, not to
    // the guard.
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_TRUE(messages.empty());
    Guard::SetReporter(old);
}
