// The "HTML Album" dialog: settings and their defaults, web schemes added, applied and removed,
// and exports that succeed, are cancelled or fail.
#include "publishing/forms/UBuildAlbum.h"

#include "imaging/ImageIO.h"
#include "platform/classlib/Registry.h"
#include "shell/Main.h"
#include "shell/USelect.h"
#include "widgets/controls/ClrPanel.h"
#include "widgets/controls/ExtListBox.h"
#include "support/Files.h"
#include "support/WebSchemes.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A dialog over fresh settings and a scheme folder of its own; messages are collected.
struct FormFixture {
    testfiles::TempDir dir{"albumform"};
    std::vector<std::string> messages;
    std::unique_ptr<THTMLAlbumForm> form;
    FormFixture()
    {
        TRegIniFile settings;
        EraseAlbumSettings(settings);
        make();
    }
    void make()
    {
        form = std::make_unique<THTMLAlbumForm>();
        form->ShowMessage = [this](const std::string& text) { messages.push_back(text); };
        form->SchemeFolder = dir.folder("WebScheme");
        form->LoadSchemes();
    }
    void picture(const std::string& name)
    {
        TImages images;
        TBitmap& b = images.Picture.Bitmap();
        b.SetPixelFormat(pf24bit);
        b.SetSize(24, 16);
        ASSERT_EQ(images.SaveImageFile(dir.path(name)), 1);
        form->FileList.SetValue(name, dir.path(name));
    }
    void addScheme(const std::string& name, const std::string& file)
    {
        form->AskSchemeName = [name] { return name; };
        form->SaveSchemeDialog = [this, file](const std::string& folder) {
            EXPECT_EQ(folder, form->SchemeFolder);
            return folder + file;
        };
        form->AddItemClick();
    }
    void select(const std::string& name)
    {
        const auto items = form->Schemes->findItems(QString::fromStdString(name), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        form->Schemes->setCurrentItem(items.front());
    }
};

} // namespace

TEST(HTMLAlbumForm, ShowsTheDefaultsAndDefaultsRestoresThem)
{
    FormFixture f;
    EXPECT_EQ(f.form->windowTitle(), "HTML Album");
    EXPECT_EQ(f.form->Pages->currentWidget(), f.form->Template);
    EXPECT_TRUE(f.form->Preview->isChecked());
    EXPECT_EQ(f.form->SchemeFromControls(), DefaultWebScheme());
    EXPECT_TRUE(f.form->TaParent->isChecked());

    f.form->SchemeToControls(testschemes::OtherThanDefaults());
    EXPECT_EQ(f.form->SchemeFromControls(), testschemes::OtherThanDefaults());
    // Stored settings are what a new dialog shows; "Defaults" deletes them.
    TRegIniFile settings;
    WriteAlbumSettings(settings, testschemes::OtherThanDefaults());
    f.make();
    EXPECT_EQ(f.form->SchemeFromControls(), testschemes::OtherThanDefaults());
    f.form->BDefaultsClick();
    EXPECT_EQ(f.form->SchemeFromControls(), DefaultWebScheme());
}

