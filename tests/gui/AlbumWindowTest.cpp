// The album page of the real program: what a start and a quit leave in the settings file.
#include "XSession.h"

#include "platform/classlib/Graphics.h"

#include <gtest/gtest.h>

#include <string>

// The splitter places are read back as stored and written as the user last saw them: a start that
// never shows the album leaves them alone, and one that shows it and quits writes them unchanged.
TEST(RealWindow, AlbumSplitterPlacesSurviveAStartAndAQuit)
{
    gui::TXSession x;
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(64, 48);
    const std::string picture = (x.Dir() / "a.bmp").string();
    b.SaveToFile(picture);
    x.WriteSettings("[App]\nLast=\n[Album\\Splitter]\nVertical=277\nHorizontal=311\n");
    for (const bool showAlbum : {false, true}) {
        SCOPED_TRACE(showAlbum ? "album shown" : "view only");
        x.Start({picture});
        const auto window = x.WaitWindow("^Lorvantica QN - \\[.*/a\\.bmp\\]$");
        x.Activate(window);
        if (showAlbum) {
            x.Key("ctrl+o");
            x.pause(gui::Duration(1500)); // the album lists the folder and lays itself out
            x.Screenshot("album-splitters");
        }
        x.Close(window);
        ASSERT_EQ(x.WaitExit(), 0) << x.Output();
        auto settings = x.Settings();
        EXPECT_EQ(settings["Album\\Splitter"]["Vertical"], "277");
        EXPECT_EQ(settings["Album\\Splitter"]["Horizontal"], "311");
    }
}
