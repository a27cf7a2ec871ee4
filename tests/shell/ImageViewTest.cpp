/*
 * Checks how a TMainClass controller shows its picture in a TImage32 view: the size it gets, where
 * it sits, which pixel lies under the pointer, and how it is dragged, pasted onto and painted.
 * Most tests set Image and ZoomStep, call ShowImage, then read the outcome from layer 0, the
 * TBitmapLayer with the picture. Pointers to that layer are fetched anew after another ShowImage.
 * Expected positions follow from centring, so they depend on the size given to the view
 * beforehand. Mouse input is sent as synthetic Qt events, and painting is judged from pixels
 * rendered into a QImage.
 */
#include "widgets/GR32_Image.h"
#include "widgets/ToolsAndUtils.h"
#include "shell/UMainClass.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// A picture whose pixels tell where they are: red = column, green = row.
TBitmap32 Numbered(int w, int h)
{
    // Blue is 7 everywhere, so even the pixel at 0, 0 differs from the 0 that PixelAt gives
    // outside the picture. Column and row are cut to 8 bits, so positions are unique only up to
    // 256 x 256; the largest picture made here is 200 x 200.
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(uint8_t(x), uint8_t(y), 7));
    return b;
}

// Each test gets a fresh controller and view. Members are destroyed in reverse order, so the view
// goes before the controller; ViewLifetime covers the opposite order.
struct View : ::testing::Test {
    TMainClass m{{}};
    TImage32 view;
    void SetUp() override
    {
        // Positions in the tests that do not resize the view come from these numbers: a 10 x 10
        // picture at 100 % has its left edge at (800 - 10) / 2 = 395.
        view.resize(800, 500);
        m.Centered = true;
    }
};

} // namespace

TEST(ZoomSteps, PercentTableAndShownSizes)
{
    // The first entry belongs to step 2, hence the step - 2 below. Steps used in the other tests:
    // 17 is 50 %, 20 is 100 %, 30 is 1000 %; -1 is fit to window and has no entry.
    const int percent[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 13, 15, 20, 25, 30, 40,
                           50, 60, 75, 100, 125, 155, 200, 250, 315, 395, 500, 630, 790, 1000};
    for (int step = 2; step <= 30; ++step)
        EXPECT_EQ(ZoomStepToPercent(step), percent[step - 2]) << step;

    // Fit rounds to nearest, while a percentage truncates: 4000 x 500 / 3000 = 666.7 gives 667,
    // but 20 % of 999 = 199.8 gives 199. A side that would truncate to 0 is raised to 1, except in
    // an empty picture, which stays 0 x 0.
    struct Case {
        int w, h, step, vw, vh, sw, sh;
    } cases[] = {
        {4000, 3000, -1, 800, 500, 667, 500}, // fit shrinks, aspect kept
        {100, 80, -1, 800, 500, 100, 80},     // fit never enlarges
        {1001, 999, 13, 800, 500, 200, 199},  // 20 % truncates
        {1234, 567, 20, 10, 10, 1234, 567},   // 100 % ignores the view
        {3, 1000, 2, 800, 500, 1, 10},        // 1 % of a thin picture keeps one column
        {0, 0, 13, 800, 500, 0, 0},
    };
    for (const Case& c : cases) {
        const TSize2 s = TMainClass::ShownSize(c.w, c.h, c.step, c.vw, c.vh);
        EXPECT_EQ(s, (TSize2{c.sw, c.sh})) << c.w << "x" << c.h << " step " << c.step;
    }
}

TEST_F(View, FitCentresAndScales)
{
    m.Image.SetSize(4000, 3000);
    m.ZoomStep = -1;
    m.ClearView(view);
    m.ShowImage(view);
    ASSERT_EQ(view.LayerCount(), 1); // no mover in fit to window
    const auto* layer = dynamic_cast<TBitmapLayer*>(view.Layer(0));
    ASSERT_TRUE(layer);
    // The shown width is 667, so the left edge is (800 - 667) / 2 = 66.5, cut to 66, and the right
    // edge 66 + 667 = 733.
    EXPECT_EQ(layer->Location(), (TFloatRect{66, 0, 733, 500}));
    // Scale counts picture pixels per shown pixel: 4000 / 667 = 5.997.
    EXPECT_NEAR(m.Scale, 5.997, 0.001);
    EXPECT_EQ(view.Bitmap().Width(), 800);
    // The view's own bitmap holds just the background, across the full view; the picture lives in
    // its layer. Columns 0 and 16 fall in checkerboard cells of different colours.
    EXPECT_EQ(view.Bitmap().Pixel(0, 0), 0xFF7F7F7Fu);
    EXPECT_EQ(view.Bitmap().Pixel(16, 0), 0xFFFFFFFFu);

    // An empty picture has no shown width to divide by, so Scale must fall back to 1.
    m.Image.SetSize(0, 0);
    m.ShowImage(view);
    EXPECT_EQ(m.Scale, 1.0);
}

