#include "editing/forms/UHistogram.h"
#include "widgets/GR32_Image.h"
#include "shell/UMainClass.h"

#include <QRadioButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Red, green and blue stripes: the largest channel is always 200, the mean 66.
TBitmap32 Stripes(uint8_t alpha = 255)
{
    TBitmap32 b(30, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            b.SetPixel(x, y, x < 10 ? Color32(200, 0, 0, alpha) : x < 20 ? Color32(0, 200, 0, alpha) : Color32(0, 0, 200, alpha));
    return b;
}

TBitmap As24(const TBitmap32& b)
{
    TBitmap t;
    b.AssignTo(t);
    t.SetPixelFormat(pf24bit);
    return t;
}

std::vector<TColor32> Chart(const THistogramForm& f)
{
    const TBitmap32& b = f.Image->Bitmap();
    return std::vector<TColor32>(b.Bits(), b.Bits() + size_t(b.Width()) * size_t(b.Height()));
}

} // namespace

TEST(HistogramWindow, ChannelsRedrawFromTheSamePicture)
{
    THistogramForm f;
    EXPECT_EQ(f.windowTitle(), "Histogram");
    EXPECT_EQ(f.size(), QSize(357, 268));
    EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(f.All1->isChecked());
    ASSERT_FALSE(f.Image->Bitmap().Empty());

    // Nothing handed over yet: a click draws nothing.
    const std::vector<TColor32> untouched = Chart(f);
    f.Intensity1->click();
    EXPECT_EQ(Chart(f), untouched);

    f.All1->click();
    f.SetImage(As24(Stripes()));
    const std::vector<TColor32> all = Chart(f);
    EXPECT_EQ(f.Image->Bitmap().Pixel(150, 10), clBlack32); // opaque black ground
    // Level 200 holds every pixel: the tallest bar, in its own grey, 200 / 256 of the way across
    // the chart, which keeps 4 black columns from each edge of the view.
    auto column = [](int level) { return 4 + int(level * (357.0 - 8) / 256 + 0.5); };
    const int x200 = column(200), bottom = f.Image->Bitmap().Height() - 1;
    EXPECT_EQ(f.Image->Bitmap().Pixel(x200, bottom - 30), Gray32(200));
    f.Intensity1->click();
    const std::vector<TColor32> intensity = Chart(f);
    EXPECT_NE(intensity, all);
    // Dark levels are lightened so that they stand out on the black ground.
    EXPECT_EQ(f.Image->Bitmap().Pixel(column(66), bottom - 30), Gray32(72));
    f.Red1->click();
    EXPECT_NE(Chart(f), all);
    f.All1->click();
    EXPECT_EQ(Chart(f), all);

    // A 32-bit picture is counted at 24 bits: its alpha does not matter.
    TBitmap wide;
    Stripes(0).AssignTo(wide);
    f.SetImage(wide);
    EXPECT_EQ(Chart(f), all);

    if (const char* dir = std::getenv("QN_SHOT_DIR"))
        f.grab().save(QString(dir) + "/histogram.png");
}

TEST(HistogramWindow, ControllerCommands)
{
    TMainClass m({});
    m.Image = Stripes(90);
    m.SetImage(m.Image);
    EXPECT_FALSE(m.HistogramWindow);
    m.ShowHistogram();
    ASSERT_TRUE(m.HistogramWindow);
    EXPECT_TRUE(m.HistogramWindow->isVisible());
    THistogramForm* window = m.HistogramWindow;
    const std::vector<TColor32> before = Chart(*window);

    // A visible window follows the picture.
    TBitmap32 grey(8, 8);
    grey.Clear(Gray32(30));
    m.SetImage(grey);
    EXPECT_NE(Chart(*window), before);
    m.ShowHistogram();
    EXPECT_EQ(m.HistogramWindow.data(), window); // kept, not made again

    // Automatic enhance: levels stretched, alpha kept, undo copy made.
    TBitmap32 dull(10, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            dull.SetPixel(x, y, Gray32(uint8_t(100 + x * 5), uint8_t(y * 20)));
    m.SetImage(dull);
    m.ApplyAutoEnhance();
    EXPECT_EQ(m.UndoImage.Pixel(0, 3), Gray32(100, 60));
    EXPECT_EQ(m.Image.Pixel(0, 3), Gray32(0, 60));
    EXPECT_EQ(m.Image.Pixel(9, 9), Gray32(255, 180));

    // Automatic contrast: the fixed curve, alpha kept.
    m.SetImage(Stripes(90));
    m.ApplyAutoContrast();
    EXPECT_EQ(m.UndoImage.Pixel(0, 0), Color32(200, 0, 0, 90));
    EXPECT_NE(m.Image.Pixel(0, 0), m.UndoImage.Pixel(0, 0));
    EXPECT_EQ(AlphaComponent(m.Image.Pixel(0, 0)), 90);
    EXPECT_EQ(GreenComponent(m.Image.Pixel(0, 0)), 0);
}

// Pure black and pure white are bars like any other: a picture of one third each 0, 128 and 255
// shows three bars of one height, each seen against the black ground, the outer two with black
// between them and the view's edges (where the window's frame begins).
TEST(HistogramWindow, BlackAndWhiteShowTheirBars)
{
    TBitmap32 thirds(30, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 30; ++x)
            thirds.SetPixel(x, y, Gray32(x < 10 ? 0 : x < 20 ? 128 : 255));
    THistogramForm f;
    f.SetImage(As24(thirds));
    const TBitmap32& chart = f.Image->Bitmap();
    const int row = chart.Height() - 21, w = chart.Width();
    // The runs of drawn columns a little above the ticks: first and last column, and the grey.
    std::vector<std::array<int, 3>> bars;
    for (int x = 0; x < w; ++x) {
        const TColor32 c = chart.Pixel(x, row);
        if (c == clBlack32)
            continue;
        if (bars.empty() || bars.back()[1] != x - 1)
            bars.push_back({x, x, RedComponent(c)});
        bars.back()[1] = x;
    }
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_GE(bars[0][0], 2);
    EXPECT_GE(bars[0][2], 72);  // black shows lightened
    EXPECT_EQ(bars[1][2], 128);
    EXPECT_EQ(bars[2][2], 255);
    EXPECT_LE(bars[2][1], w - 3);
}
