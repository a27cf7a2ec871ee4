/*
 * Checks how the program meets the desktop: the dialog and the portal route that open a picture in
 * another application, the properties message, and the swapped mouse buttons. The tests about
 * files first build a FakeDesktop, and the portal test a PrivateBus as well, because the dialog
 * and the free functions must find those surroundings when they run. Results are then read from
 * the dialog's own widgets, from files on disk or from RecordedErrors. Where an answer comes
 * later, the event loop is run with qWaitFor before anything is compared.
 */
#include "widgets/Guard.h"
#include "widgets/OpenWithDialog.h"
#include "widgets/ToolsAndUtils.h"

#include "support/FakeDesktop.h"
#include "support/FakePortal.h"
#include "support/PrivateBus.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Row order is kept, so a comparison also checks which application is offered first.
std::vector<std::string> Names(const QListWidget& list)
{
    std::vector<std::string> r;
    for (int i = 0; i < list.count(); ++i)
        r.push_back(list.item(i)->text().toStdString());
    return r;
}

// Line ends are copied too, which makes comparisons exact. A file that cannot be opened gives an
// empty string.
std::string ReadText(const fs::path& p)
{
    std::stringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
}

// Error messages of the guard, recorded instead of shown.
struct RecordedErrors {
    std::vector<std::string> texts;
    // SetReporter hands back the reporter it replaces, and the destructor restores it. The lambda
    // holds this, so the object has to outlive every report; texts stands before old so that it
    // exists when the reporter is installed.
    Guard::TReporter old = Guard::SetReporter([this](QWidget*, const std::string& t) { texts.push_back(t); });
    ~RecordedErrors() { Guard::SetReporter(old); }
};

} // namespace

TEST(OpenWithChooser, ListsTheTypesApplicationsAndStartsTheChosenOneWithTheFile)
{
    testfiles::FakeDesktop d;
    d.Entry(d.data1, "alpha.desktop", "Name=Alpha Viewer\nMimeType=image/png;\nExec=" + d.recorder.string() + " --view %f");
    // The entry lies in the subfolder org, so its id is org-beta.desktop, the form mimeapps.list
    // uses below.
    d.Entry(d.data2, "org/beta.desktop", "Name=Beta Paint\nMimeType=image/png;\nExec=\"" + d.recorder.string() + "\" %U");
    // Claims only image/jpeg, so it has to be missing from the list for a PNG file.
    d.Entry(d.data2, "gamma.desktop", "Name=Gamma\nMimeType=image/jpeg;\nExec=" + d.recorder.string());
    d.Entry(d.data1, "shell.desktop", "Name=Shell Trick\nMimeType=image/png;\nExec=sh -c 'cat %f'");
    std::ofstream(d.config / "mimeapps.list") << "[Default Applications]\nimage/png=org-beta.desktop;\n";
    // A leading dash, blanks and both kinds of quotes: the name must still arrive as one unchanged
    // argument.
    const std::string file = (d.tmp.dir / "-a b \"q\" 'x'.png").string();
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(file), "PNG");
    RecordedErrors errors;

    TOpenWithDialog dialog(nullptr, file);
    // The default, Beta Paint, leads although it is in the second data folder; the others follow.
    EXPECT_EQ(Names(*dialog.Apps), (std::vector<std::string>{"Beta Paint", "Alpha Viewer", "Shell Trick"}));
    EXPECT_EQ(dialog.Apps->currentRow(), 0);
    EXPECT_NE(dialog.Prompt->text().indexOf("\"-a b \"q\" 'x'.png\""), -1) << dialog.Prompt->text().toStdString();

    // An Exec line that would need a shell is refused, and never becomes the default.
    dialog.Apps->setCurrentRow(2);
    dialog.UseAsDefault->setChecked(true);
    dialog.Buttons->button(QDialogButtonBox::Open)->click();
    // ASSERT, because the next line reads element 0.
    ASSERT_EQ(errors.texts.size(), 1u);
    // With position 0, rfind can match only at the start, so the prefix is tested and the reason
    // after it stays open.
    EXPECT_EQ(errors.texts[0].rfind("Shell Trick cannot be started: ", 0), 0u) << errors.texts[0];
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(ReadText(d.config / "mimeapps.list"), "[Default Applications]\nimage/png=org-beta.desktop;\n");

    // UseAsDefault is still checked from the refused attempt, so this successful start also
    // rewrites mimeapps.list.
    dialog.Apps->setCurrentRow(1);
    dialog.Buttons->button(QDialogButtonBox::Open)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(d.RecordedArguments(), (std::vector<std::string>{"--view", file}));
    EXPECT_EQ(ReadText(d.config / "mimeapps.list"), "[Default Applications]\nimage/png=alpha.desktop;\n");
    EXPECT_EQ(errors.texts.size(), 1u);

    // Now the default comes first.
    TOpenWithDialog again(nullptr, file);
    EXPECT_EQ(Names(*again.Apps), (std::vector<std::string>{"Alpha Viewer", "Beta Paint", "Shell Trick"}));
}