TEST_F(View, ThinPictureAtSmallestZoomHasFiniteScale)
{
    m.Image.SetSize(3, 1000);
    m.ZoomStep = 2;
    m.ShowImage(view);
    // Scale is taken from the width: 3 columns shown in 1 gives 3.0, although the height shrinks
    // from 1000 to 10. Without the one-column minimum this would divide by zero.
    EXPECT_EQ(m.Scale, 3.0);
}

TEST_F(View, MoverDragsWithoutChangingOffset)
{
    m.Image = Numbered(10, 10);
    m.ZoomStep = 20;
    m.ShowImage(view);
    ASSERT_EQ(view.LayerCount(), 2);
    auto* layer = dynamic_cast<TBitmapLayer*>(view.Layer(0));
    EXPECT_EQ(layer->Location().Left, 395);
    m.MoveBy(30, -5);
    EXPECT_EQ(layer->Location(), (TFloatRect{425, 240, 435, 250}));
    // The drag lives only in the layer's location. The offset keeps the centred value, which is
    // why the next ShowImage puts the picture back.
    EXPECT_EQ(m.ImageOffsetX, 395);
    m.ShowImage(view); // centred again
    EXPECT_EQ(dynamic_cast<TBitmapLayer*>(view.Layer(0))->Location().Left, 395);

    // Fit to window has no mover layer, so MoveBy must leave the picture at (500 - 10) / 2 = 245.
    m.ZoomStep = -1;
    m.ShowImage(view);
    m.MoveBy(30, 30);
    EXPECT_EQ(dynamic_cast<TBitmapLayer*>(view.Layer(0))->Location().Top, 245);
}

TEST_F(View, PixelAtIsThePixelUnderThePointerAndZeroOutside)
{
    m.Image = Numbered(4, 4);
    m.ZoomStep = 20;
    view.resize(100, 100);
    m.ShowImage(view); // at 48, 48
    // The 4 x 4 picture covers view pixels 48 to 51; the right and bottom edges at 52 are already
    // outside.
    EXPECT_EQ(m.PixelAt(view, 48, 48), Color32(0, 0, 7));
    EXPECT_EQ(m.PixelAt(view, 51, 50), Color32(3, 2, 7));
    EXPECT_EQ(m.PixelAt(view, 52, 48), 0u);
    EXPECT_EQ(m.PixelAt(view, 47, 48), 0u);
    EXPECT_EQ(m.PixelAt(view, 48, 52), 0u);

    // At 1000 % each picture pixel covers ten view pixels, all of which name it; the picture spans
    // view pixels 30 to 69.
    m.ZoomStep = 30;
    m.ShowImage(view);
    ASSERT_EQ(dynamic_cast<TBitmapLayer*>(view.Layer(0))->Location(), (TFloatRect{30, 30, 70, 70}));
    // The position is truncated, not rounded: view column 36 is (36 - 30) / 10 = 0.6, still
    // picture column 0, and 69 is 3.9, column 3.
    const struct {
        int x, y;
        TColor32 pixel;
    } zoomed[] = {
        {30, 30, Color32(0, 0, 7)}, {36, 38, Color32(0, 0, 7)}, {39, 39, Color32(0, 0, 7)},
        {40, 49, Color32(1, 1, 7)}, {69, 69, Color32(3, 3, 7)}, {66, 31, Color32(3, 0, 7)},
        {70, 69, 0u},                {69, 70, 0u},                {29, 30, 0u},
    };
    for (const auto& c : zoomed)
        EXPECT_EQ(m.PixelAt(view, c.x, c.y), c.pixel) << c.x << ", " << c.y;

    // Three columns shown in two: Scale 1.5, so view column 1 covers picture columns 1.5 to 3, its
    // middle in column 2.
    m.Image = Numbered(3, 1);
    m.ZoomStep = -1;
    view.resize(2, 100);
    m.ShowImage(view);
    ASSERT_EQ(m.Scale, 1.5);
    const double left = dynamic_cast<TBitmapLayer*>(view.Layer(0))->Location().Left;
    // The middle of view column 1 is 1.5 x 1.5 = 2.25, picture column 2; mapping its left edge
    // instead would give 1.5 and column 1. Row 49 is the single shown row, at (100 - 1) / 2 cut
    // down.
    EXPECT_EQ(m.PixelAt(view, int(left) + 1, 49), Color32(2, 0, 7));
    EXPECT_EQ(m.PixelAt(view, int(left) + 3, 49), 0u);
}

