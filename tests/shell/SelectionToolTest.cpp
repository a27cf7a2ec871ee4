#include "editing/EG_ClipboardBitmap32.h"
#include "editing/forms/UImageSelection.h"
#include "widgets/GR32_Image.h"
#include "shell/Main.h"
#include "shell/UMainClass.h"
#include "shell/UMainFrame.h"
#include "widgets/controls/ProCtrls.h"

#include "support/Files.h"
#include "support/SaneConfig.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QPrinter>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Red = column, green = row, alpha 200: every pixel says where it came from.
TBitmap32 Numbered(int w, int h)
{
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(uint8_t(x), uint8_t(y), 7, 200));
    return b;
}

// A white picture file "a.bmp" in the folder.
std::string WhiteBmp(const testfiles::TempDir& dir, int w, int h)
{
    TBitmap32 white(w, h);
    white.Clear(clWhite32);
    TBitmap bmp;
    white.AssignTo(bmp);
    const std::string file = dir.path("a.bmp");
    bmp.SaveToFile(file);
    return file;
}

struct Tool : ::testing::Test {
    TMainClass m{{}};
    TImage32 view;
    std::unique_ptr<TImageSelection> sel;
    void SetUp() override
    {
        view.resize(400, 300);
        sel = std::make_unique<TImageSelection>(&view);
        m.Selection = sel.get();
    }
    void TearDown() override
    {
        m.Selection = nullptr;
        sel.reset();
    }
    void send(QEvent::Type type, QPoint p)
    {
        const bool move = type == QEvent::MouseMove;
        QMouseEvent e(type, QPointF(p), view.mapToGlobal(QPointF(p)), move ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &e);
    }
    // Mouse to `from` (so the tool sees what lies under it), press, move to `to`, release.
    void drag(QPoint from, QPoint to)
    {
        send(QEvent::MouseMove, from);
        send(QEvent::MouseButtonPress, from);
        send(QEvent::MouseMove, to);
        send(QEvent::MouseButtonRelease, to);
    }
    // The picture shown at 100 % at (100, 50), selection mode on, the rectangle drawn.
    void select(const TRect& r)
    {
        m.ZoomStep = 20;
        m.Centered = false;
        m.ImageOffsetX = 100;
        m.ImageOffsetY = 50;
        m.ShowImage(view);
        sel->SetEnabled(true);
        drag({r.Left, r.Top}, {r.Right, r.Bottom});
    }
};

} // namespace

TEST_F(Tool, SwitchingOnTakesTheMouseAndShadesTheView)
{
    int ownPresses = 0;
    view.MouseHandlers.Down = [&](Qt::MouseButton, int, int) { ++ownPresses; };
    view.setCursor(Qt::PointingHandCursor);
    sel->SetEnabled(true);
    EXPECT_EQ(view.LayerCount(), 1); // the shade over the whole view
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
    sel->SetEnabled(true);
    EXPECT_EQ(view.LayerCount(), 1);
    auto* shade = dynamic_cast<TBitmapLayer*>(view.Layer(0));
    ASSERT_TRUE(shade);
    EXPECT_EQ(shade->Bitmap.Width(), 400);
    EXPECT_EQ(shade->Bitmap.MasterAlpha(), 192);

    drag({100, 80}, {20, 10});
    EXPECT_EQ(ownPresses, 0);
    EXPECT_EQ(sel->GetRect(), (TRect{20, 10, 100, 80}));
    EXPECT_EQ(sel->Selection.StartPoint, (TPoint{20, 10}));
    EXPECT_EQ(shade->Bitmap.Pixel(50, 50), 0u);

    sel->SetEnabled(false);
    EXPECT_EQ(view.LayerCount(), 0);
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    send(QEvent::MouseButtonPress, {5, 5});
    EXPECT_EQ(ownPresses, 1);
    EXPECT_EQ(sel->GetRect(), (TRect{20, 10, 100, 80})); // kept while off
}