// The program's chooser comes where no portal answers, or the portal could not open the file; not
// where the portal opened it or the user cancelled its chooser.
TEST(OpenWithChooser, OpensWhereThePortalCannot)
{
    testfiles::PrivateBus bus;
    if (!bus.Running())
        GTEST_SKIP() << "dbus-daemon is missing";
    testfiles::FakeDesktop d;
    d.Entry(d.data1, "alpha.desktop", "Name=Alpha Viewer\nMimeType=image/png;\nExec=" + d.recorder.string() + " %f");
    const std::string file = (d.tmp.dir / "a b.png").string();
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(file), "PNG");
    QWidget owner;
    QDBusConnection client = bus.Connect("qn-client");
    // Looked up afresh on each call, so a deleted chooser reads as null.
    auto chooser = [&] { return owner.findChild<TOpenWithDialog*>(); };

    // Nothing on this bus plays the portal yet, so the program's own chooser has to come.
    ShowOpenWithChooser(file, &owner, client);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chooser() != nullptr; }, 10000));
    EXPECT_EQ(Names(*chooser()->Apps), (std::vector<std::string>{"Alpha Viewer"}));
    // Leaves owner without a chooser; otherwise the checks in the loop would find this one.
    delete chooser();

    testfiles::FakePortal portal;
    ASSERT_TRUE(portal.Register(bus.Connect("qn-portal")));
    // The portal's response codes: 0 for opened, 1 for cancelled by the user, 2 for ended in
    // another way. Only 2 may bring up the chooser.
    for (uint code : {0u, 1u, 2u}) {
        SCOPED_TRACE(code);
        portal.code = code;
        ShowOpenWithChooser(file, &owner, client);
        // Each round adds one request, so code 0 waits for one file and code 2 for three.
        ASSERT_TRUE(QTest::qWaitFor([&] { return portal.files.size() == int(code) + 1; }, 10000));
        if (code == 2) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return chooser() != nullptr; }, 10000));
            delete chooser();
        } else {
            // Nothing signals that a chooser will not come, so a fixed time well beyond the
            // portal's answer has to pass.
            QTest::qWait(300); // the portal answers 20 ms after its reply
            EXPECT_EQ(chooser(), nullptr);
        }
    }
    EXPECT_EQ(portal.files, QStringList(3, QString::fromStdString(file)));
}

TEST(OpenWithChooser, SaysSoWhenNoApplicationOpensTheType)
{
    // No entries are written, so no application claims the type.
    testfiles::FakeDesktop d;
    const std::string file = (d.tmp.dir / "a.png").string();
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(file), "PNG");
    TOpenWithDialog dialog(nullptr, file);
    EXPECT_EQ(dialog.Apps->count(), 0);
    EXPECT_FALSE(dialog.Buttons->button(QDialogButtonBox::Open)->isEnabled());
    EXPECT_NE(dialog.Prompt->text().indexOf("image/png"), -1);
}

// File > Properties with no file manager anywhere: a message says so, over the window.
TEST(FileProperties, WithoutAFileManagerAMessageSaysSo)
{
    testfiles::FakeDesktop d;
    const std::string file = (d.tmp.dir / "a.png").string();
    std::ofstream(file) << "x";
    RecordedErrors errors;
    QWidget owner;
    // No connection was opened under this name, which gives a disconnected one: no file manager
    // can be reached through it.
    ShowFileProperties(file, &owner, QDBusConnection(QString("qn-no-bus")));
    EXPECT_TRUE(errors.texts.empty()); // nothing is waited for
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.texts.empty(); }, 10000));
    EXPECT_EQ(errors.texts, std::vector<std::string>{"No file manager is installed: the properties of \"a.png\" cannot be shown."});
}

// Where the desktop's mapping cannot be changed (here the offscreen platform), every window of the
// program swaps the buttons: buttons, context menus and views alike.
TEST(FlipButtons, EveryWindowOfTheProgramSwapsTheButtons)
{
    // The swap holds for the whole program. The destructor takes it back even when an ASSERT
    // leaves the test early, so later tests start unswapped.
    struct Reset {
        ~Reset() { SwapMouseButtons(false); }
    } reset;
    QWidget top;
    top.resize(200, 100);
    auto* button = new QPushButton("B", &top);
    button->setGeometry(0, 0, 100, 100);
    auto* area = new QWidget(&top);
    area->setGeometry(100, 0, 100, 100);
    // With this policy a menu request arrives as a signal that can be counted, and no menu opens.
    area->setContextMenuPolicy(Qt::CustomContextMenu);
    int clicks = 0, menus = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    QObject::connect(area, &QWidget::customContextMenuRequested, [&] { ++menus; });
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    // Events go to the window, not to a widget, so Qt picks the target by position: x 50 is the
    // button, x 150 the area.
    QWindow* w = top.windowHandle();

    SwapMouseButtons(true);
    EXPECT_TRUE(MouseButtonsSwapped());
    // While swapped, the left button counts as the right one and must not press the button.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(w, Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(w, Qt::RightButton, {}, QPoint(150, 50));
    EXPECT_EQ(menus, 0);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(150, 50));
    EXPECT_EQ(menus, 1);

    SwapMouseButtons(false);
    EXPECT_FALSE(MouseButtonsSwapped());
    // The counters run on from the swapped part, so one more click makes 2.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicks, 2);
    QTest::mouseClick(w, Qt::RightButton, {}, QPoint(150, 50));
    EXPECT_EQ(menus, 2);
}