TEST_F(View, OneResamplePerShownSize)
{
    m.Image = Numbered(200, 100);
    m.ZoomStep = -1;
    view.resize(100, 100);
    m.ShowImage(view);
    auto* layer = dynamic_cast<TBitmapLayer*>(view.Layer(0));
    QImage target(120, 100, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    for (int i = 0; i < 3; ++i) {
        // The painter ends with each pass, since a QImage accepts one active painter at a time.
        QPainter p(&target);
        layer->Paint(p);
    }
    EXPECT_EQ(layer->ResampleCount(), 1);
    // The size stays 100 x 50, so only the position changes and the resampled picture can be used
    // again.
    layer->SetLocation(TFloatRect{10, 10, 110, 60}); // moved, same size
    {
        QPainter p(&target);
        layer->Paint(p);
    }
    EXPECT_EQ(layer->ResampleCount(), 1);
    // The resampled picture is drawn where the layer is.
    EXPECT_EQ(qRed(target.pixel(10, 10)), 0);
    // Column 108 lies beyond the old right edge at 100, so it stays black if the layer is drawn at
    // its old place. At the new place it shows roughly picture column 196, whose red is well above
    // 150.
    EXPECT_GT(qRed(target.pixel(108, 10)), 150);
}

TEST_F(View, DraggingTheMoverMovesThePicture)
{
    m.Image = Numbered(100, 100);
    m.ZoomStep = 20;
    m.ShowImage(view); // at 350, 200
    // A move event carries no button of its own, only the set still held, as Qt delivers it.
    // sendEvent returns after the event is handled, so results can be checked at once.
    auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, p, view.mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(&view, &e);
    };
    send(QEvent::MouseButtonPress, {400, 250}, Qt::LeftButton);
    EXPECT_EQ(view.cursor().shape(), Qt::ClosedHandCursor);
    send(QEvent::MouseMove, {420, 260}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {420, 260}, Qt::NoButton);
    EXPECT_EQ(dynamic_cast<TBitmapLayer*>(view.Layer(0))->Location(), (TFloatRect{370, 210, 470, 310}));
    EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);
    // The lookup follows the dragged layer, not the centred position.
    EXPECT_EQ(m.PixelAt(view, 370, 210), Color32(0, 0, 7));
    send(QEvent::MouseMove, {500, 300}, Qt::NoButton); // released: no more dragging
    EXPECT_EQ(dynamic_cast<TBitmapLayer*>(view.Layer(0))->Location().Left, 370);
}

TEST_F(View, SwappedButtonsDragAndDoubleClickWithTheRightButton)
{
    m.Image = Numbered(100, 100);
    m.ZoomStep = 20;
    m.ShowImage(view); // at 350, 200
    int doubleClicks = 0;
    std::vector<Qt::MouseButton> downs;
    QObject::connect(&view, &TImage32::DoubleClicked, [&] { ++doubleClicks; });
    QObject::connect(&view, &TImage32::MouseDown, [&](Qt::MouseButton b, int, int) { downs.push_back(b); });
    // Sent to the window, as the window system sends them: the swap happens there.
    view.show();
    // A widget has a window handle only once its native window exists, which show() brings about.
    QWindow* window = view.windowHandle();
    ASSERT_NE(window, nullptr);
    // One whole gesture with a single physical button: press, move, release, then a double click
    // at the end point. The double click must not be reported as another MouseDown, since downs
    // holds one entry per gesture.
    auto drag = [&](Qt::MouseButton button, QPointF from, QPointF to) {
        QMouseEvent press(QEvent::MouseButtonPress, from, view.mapToGlobal(from), button, button, Qt::NoModifier);
        QApplication::sendEvent(window, &press);
        QMouseEvent move(QEvent::MouseMove, to, view.mapToGlobal(to), Qt::NoButton, button, Qt::NoModifier);
        QApplication::sendEvent(window, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, view.mapToGlobal(to), button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window, &release);
        QMouseEvent twice(QEvent::MouseButtonDblClick, to, view.mapToGlobal(to), button, button, Qt::NoModifier);
        QApplication::sendEvent(window, &twice);
    };
    auto left = [&] { return dynamic_cast<TBitmapLayer*>(view.Layer(0))->Location().Left; };
    // The swap setting belongs to neither the view nor the controller, so it is switched back
    // however the test ends; otherwise later tests would inherit it.
    struct Reset {
        ~Reset() { SwapMouseButtons(false); }
    } reset;
    SwapMouseButtons(true);
    drag(Qt::LeftButton, {400, 250}, {420, 260}); // acts as the right button: no drag
    EXPECT_EQ(left(), 350);
    EXPECT_EQ(doubleClicks, 0);
    drag(Qt::RightButton, {400, 250}, {420, 260});
    EXPECT_EQ(left(), 370);
    EXPECT_EQ(doubleClicks, 1);
    drag(Qt::MiddleButton, {400, 250}, {400, 250});
    // Buttons arrive already swapped: the physical left is reported as right and the reverse,
    // while the middle one is unaffected.
    EXPECT_EQ(downs, (std::vector<Qt::MouseButton>{Qt::RightButton, Qt::LeftButton, Qt::MiddleButton}));
    SwapMouseButtons(false);
    drag(Qt::RightButton, {400, 250}, {420, 260});
    EXPECT_EQ(left(), 370);
}