// From the rectangle (20, 10, 100, 80): what a press at a point followed by a move of (5, 5) does.
TEST_F(Tool, PressOnAPartMovesThatPart)
{
    struct Case {
        QPoint at;
        Qt::CursorShape cursor;
        TRect after;
    } cases[] = {
        {{20, 40}, Qt::SizeHorCursor, {25, 10, 100, 80}},    // left edge
        {{100, 40}, Qt::SizeHorCursor, {20, 10, 105, 80}},   // right edge
        {{50, 10}, Qt::SizeVerCursor, {20, 15, 100, 80}},    // top edge
        {{50, 80}, Qt::SizeVerCursor, {20, 10, 100, 85}},    // bottom edge
        {{20, 10}, Qt::SizeFDiagCursor, {25, 15, 100, 80}},  // top-left corner
        {{100, 80}, Qt::SizeFDiagCursor, {20, 10, 105, 85}}, // bottom-right corner
        {{100, 10}, Qt::SizeBDiagCursor, {20, 15, 105, 80}}, // top-right corner
        {{20, 80}, Qt::SizeBDiagCursor, {25, 10, 100, 85}},  // bottom-left corner
        {{21, 40}, ProCursor(crProGrabHand).shape(), {25, 15, 105, 85}}, // inside: the whole moves
        {{19, 40}, Qt::CrossCursor, {19, 40, 24, 45}},       // outside: a new rectangle
    };
    sel->SetEnabled(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        sel->Selection.StartPoint = {20, 10};
        sel->Selection.EndPoint = {100, 80};
        send(QEvent::MouseMove, c.at);
        EXPECT_EQ(view.cursor().shape(), c.cursor);
        drag(c.at, c.at + QPoint(5, 5));
        EXPECT_EQ(sel->GetRect(), c.after);
        EXPECT_FALSE(sel->Moving);
        EXPECT_FALSE(sel->Selection.Dragging);
        EXPECT_FALSE(QApplication::overrideCursor()); // the drag hand went with the release
    }
    // A click without a move starts an empty rectangle where it was made.
    drag({20, 10}, {100, 80});
    send(QEvent::MouseMove, {200, 200});
    drag({200, 200}, {200, 200});
    EXPECT_EQ(sel->GetRect(), (TRect{200, 200, 200, 200}));
}

TEST_F(Tool, SelectionToBitmapRectFollowsPositionAndZoom)
{
    m.Image = Numbered(200, 100);
    select({130, 60, 170, 90});
    EXPECT_EQ(m.SelectionToBitmapRect(view), (TRect{30, 10, 70, 40}));
    sel->SetEnabled(false); // as the main window does before the picture is shown again
    m.ZoomStep = 23;        // 200 %: Scale 0.5
    m.ShowImage(view);
    sel->SetEnabled(true);
    drag({171, 91}, {131, 61}); // from outside the kept rectangle: a new one
    EXPECT_EQ(m.SelectionToBitmapRect(view), (TRect{16, 6, 36, 20})); // halves round to even
}

// Copy leaves the picture whole; Cut clears the part to transparent white and Undo brings it back;
// Crop keeps the part; Clear without a selection empties the picture.
TEST_F(Tool, CopyCutClearCropWithUndo)
{
    m.Image = Numbered(200, 100);
    m.SetImage(m.Image);
    m.Copy(view); // selection off: the whole picture, with its alpha
    TBitmap32 clip;
    PasteBitmap32FromClipboard(clip);
    ASSERT_EQ(clip.Width(), 200);
    EXPECT_EQ(clip.Pixel(150, 90), Color32(150, 90, 7, 200));

    select({130, 60, 170, 90}); // picture (30, 10) to (70, 40)
    m.Copy(view);
    EXPECT_EQ(m.Image.Width(), 200);
    EXPECT_EQ(m.Loader().Picture.Bitmap().Width(), 200);
    EXPECT_FALSE(m.CanUndo());
    PasteBitmap32FromClipboard(clip);
    ASSERT_EQ(clip.Width(), 40);
    ASSERT_EQ(clip.Height(), 30);
    EXPECT_EQ(clip.Pixel(0, 0), Color32(30, 10, 7, 200));
    EXPECT_EQ(clip.Pixel(39, 29), Color32(69, 39, 7, 200));

    m.Cut(view);
    EXPECT_EQ(m.Image.Width(), 200);
    EXPECT_EQ(m.Image.Pixel(30, 10), 0x00FFFFFFu);
    EXPECT_EQ(m.Image.Pixel(69, 39), 0x00FFFFFFu);
    EXPECT_EQ(m.Image.Pixel(70, 40), Color32(70, 40, 7, 200));
    PasteBitmap32FromClipboard(clip);
    EXPECT_EQ(clip.Width(), 40);
    EXPECT_EQ(clip.Pixel(5, 5), Color32(35, 15, 7, 200));
    m.Undo();
    EXPECT_EQ(m.Image.Pixel(30, 10), Color32(30, 10, 7, 200));

    m.Crop(view);
    EXPECT_EQ(m.Image.Width(), 40);
    EXPECT_EQ(m.Image.Height(), 30);
    EXPECT_EQ(m.Image.Pixel(0, 0), Color32(30, 10, 7, 200));
    EXPECT_EQ(m.Loader().Picture.Bitmap().Width(), 40); // what a save writes
    m.Undo();
    EXPECT_EQ(m.Image.Width(), 200);

    sel->SetEnabled(false);
    m.Crop(view); // only with the selection on
    EXPECT_EQ(m.Image.Width(), 200);
    m.Clear(view);
    EXPECT_TRUE(m.Image.Empty());
    m.Undo();
    EXPECT_EQ(m.Image.Width(), 200);
}

