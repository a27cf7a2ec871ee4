/*
 * Checks a panel's gradient painting, the layout of the progress window and the setting of the
 * desktop wallpaper. The gradient is painted into an image and read back by pixel. The wallpaper
 * test swaps the backend of the shared WallPaper() object for one that records into the test's own
 * containers, so the real desktop stays untouched, and takes it out again at the end.
 */
#include "widgets/ProgressWin.h"
#include "widgets/ToolsAndUtils.h"
#include "widgets/UltraPanel.h"

#include "platform/classlib/Graphics.h"
#include "platform/shell/Wallpaper.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QProgressBar>

#include <filesystem>
#include <map>

TEST(UltraPanel, TwoGradientsSplitAtPercent)
{
    TUltraPanel panel;
    panel.BevelOuter = TUltraPanel::bvNone;
    panel.setFixedHeight(200);
    panel.resize(50, 200);
    QImage img(50, 200, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    panel.PaintGradient(p);
    p.end();
    // The mask drops the alpha byte, which pixel() returns as 0xFF for this format.
    auto rgb = [&](int y) { return img.pixel(10, y) & 0xFFFFFF; };
    // Color_1 16773096 is $FFEFE8. The strips step by whole hundredths of the difference, so
    // the last strip painted stops short of the end colour.
    EXPECT_EQ(rgb(0), 0xE8EFFFu);
    // The colours change over at row 120, which is 60 % of the 200 rows.
    EXPECT_EQ(rgb(119), 0xFDFEFFu);
    EXPECT_EQ(rgb(120), 0xFFFFFFu);
    EXPECT_EQ(rgb(199), 0xC2C2C2u);
    EXPECT_GT(qRed(img.pixel(10, 60)), 0xE8);
    EXPECT_LT(qRed(img.pixel(10, 160)), 0xFF);

    // Strips: a difference of 63 over 200 pixels gives 4-pixel strips.
    const auto strips = GradientStrips(RGB(0, 0, 0), RGB(63, 0, 0), 200);
    ASSERT_EQ(strips.size(), 50u);
    EXPECT_EQ(strips[1].Offset, 4);
    EXPECT_EQ(strips[1].Width, 4);
    // The last of 50 strips has gone 49/50 of the way: 63 * 0.98 = 61.74, cut to 61.
    EXPECT_EQ(GetRValue(strips[49].Color), 61);
    EXPECT_TRUE(GradientStrips(RGB(1, 2, 3), RGB(1, 2, 3), 100).empty());
    EXPECT_TRUE(GradientStrips(RGB(1, 2, 3), RGB(9, 2, 3), 0).empty());

    panel.SetPercent(0);
    EXPECT_EQ(panel.Percent(), 1);
    panel.SetPercent(150);
    EXPECT_EQ(panel.Percent(), 100);
}

TEST(ProgressWin, SmallBarInsideItsWindow)
{
    TProgressWin w;
    w.SetMax(7);
    w.SetPosition(3);
    w.Show();
    EXPECT_EQ(w.Form()->size(), QSize(256, 32));
    // A margin of 3 on each side: 256 - 6 = 250 and 32 - 6 = 26.
    EXPECT_EQ(w.Bar()->geometry(), QRect(3, 3, 250, 26));
    EXPECT_EQ(w.Bar()->maximum(), 7);
    EXPECT_EQ(w.Bar()->value(), 3);
}

namespace {
class RecordingWallpaper : public TWallpaperBackend {
public:
    // References, because the backend is handed over by unique_ptr while the test goes on reading
    // what it recorded.
    std::map<std::string, std::string>& values;
    std::vector<std::string>& applied;
    RecordingWallpaper(std::map<std::string, std::string>& v, std::vector<std::string>& a) : values(v), applied(a) {}
    std::string ReadValue(const std::string& name) override { return values[name]; }
    void WriteValue(const std::string& name, const std::string& value) override { values[name] = value; }
    bool SetDeskWallpaper(const std::string& path) override
    {
        applied.push_back(path);
        values["Wallpaper"] = path;
        return true;
    }
};
} // namespace

TEST(WallPaper, PictureIsSavedThenTileStretchAndPathAreSet)
{
    std::map<std::string, std::string> values;
    std::vector<std::string> applied;
    WallPaper().SetBackend(std::make_unique<RecordingWallpaper>(values, applied));
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(5, 4);
    ASSERT_TRUE(SetDesktopWallpaper(bmp, false, true));
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back(), WallpaperPath());
    EXPECT_EQ(values["TileWallpaper"], "0");
    EXPECT_EQ(values["WallpaperStyle"], "2");
    TBitmap back;
    back.LoadFromFile(WallpaperPath());
    EXPECT_EQ(back.Width(), 5);
    EXPECT_EQ(back.Height(), 4);
    // Replaces the recorder before the containers it refers to go out of scope.
    WallPaper().SetBackend(nullptr);
}