TEST_F(View, FloatingPasteMergesWhereItIsShown)
{
    m.Image = Numbered(200, 200);
    m.ZoomStep = 17; // 50 %: shown 100 x 100 at 350, 200
    m.ShowImage(view);
    TBitmap32 red(100, 100);
    red.Clear(Color32(255, 0, 0));
    m.Paste(view, red);
    ASSERT_TRUE(m.FloatingPaste);
    // The paste adds two layers above the picture and its mover; the rubber band is the topmost.
    ASSERT_EQ(view.LayerCount(), 4);
    auto* band = dynamic_cast<TRubberbandLayer*>(view.Layer(3));
    ASSERT_TRUE(band);
    EXPECT_EQ(band->Location(), (TFloatRect{350, 200, 400, 250})); // on the picture, at the current zoom
    // Ten view pixels at 50 % are twenty picture pixels, so the 100 x 100 paste will cover columns
    // and rows 20 to 119. The checks after the merge probe both corners just inside and just
    // outside.
    band->MoveBy(10, 10);
    // While the paste floats, the picture is unchanged and there is nothing to undo yet.
    EXPECT_FALSE(m.CanUndo());

    m.PictureLayerMouseDown(); // a press on the picture outside the paste
    EXPECT_FALSE(m.FloatingPaste);
    EXPECT_EQ(view.LayerCount(), 2);
    EXPECT_EQ(m.Image.Pixel(20, 20), Color32(255, 0, 0));
    EXPECT_EQ(m.Image.Pixel(119, 119), Color32(255, 0, 0));
    EXPECT_EQ(m.Image.Pixel(19, 19), Color32(19, 19, 7));
    EXPECT_EQ(m.Image.Pixel(120, 120), Color32(120, 120, 7));
    EXPECT_TRUE(m.CanUndo());

    // Dropping a paste leaves the picture alone.
    m.Paste(view, red);
    m.DropPasteLayers();
    EXPECT_EQ(view.LayerCount(), 2);
    EXPECT_EQ(m.Image.Pixel(0, 0), Color32(0, 0, 7));

    // Into an empty picture the paste becomes the picture, with nothing to undo.
    TMainClass fresh({});
    fresh.Paste(view, red);
    EXPECT_EQ(fresh.Image.Width(), 100);
    EXPECT_FALSE(fresh.CanUndo());
    EXPECT_FALSE(fresh.FloatingPaste);
}

TEST_F(View, ShowsThePictureWithoutCopyAndResamplesOnlyOnChange)
{
    m.Image = Numbered(200, 100);
    m.ZoomStep = -1;
    view.resize(100, 100);
    QImage target(100, 100, QImage::Format_ARGB32_Premultiplied);
    int resamples = 0;
    // Shows the picture again as a redraw does, paints it, and counts the resamples it took.
    auto redraw = [&] {
        m.ClearView(view);
        m.ShowImage(view);
        auto* layer = dynamic_cast<TBitmapLayer*>(view.Layer(0));
        EXPECT_EQ(&layer->Picture(), &m.Image); // shared, not copied
        QPainter p(&target);
        view.render(&p);
        // The sum stays at 1 over the second redraw only if that layer reports 0, so the resampled
        // picture has to survive ClearView and ShowImage.
        resamples += layer->ResampleCount();
    };
    redraw();
    EXPECT_EQ(resamples, 1);
    redraw(); // same picture, same size
    EXPECT_EQ(resamples, 1);
    // The picture is shown 100 x 50 from row 25, so this pixel stands for about picture column 4.
    // The red strip filled in below spans shown columns 0 to 9 and covers it.
    EXPECT_LT(qRed(target.pixel(2, 25)), 10);

    // A change in place, an assignment of another picture of the same size, a new shown size.
    m.Image.FillRect(0, 0, 20, 100, Color32(255, 0, 0));
    redraw();
    EXPECT_EQ(resamples, 2);
    EXPECT_GT(qRed(target.pixel(2, 25)), 245);
    // The picture object keeps its address and size here, so neither can reveal the change; a
    // stale resample would still show the red strip.
    m.Image = Numbered(200, 100);
    redraw();
    EXPECT_EQ(resamples, 3);
    EXPECT_LT(qRed(target.pixel(2, 25)), 10);
    view.resize(80, 100); // shown 80 x 40
    redraw();
    EXPECT_EQ(resamples, 4);
}

