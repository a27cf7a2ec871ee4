/*
 * Pins the results of small helpers for token lists, colour text, size and zoom figures, bitmaps
 * and files against fixed values. The tests share no state and can run in any order. The file test
 * works in a temporary folder named by process id, so parallel runs don't collide.
 */
#include "widgets/ToolsAndUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

TEST(ToolsAndUtils, Tokens)
{
    EXPECT_EQ(CountTokens("", ';'), 0);
    // Two separators make three tokens, the last one empty, while empty text counts as none.
    EXPECT_EQ(CountTokens("a;b;", ';'), 3);
    EXPECT_EQ(TokenAt("a;b;", ';', 1), "b");
    EXPECT_EQ(TokenAt("a;b;", ';', 2), "");
    // An index past the end reads the same as an empty token; CountTokens tells them apart.
    EXPECT_EQ(TokenAt("a;b;", ';', 5), "");
}

TEST(ToolsAndUtils, Colours)
{
    EXPECT_EQ(ColorToHTML(clRed), "#FF0000");
    EXPECT_EQ(ColorToHTML(RGB(1, 0xAB, 0x0C)), "#01AB0C");
    EXPECT_EQ(HTMLToColor("#0000FF"), clBlue);
    EXPECT_THROW(HTMLToColor("0000FF"), EConvertError);
    EXPECT_THROW(HTMLToColor("#00G0FF"), EConvertError);
    // Seven bytes, the length of a valid colour, so the digits themselves must be rejected.
    EXPECT_THROW(HTMLToColor("#\xC3\xA9\xC3\xA9FF"), EConvertError); // UTF-8 text is no hex digit
}

TEST(ToolsAndUtils, SizesAndZoom)
{
    // Units round down: 1048575 is one byte short of 1 MB and still reads 1023 KB. MB is the
    // largest unit here, even for 5 GB.
    struct {
        int64_t bytes;
        const char* text;
    } sizes[] = {{-1, ""}, {0, "0 Bytes"}, {1023, "1023 Bytes"}, {1024, "1 KB"}, {1048575, "1023 KB"},
                 {1048576, "1 MB"}, {int64_t(5) << 30, "5120 MB"}};
    for (auto& s : sizes)
        EXPECT_EQ(FileSizeText(s.bytes), s.text) << s.bytes;
    const int percents[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 13, 15, 20, 25, 30, 40,
                            50, 60, 75, 100, 125, 155, 200, 250, 315, 395, 500, 630, 790, 1000};
    for (int step = 2; step <= 30; ++step)
        EXPECT_EQ(ZoomStepToPercent(step), percents[step - 2]) << step;
    EXPECT_EQ(ZoomStepToPercent(-5), 0);
    // The tighter side decides: 100 * 200 / 300 = 66.7, rounded to 67.
    EXPECT_EQ(ShrinkToFit(200, 200, 300, 100), (TSize2{200, 67}));
    EXPECT_EQ(ShrinkToFit(800, 500, 4000, 3000), (TSize2{667, 500}));
    EXPECT_EQ(ShrinkToFit(800, 500, 40, 30), (TSize2{40, 30}));
    // Unlike ShrinkToFit this enlarges: the longer side becomes 130, the other 50 * 130 / 65 =
    // 100.
    EXPECT_EQ(FitSizeKeepAspect(130, 65, 50), (TSize2{130, 100}));
    EXPECT_EQ(FitSizeKeepAspect(130, 50, 50), (TSize2{130, 130}));
    EXPECT_EQ(GetFileVersionText(""), "6.73");
}

TEST(ToolsAndUtils, AlphaAndBitDepth)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(2, 1);
    MakeBitmap32Bit(b);
    EXPECT_EQ(b.PixelFormat(), pf32bit);
    EXPECT_EQ(b.ScanLine(0)[3], 255); // opaque, as a round trip through a 32-bit bitmap gives
    // Alpha of the second pixel: 4 bytes per pixel, plus 3.
    b.ScanLine(0)[7] = 77;
    TBitmap grey;
    AlphaToGrayBitmap(b, grey);
    EXPECT_EQ(grey.PixelFormat(), pf24bit);
    // At 3 bytes per pixel the second pixel spans bytes 3 to 5.
    EXPECT_EQ(grey.ScanLine(0)[3], 77);
    EXPECT_EQ(grey.ScanLine(0)[5], 77);
}

TEST(ToolsAndUtils, FileNamesAndTimes)
{
    auto dir = std::filesystem::temp_directory_path() / ("qn-tools-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Photo.JPG") << "x";
    // The name is matched regardless of case and returned as stored on disk; an unmatched name
    // comes back unchanged.
    EXPECT_EQ(ActualFileName((dir / "photo.jpg").string()), (dir / "Photo.JPG").string());
    EXPECT_EQ(ActualFileName((dir / "none.jpg").string()), (dir / "none.jpg").string());
    TLocalFileTimes t;
    ASSERT_TRUE(GetLocalFileTimes((dir / "Photo.JPG").string(), t));
    EXPECT_LE(std::abs(t.modified.secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_EQ(t.modified.timeSpec(), Qt::LocalTime);
    EXPECT_FALSE(GetLocalFileTimes((dir / "none.jpg").string(), t));
    EXPECT_FALSE(RecycleFile((dir / "none.jpg").string()));
    std::filesystem::remove_all(dir);
}