TEST(HTMLAlbumForm, SchemesAreAddedAppliedAndRemoved)
{
    FormFixture f;
    f.form->SchemeToControls(testschemes::OtherThanDefaults());
    f.addScheme("Sea", "sea.wsch");
    // The file: name line, 40 bytes, title line.
    const std::vector<uint8_t> bytes = testfiles::ReadAll(f.form->SchemeFolder + "sea.wsch");
    ASSERT_EQ(bytes.size(), 5u + 40 + 7);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "Sea\r\n");
    EXPECT_EQ(std::string(bytes.end() - 7, bytes.end()), "Other\r\n");
    ASSERT_EQ(f.form->Schemes->count(), 1);

    // Clicking the line gives every control the scheme's value.
    f.form->SchemeToControls(DefaultWebScheme());
    f.select("Sea");
    f.form->SchemeCheck();
    TWebSchemeStruct expected = testschemes::OtherThanDefaults();
    EXPECT_EQ(f.form->SchemeFromControls(), expected);

    // Removed and added again with other settings: the new ones apply.
    f.form->RemoveItemClick();
    EXPECT_FALSE(fs::exists(f.form->SchemeFolder + "sea.wsch"));
    EXPECT_EQ(f.form->Schemes->count(), 0);
    f.form->SchemeToControls(DefaultWebScheme());
    f.addScheme("Sea", "sea2.wsch");
    f.form->SchemeToControls(testschemes::OtherThanDefaults());
    f.select("Sea");
    f.form->SchemesDblClick();
    EXPECT_EQ(f.form->SchemeFromControls(), DefaultWebScheme());
    EXPECT_EQ(f.form->Pages->currentWidget(), f.form->PageOptions);

    // Moving through the list with the keys applies the scheme the selection lands on.
    f.form->SchemeToControls(testschemes::OtherThanDefaults());
    f.addScheme("Zebra", "zebra.wsch");
    f.form->SchemeToControls(DefaultWebScheme());
    f.select("Sea");
    QTest::keyClick(f.form->Schemes, Qt::Key_Down);
    EXPECT_EQ(f.form->Schemes->currentItem()->text(), "Zebra");
    EXPECT_EQ(f.form->SchemeFromControls(), testschemes::OtherThanDefaults());
    f.form->RemoveItemClick();
    ASSERT_EQ(f.form->Schemes->count(), 1);

    // A second file with the same name shows one line; the file loaded first applies.
    TWebSchemeStruct later = testschemes::OtherThanDefaults();
    later.Name = "Sea";
    TWebScheme::SaveToFile(f.form->SchemeFolder + "zz.wsch", later);
    f.form->LoadSchemes();
    EXPECT_EQ(f.form->Schemes->count(), 1);
    f.select("Sea");
    f.form->SchemeCheck();
    EXPECT_EQ(f.form->SchemeFromControls(), DefaultWebScheme());

    // An empty name or a cancelled save dialog writes nothing.
    f.form->AskSchemeName = [] { return std::string(); };
    f.form->AddItemClick();
    f.form->AskSchemeName = [] { return std::string("Unsaved"); };
    f.form->SaveSchemeDialog = [](const std::string&) { return std::string(); };
    f.form->AddItemClick();
    EXPECT_EQ(std::distance(fs::directory_iterator(f.form->SchemeFolder), fs::directory_iterator()), 2);
}

TEST(HTMLAlbumForm, ExportWritesTheAlbumOrStaysOpen)
{
    FormFixture f;
    f.picture("a.bmp");
    f.picture("b.bmp");
    f.form->SchemeToControls(testschemes::OtherThanDefaults());
    const std::string out = f.dir.folder("album");

    // Cancelling the folder browser leaves the dialog open and writes nothing.
    f.form->FolderDialog = [] { return std::string(); };
    f.form->BOKClick();
    EXPECT_EQ(f.form->result(), 0);
    EXPECT_TRUE(f.form->ResultPath.empty());
    EXPECT_FALSE(fs::exists(out + "index.html"));
    TRegIniFile settings;
    TWebSchemeStruct stored = DefaultWebScheme();
    ReadAlbumSettings(settings, stored);
    EXPECT_EQ(stored, DefaultWebScheme());

    // A failed export is reported; the dialog stays open and the settings stay unwritten.
    testfiles::WriteAll(f.dir.path("not-a-folder"), {'x'});
    f.form->FolderDialog = [&] { return f.dir.path("not-a-folder"); };
    f.form->BOKClick();
    EXPECT_EQ(f.form->result(), 0);
    EXPECT_TRUE(f.form->ResultPath.empty());
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_NE(f.messages[0].find("could not be written"), std::string::npos) << f.messages[0];
    ReadAlbumSettings(settings, stored);
    EXPECT_EQ(stored, DefaultWebScheme());

    // A picture that cannot be read is reported; the rest is published and the dialog closes.
    testfiles::WriteAll(f.dir.path("bad.bmp"), {'B', 'M'});
    f.form->FileList.SetValue("bad", f.dir.path("bad.bmp"));
    f.form->FolderDialog = [&] { return out; };
    f.form->BOKClick();
    EXPECT_EQ(f.form->result(), QDialog::Accepted);
    EXPECT_EQ(f.form->ResultPath, out + "index.html");
    EXPECT_TRUE(fs::exists(out + "thumbs/a_bmp.jpg"));
    EXPECT_TRUE(fs::exists(out + "images/b_bmp.jpg"));
    ASSERT_EQ(f.messages.size(), 2u);
    EXPECT_NE(f.messages[1].find(f.dir.path("bad.bmp")), std::string::npos) << f.messages[1];
    ReadAlbumSettings(settings, stored);
    EXPECT_EQ(stored, testschemes::OtherThanDefaults());
    std::string target;
    ASSERT_TRUE(TSettingsStore::Instance().ReadValue("HTML Export", "Target", target));
    EXPECT_EQ(target, "4");
}