// Pasting reads the clipboard with its alpha: into an empty picture it becomes the picture, with
// nothing to undo; over a picture it floats.
TEST_F(Tool, PasteFromTheClipboard)
{
    TBitmap32 part = Numbered(30, 20);
    part.SetPixel(0, 0, Color32(1, 2, 3, 0));
    CopyBitmap32ToClipboard(part);
    m.ShowImage(view);
    m.Paste(view);
    EXPECT_EQ(m.Image.Width(), 30);
    EXPECT_EQ(m.Image.Pixel(0, 0), Color32(1, 2, 3, 0));
    EXPECT_EQ(m.Image.Pixel(29, 19), Color32(29, 19, 7, 200));
    EXPECT_FALSE(m.CanUndo());
    EXPECT_FALSE(m.FloatingPaste);

    m.Paste(view);
    EXPECT_TRUE(m.FloatingPaste);
    m.DropPasteLayers();
    QApplication::clipboard()->setText("text");
    m.Paste(view); // no picture on the clipboard: nothing
    EXPECT_FALSE(m.FloatingPaste);
}

// The floating paste's handles resize it; it is merged stretched to the size shown.
TEST_F(Tool, FloatingPasteIsResizedByItsHandles)
{
    m.Image.SetSize(200, 100);
    m.Image.Clear(clWhite32);
    select({0, 0, 0, 0});
    sel->SetEnabled(false);
    TBitmap32 red(10, 10);
    red.Clear(Color32(255, 0, 0));
    m.Paste(view, red);
    auto* band = dynamic_cast<TRubberbandLayer*>(view.Layer(view.LayerCount() - 1));
    ASSERT_TRUE(band);
    EXPECT_EQ(band->Location(), (TFloatRect{100, 50, 110, 60})); // on the picture's corner
    band->SetLocation(TFloatRect{0, 0, 10, 10});
    drag({9, 9}, {29, 19}); // the bottom-right handle
    EXPECT_EQ(band->Location(), (TFloatRect{0, 0, 30, 20}));
    drag({0, 9}, {40, 9}); // the left handle stops short of the right edge
    EXPECT_EQ(band->Location(), (TFloatRect{29, 0, 30, 20}));
    drag({29, 9}, {0, 9});
    drag({15, 10}, {120, 65}); // inside: the whole band moves
    EXPECT_EQ(band->Location(), (TFloatRect{105, 55, 135, 75}));
    m.PictureLayerMouseDown();
    EXPECT_FALSE(m.FloatingPaste);
    EXPECT_EQ(m.Image.Pixel(5, 5), Color32(255, 0, 0));
    EXPECT_EQ(m.Image.Pixel(34, 24), Color32(255, 0, 0));
    EXPECT_EQ(m.Image.Pixel(35, 25), clWhite32);
    EXPECT_EQ(m.Image.Pixel(4, 4), clWhite32);
}

