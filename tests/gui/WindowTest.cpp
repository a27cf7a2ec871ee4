// The program as a user has it: started on a picture, paged with the keyboard, closed.
#include "XSession.h"

#include <gtest/gtest.h>

#include <string>

TEST(RealWindow, PagesWithTheKeyboardAndKeepsTheLastPictureAtExit)
{
    gui::TXSession x;
    // The program gets only a, so Next has to find b in the same folder.
    const auto a = gui::Picture(x.Dir() / "a.bmp", 120, 80, 0);
    const auto b = gui::Picture(x.Dir() / "b.bmp", 120, 80, 90);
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
    // Read after WaitExit, so that a write made while closing is not missed.
    EXPECT_EQ(x.Settings()["App"]["Last"], b);
}

TEST(RealWindow, ClosesWhenTheWindowIsClosed)
{
    gui::TXSession x;
    x.Start();
    const auto window = x.WaitWindow("^Lorvantica QN");
    x.Close(window);
    // A program still running at the limit gives nullopt, which differs from 0 as well, so a hang
    // fails here too.
    EXPECT_EQ(x.WaitExit(), 0);
}