TEST(HTMLAlbumForm, ColorSwatchesTakeTheChosenColour)
{
    FormFixture f;
    TColor offered = -1;
    f.form->ColorDialog = [&](TColor& c) {
        offered = c;
        c = 0x123456;
        return true;
    };
    f.form->ColorMouseUp(f.form->LinksColor);
    EXPECT_EQ(offered, 0xFDC4D2);
    EXPECT_EQ(f.form->LinksColor->Color(), 0x123456);
    f.form->ColorDialog = [](TColor& c) {
        c = 0;
        return false;
    };
    f.form->ColorMouseUp(f.form->LinksColor);
    EXPECT_EQ(f.form->LinksColor->Color(), 0x123456);
}

TEST(HTMLAlbumForm, PublishMenuRunsThePickerThenTheDialog)
{
    TMainClass m({});
    TQN w(m);
    testfiles::TempDir dir("albummenu");
    const std::vector<std::string> files = {dir.path("1.bmp"), dir.path("2.bmp")};
    for (const std::string& f : files) {
        TImages images;
        images.Picture.Bitmap().SetPixelFormat(pf24bit);
        images.Picture.Bitmap().SetSize(4, 4);
        ASSERT_EQ(images.SaveImageFile(f), 1);
    }
    std::vector<std::string> seen;
    bool picked = false;
    QString openFilter;
    // Stands in for the user: OK in the picker, Cancel in the album dialog.
    QTimer user;
    int ticks = 0;
    QObject::connect(&user, &QTimer::timeout, [&] {
        // Something unexpected stays open (a message box): close everything rather than hang.
        const bool giveUp = ++ticks > 500;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (giveUp && top->isVisible()) {
                ADD_FAILURE() << "left open: " << top->metaObject()->className();
                top->close();
                continue;
            }
            if (!top->isVisible())
                continue;
            if (auto* picker = qobject_cast<TSelectForm*>(top)) {
                picked = true;
                openFilter = picker->OpenFilter;
                picker->accept();
            } else if (auto* album = qobject_cast<THTMLAlbumForm*>(top)) {
                for (const TDictionaryItem& item : album->FileList.Items())
                    seen.push_back(item.Value.Text());
                album->reject();
            }
        }
    });
    user.start(10);
    w.CreateHTMLAlbum(files);
    EXPECT_TRUE(picked);
    EXPECT_EQ(seen, files);
    ASSERT_NE(w.Action("HTMLAlbum1"), nullptr);
    EXPECT_EQ(w.Action("HTMLAlbum1")->text(), "Create HTML Album...");
    // "Add new Item to List" opens on the album's image types: a folder of BMPs shows its files.
    const QRegularExpressionMatch first = QRegularExpression(R"(^([^(;]*)\(([^)]*)\))").match(openFilter);
    ASSERT_TRUE(first.hasMatch()) << openFilter.toStdString();
    EXPECT_EQ(first.captured(1).trimmed(), "All Files");
    QDir folder(QString::fromStdString(dir.dir.string()));
    folder.setNameFilters(first.captured(2).split(' ', Qt::SkipEmptyParts));
    EXPECT_EQ(folder.entryList(QDir::Files), (QStringList{"1.bmp", "2.bmp"}));
}

// A picture of the dialog for a person to look at: run with --gtest_also_run_disabled_tests and
// QN_SCREENSHOT_DIR set, preferably under Xvfb with the xcb platform.
TEST(HTMLAlbumForm, DISABLED_Screenshot)
{
    const char* dir = std::getenv("QN_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "QN_SCREENSHOT_DIR is not set";
    FormFixture f;
    f.form->SchemeToControls(testschemes::OtherThanDefaults());
    f.addScheme("Sea and Sand", "sea.wsch");
    f.addScheme("Autumn", "autumn.wsch");
    f.addScheme("Black Night", "night.wsch");
    f.form->SchemeToControls(DefaultWebScheme());
    f.select("Autumn");
    f.form->show();
    for (int page = 0; page < 2; ++page) {
        f.form->Pages->setCurrentIndex(page);
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
        const std::string name = std::string(dir) + (page ? "/html-album-options.png" : "/html-album-schemes.png");
        EXPECT_TRUE(f.form->grab().save(QString::fromStdString(name)));
    }
}