// A floating paste is part of what Save As writes; it is merged, not dropped.
TEST(SelectionSave, SaveAsKeepsAFloatingPaste)
{
    testfiles::TempDir dir("paste-save");
    const std::string file = WhiteBmp(dir, 50, 40);
    TMainClass m({file});
    ASSERT_TRUE(m.LoadCurrent());
    struct SaveHost : TMainFrameHost {
        std::string target;
        bool AskSaveFileName(std::string& name) override
        {
            name = target;
            return true;
        }
    } host;
    host.target = dir.path("b.bmp");
    TMainFrame frame(m, &host);
    frame.Image->resize(200, 200);
    m.ZoomStep = 20;
    frame.Redraw();
    TBitmap32 red(10, 10);
    red.Clear(Color32(255, 0, 0));
    m.Paste(*frame.Image, red);
    ASSERT_TRUE(m.FloatingPaste);
    // Dragged over the picture, which lies centred at (75, 80): picture pixels 5 to 14.
    auto* band = dynamic_cast<TRubberbandLayer*>(frame.Image->Layer(frame.Image->LayerCount() - 1));
    ASSERT_TRUE(band);
    band->MoveBy(5, 5); // it floats at the picture's corner
    frame.ExecuteCommand(cmdSaveAs, 0);
    EXPECT_FALSE(m.FloatingPaste);
    EXPECT_TRUE(m.CanUndo());
    TBitmap saved;
    saved.LoadFromFile(host.target);
    ASSERT_EQ(saved.Width(), 50);
    TBitmap32 check;
    check.Assign(saved);
    EXPECT_EQ(check.Pixel(4, 4), clWhite32);
    EXPECT_EQ(check.Pixel(5, 5), Color32(255, 0, 0));
    EXPECT_EQ(check.Pixel(14, 14), Color32(255, 0, 0));
    EXPECT_EQ(check.Pixel(15, 15), clWhite32);
    EXPECT_EQ(m.Image.Pixel(5, 5), Color32(255, 0, 0)); // the view shows what was saved
}

// The main window: "&Selection" switches the tool on with the look of the settings and enables
// "Cr&op"; the edit commands drop the selection afterwards; Save keeps a floating paste.
TEST(SelectionWindow, MenuSettingsAndSave)
{
    testfiles::TempDir dir("selection-window");
    const std::string file = WhiteBmp(dir, 60, 40);
    {
        TRegIniFile s;
        s.WriteInteger("Selection", "Color", int32_t(0x80102030));
        s.WriteInteger("Selection", "Opacity", 100);
        s.EraseSection("NormalView");
    }
    TMainClass m({file});
    TQN w(m);
    w.resize(700, 500);
    w.MainFrame->Redraw();
    ASSERT_TRUE(m.Selection);
    EXPECT_EQ(m.Selection->Selection.ShadeColor, 0x80102030u);
    EXPECT_EQ(m.Selection->Selection.FrameColor, 0xFFFEFAF0u);
    EXPECT_EQ(m.Selection->Selection.Opacity, 100);
    QAction* selection = w.Action("Selection1");
    QAction* crop = w.Action("Crop1");
    EXPECT_TRUE(selection->isEnabled());
    EXPECT_FALSE(crop->isEnabled());
    selection->trigger();
    EXPECT_TRUE(m.SelectionOn());
    EXPECT_TRUE(crop->isEnabled());
    EXPECT_EQ(selection->text(), "Select All");

    // A rectangle over the picture's middle, then Crop: the picture is the part, the tool is off.
    TImage32& view = *w.MainFrame->Image;
    const auto* picture = dynamic_cast<TBitmapLayer*>(view.Layer(0));
    ASSERT_TRUE(picture);
    const int left = int(picture->Location().Left), top = int(picture->Location().Top);
    m.Selection->MouseDown(left + 10, top + 5);
    m.Selection->MouseMove(left + 30, top + 25);
    m.Selection->MouseUp();
    crop->trigger();
    EXPECT_EQ(m.Image.Width(), 20);
    EXPECT_EQ(m.Image.Height(), 20);
    EXPECT_FALSE(m.SelectionOn());
    EXPECT_FALSE(crop->isEnabled());
    EXPECT_EQ(selection->text(), "&Selection");
    w.Action("Undo1")->trigger();
    EXPECT_EQ(m.Image.Width(), 60);

    // Any command switches the tool off.
    selection->trigger();
    w.MainFrame->ExecuteCommand(cmdZoomIn, 0);
    EXPECT_FALSE(m.SelectionOn());

    TBitmap32 red(8, 8);
    red.Clear(Color32(255, 0, 0));
    m.ZoomStep = 20;
    w.ShowPicture();
    m.Paste(view, red);
    ASSERT_TRUE(m.FloatingPaste);
    auto* band = dynamic_cast<TRubberbandLayer*>(view.Layer(view.LayerCount() - 1));
    ASSERT_TRUE(band);
    // It floats at the picture's corner where that is in sight; moved onto the corner itself.
    const TFloatRect at = dynamic_cast<TBitmapLayer*>(view.Layer(0))->Location();
    band->MoveBy(at.Left - band->Location().Left, at.Top - band->Location().Top);
    w.Save1Click();
    EXPECT_FALSE(m.FloatingPaste);
    TBitmap saved;
    saved.LoadFromFile(file);
    TBitmap32 check;
    check.Assign(saved);
    EXPECT_EQ(check.Pixel(0, 0), Color32(255, 0, 0));
    EXPECT_EQ(check.Pixel(8, 8), clWhite32);
}