// The background is left out only under an opaque picture: everywhere else it shows, also under
// translucent pixels, a picture with master alpha, and around a picture moved partly off the view.
TEST_F(View, BackgroundShowsWhereverThePictureLetsIt)
{
    struct Case {
        const char* name;
        int w, h, zoom;
        int dx, dy;
        uint8_t alpha, master;
    } cases[] = {
        {"opaque at 100 %", 60, 40, 20, 0, 0, 255, 255},
        {"opaque, fitted", 300, 120, -1, 0, 0, 255, 255},
        {"translucent pixels", 60, 40, 20, 0, 0, 128, 255},
        {"master alpha", 60, 40, 20, 0, 0, 255, 128},
        {"moved partly off the view", 60, 40, 20, -40, -35, 255, 255},
    };
    const TColor32 colour = Color32(10, 200, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.Image.SetSize(c.w, c.h);
        m.Image.Clear(SetAlpha(colour, c.alpha));
        m.Image.SetMasterAlpha(c.master);
        m.ZoomStep = c.zoom;
        view.resize(100, 80);
        m.ClearView(view);
        m.ShowImage(view);
        auto* layer = dynamic_cast<TBitmapLayer*>(view.Layer(0));
        const TFloatRect at = layer->Location();
        // In the last case the centred 60 x 40 picture goes from 20, 20 to -20, -15, leaving only
        // its lower right part, up to 40, 25, in view.
        layer->SetLocation(TFloatRect{at.Left + c.dx, at.Top + c.dy, at.Right + c.dx, at.Bottom + c.dy});
        QImage target(100, 80, QImage::Format_ARGB32_Premultiplied);
        // Magenta differs clearly from both checkerboard colours, so a spot where the background
        // was wrongly left out counts as an error.
        target.fill(QColor(255, 0, 255)); // never meant to show
        {
            QPainter p(&target);
            view.render(&p);
        }
        // Pixel alpha and master alpha multiply. With either at 128, a is about 0.502, and red 10
        // over a white cell comes to 10 x 0.502 + 255 x 0.498, about 132.
        const double a = c.alpha / 255.0 * (c.master / 255.0);
        int wrong = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x) {
                const TColor32 bg = view.Bitmap().Pixel(x, y);
                const bool under = layer->Location().Contains(x, y);
                const QRgb got = target.pixel(x, y);
                auto expect = [&](int pic, int back) { return under ? pic * a + back * (1 - a) : double(back); };
                // Two levels of tolerance absorb the rounding of 8-bit premultiplied blending.
                if (std::abs(qRed(got) - expect(RedComponent(colour), RedComponent(bg))) > 2 ||
                    std::abs(qGreen(got) - expect(GreenComponent(colour), GreenComponent(bg))) > 2 ||
                    std::abs(qBlue(got) - expect(BlueComponent(colour), BlueComponent(bg))) > 2)
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
    m.Image.SetMasterAlpha(255);
}

TEST(ViewLifetime, ControllerGoneLeavesNoPictureBehind)
{
    TImage32 view;
    view.resize(50, 50);
    {
        TMainClass m{{}};
        m.Image = Numbered(10, 10);
        m.ShowImage(view);
        // ZoomStep is not set here, and the layer count depends on it: one in fit to window, two
        // with a mover.
        ASSERT_GE(view.LayerCount(), 1);
    }
    // The layer refers to the controller's Image without copying it, so one left behind would make
    // the render below read a destroyed picture.
    EXPECT_EQ(view.LayerCount(), 0);
    QImage target(50, 50, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&target);
    view.render(&p);
}
