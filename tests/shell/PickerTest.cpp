#include "shell/UConvertTo.h"
#include "shell/UFavorites.h"
#include "shell/USelect.h"

#include "platform/classlib/Registry.h"
#include "widgets/FitView.h"
#include "widgets/UFolders.h"
#include "widgets/controls/ExtListBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

QStringList Shown(const TImageListForm& f)
{
    QStringList out;
    for (int i = 0; i < f.Images->count(); ++i)
        out << f.Images->item(i)->text();
    return out;
}

struct PickerFixture : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("qn-picker-" + std::to_string(getpid()));
    std::vector<std::string> messages;
    void SetUp() override
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) {
            TBitmap b;
            b.SetPixelFormat(pf24bit);
            b.SetSize(4, 3);
            b.SaveToFile(dir / n);
        }
        SelectFileList = {(dir / "a.bmp").string(), (dir / "b.bmp").string(), (dir / "c.bmp").string()};
    }
    void TearDown() override
    {
        SelectFileList.clear();
        fs::remove_all(dir);
    }
    std::string P(const char* n) const { return (dir / n).string(); }
};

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
    f.Move(false);
    EXPECT_EQ(f.Dictionary.Keys()[2], P("c.bmp"));
    f.Move(true);
    EXPECT_EQ(f.Dictionary.Keys()[1], P("c.bmp"));
    EXPECT_EQ(f.SelectedKey(), P("c.bmp"));

    f.RenameSelected("Holiday");
    EXPECT_EQ(f.Dictionary.Keys()[1], "Holiday");
    EXPECT_EQ(f.Dictionary.GetValue("Holiday").Text(), P("c.bmp"));
    EXPECT_EQ(Shown(f)[1], "Holiday");
    // A title another entry has is refused, and the list keeps showing what the dictionary holds.
    f.RenameSelected(P("a.bmp"));
    EXPECT_EQ(Shown(f)[1], "Holiday");

    fs::remove(P("b.bmp"));
    f.Images->setCurrentRow(2);
    f.SelectFile();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "File \"" + P("b.bmp") + "\" not exist!");
    std::ofstream(dir / "note.xyz") << "x";
    EXPECT_TRUE(f.AddFiles({P("note.xyz")}));
    EXPECT_EQ(messages.back(), "Not supported exstension!");
    EXPECT_FALSE(f.AddFiles({P("nothing.bmp"), P("a.bmp")}));
    EXPECT_EQ(f.Dictionary.Count(), 4);
    f.RemoveSelected();
    EXPECT_EQ(f.Dictionary.Count(), 3);
    EXPECT_EQ(Shown(f).size(), 3);
}

TEST_F(PickerFixture, FavoritesFileIsCreatedEmptyAndSavedOnlyOnOK)
{
    const fs::path fav = fs::path(Folders().ProgramFolder) / "favorites.dat";
    fs::remove(fav);
    {
        TFS f;
        ASSERT_TRUE(fs::exists(fav));
        EXPECT_EQ(f.Images->count(), 0);
        f.AddFiles({P("b.bmp"), P("a.bmp")});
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
        f.RenameSelected("");
        EXPECT_EQ(f.Dictionary.Keys(), (std::vector<std::string>{P("b.bmp"), P("a.bmp")}));
        f.RenameSelected("Zebra");
        EXPECT_EQ(Shown(f).front(), "Zebra");
        f.OKClick();
    }
    stored.LoadFromFile(fav);
    EXPECT_EQ(stored.GetValue("Zebra").Text(), P("b.bmp"));
    fs::remove(fav);
}

TEST_F(PickerFixture, ConvertDialogChecksTheFolderThenRunsAndStoresItsChoiceOnFinish)
{
    TConvertForm f(nullptr, dir.string());
    std::vector<std::string> shown;
    f.ShowMessage = [&](const std::string& m) { shown.push_back(m); };
    f.SetFilterText("BMP - Windows Bitmap (32 bit)|*.bmp|PNG - Portable Network Graphics (32 bit)|*.png");
    f.Filter->setCurrentIndex(1);
    for (const std::string& p : SelectFileList)
        f.Dictionary.SetValue(p, p);
    f.Directory->setText(QString::fromStdString(P("nowhere/")));
    EXPECT_FALSE(f.Start());
    EXPECT_EQ(shown, (std::vector<std::string>{"Path \"" + P("nowhere/") + "\" not exists!"}));
    fs::create_directories(dir / "out");
    f.Directory->setText(QString::fromStdString(P("out/")));
    ASSERT_TRUE(f.Start());
    EXPECT_FALSE(f.BOK->isEnabled());
    for (int i = 0; i < 2000 && !f.Finished(); ++i) {
        QApplication::processEvents();
        usleep(1000);
    }
    ASSERT_TRUE(f.Finished());
    EXPECT_EQ(f.BOK->text(), "Finish");
    EXPECT_TRUE(fs::exists(dir / "out" / "a.png"));
    EXPECT_TRUE(fs::exists(dir / "out" / "c.png"));
    f.BOK->click();
    TRegIniFile s;
    EXPECT_EQ(s.ReadString("App", "ConvertDir", ""), P("out/"));
    EXPECT_EQ(s.ReadInteger("App", "ConvertFilter", 0), 1);
}