// The picture is printed as large as the page allows, centred: a wide picture on a portrait page
// leaves white bands above and below. Checked on a PDF printer through poppler's renderer.
TEST(SelectionPrint, WidePictureOnPortraitPageIsCentred)
{
    if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdftoppm is not installed";
    testfiles::TempDir dir("print");
    TMainClass m({});
    m.Image.SetSize(300, 100);
    m.Image.Clear(Color32(0, 0, 255));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.path("out.pdf")));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    m.Print(printer);
    const std::string cmd = "pdftoppm -r 20 -png -singlefile '" + dir.path("out.pdf") + "' '" + dir.path("page") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    QImage page(QString::fromStdString(dir.path("page.png")));
    ASSERT_FALSE(page.isNull());
    // A4 at 20 dpi: about 165 x 234; the picture as wide as the page, a third of that high.
    EXPECT_NEAR(page.width(), 165, 1);
    const int mid = page.height() / 2;
    auto isBlue = [&](int x, int y) {
        const QRgb c = page.pixel(x, y);
        return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60;
    };
    auto isWhite = [&](int x, int y) {
        const QRgb c = page.pixel(x, y);
        return qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240;
    };
    EXPECT_TRUE(isBlue(3, mid));
    EXPECT_TRUE(isBlue(page.width() - 4, mid));
    EXPECT_TRUE(isWhite(page.width() / 2, 20));
    EXPECT_TRUE(isWhite(page.width() / 2, page.height() - 20));
    // The bands are as high above as below, within a pixel.
    int top = 0, bottom = page.height() - 1;
    while (top < page.height() && !isBlue(page.width() / 2, top))
        ++top;
    while (bottom > 0 && !isBlue(page.width() / 2, bottom))
        --bottom;
    EXPECT_NEAR(top, page.height() - 1 - bottom, 1);
    EXPECT_NEAR(bottom - top + 1, page.width() / 3, 2);
}

// A picture for a person to look at: run with --gtest_also_run_disabled_tests and
// QN_SCREENSHOT_DIR set, preferably under Xvfb with the xcb platform.
TEST(SelectionScreenshot, DISABLED_SelectionOnAPicture)
{
    const char* dir = std::getenv("QN_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "QN_SCREENSHOT_DIR is not set";
    TRegIniFile().WriteString("App", "Last", "not the first run"); // no options dialog on show
    TMainClass m({});
    TQN w(m);
    w.resize(900, 650);
    w.show();
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    TBitmap32 picture(640, 420);
    for (int y = 0; y < 420; ++y)
        for (int x = 0; x < 640; ++x)
            picture.SetPixel(x, y, Color32(uint8_t(x * 255 / 639), uint8_t(y * 255 / 419), uint8_t(255 - x * 255 / 639)));
    m.SetImage(picture);
    m.ZoomStep = 20;
    w.ShowPicture();
    w.Action("Selection1")->trigger();
    TImage32& view = *w.MainFrame->Image;
    m.Selection->MouseDown(view.width() / 4, view.height() / 4);
    m.Selection->MouseMove(view.width() * 3 / 5, view.height() * 2 / 3);
    m.Selection->MouseUp();
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(QString::fromStdString(std::string(dir) + "/selection.png")));
}

// The scanner's source dialog, listing the devices of SANE's test backend.
TEST(SelectionScreenshot, DISABLED_ScannerSources)
{
    const char* dir = std::getenv("QN_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "QN_SCREENSHOT_DIR is not set";
    if (!SaneTestBackendInstalled())
        GTEST_SKIP() << "the SANE test backend is not installed";
    SaneConfig config("test\n", "number_of_devices 3\n");
    TRegIniFile().WriteString("App", "Last", "not the first run");
    TMainClass m({});
    TQN w(m);
    bool shot = false;
    QTimer::singleShot(300, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            shot = dialog->grab().save(QString::fromStdString(std::string(dir) + "/scanner-sources.png"));
            dialog->close();
        }
    });
    int index = -1;
    EXPECT_FALSE(w.ChooseScanner(ScannerDevices(), index));
    EXPECT_TRUE(shot);
}
