// The program as a user has it: started on a picture, paged with the keyboard, closed.
#include "XSession.h"

#include "platform/classlib/Graphics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string bmp(const std::filesystem::path& path, int w, int h, uint8_t shade)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x)
            b.ScanLine(y)[x] = uint8_t(x + y + shade);
    b.SaveToFile(path.string());
    return path.string();
}

} // namespace

TEST(RealWindow, PagesWithTheKeyboardAndKeepsTheLastPictureAtExit)
{
    gui::TXSession x;
    const auto a = bmp(x.Dir() / "a.bmp", 120, 80, 0);
    const auto b = bmp(x.Dir() / "b.bmp", 120, 80, 90);
    x.Start({a});
    const auto window = x.WaitWindow("^Lorvantica QN - \\[.*/a\\.bmp\\]$");
    x.Activate(window);
    x.Key("Next");
    EXPECT_TRUE(x.WaitFor([&] { return x.Title(window).find("/b.bmp]") != std::string::npos; }))
        << x.Title(window);
    EXPECT_FALSE(x.Grab().isNull());
    x.Screenshot("paged");
    x.Key("Escape");
    EXPECT_EQ(x.WaitExit(), 0);
    EXPECT_EQ(x.Settings()["App"]["Last"], b);
}

TEST(RealWindow, ClosesWhenTheWindowIsClosed)
{
    gui::TXSession x;
    x.Start();
    const auto window = x.WaitWindow("^Lorvantica QN");
    x.Close(window);
    EXPECT_EQ(x.WaitExit(), 0);
}
