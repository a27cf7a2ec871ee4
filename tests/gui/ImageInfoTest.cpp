// Image Info in the real window: Ctrl+Tab steps through the pages that show, and a comment it
// writes is marked in the main window's title.
#include "XSession.h"

#include "support/Command.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string run(const std::string& cmd) { return testfiles::CommandOutput(cmd); }

} // namespace

// A JPEG without EXIF or IPTC shows "Basic" and "JPEG Comment" only. Ctrl+Tab from "Basic" is the
// comment page (a click there is in its text), and so is the third Ctrl+Shift+Tab; the comment
// typed there is written and marked in the title.
TEST(ImageInfoWindow, CtrlTabStepsOverThePagesThatAreHidden)
{
    gui::TXSession x;
    const std::string photo = (x.Dir() / "plain.jpg").string();
    run("convert -size 64x48 gradient:red-blue " + photo);
    ASSERT_EQ(run("exiftool -s -s -s -EXIF:all -IPTC:all -Comment " + photo), "");
    x.Start({photo});
    const auto window = x.WaitWindow("^Lorvantica QN - \\[.*/plain\\.jpg\\]$");
    const char* const marked = "^Lorvantica QN - \\[.*/plain\\.jpg, Comment\\]$";

    struct Case {
        const char *keys, *comment, *shot;
    } cases[] = {
        {"ctrl+Tab", "Harbour at dawn", "ctrl-tab"},
        {"ctrl+shift+Tab ctrl+shift+Tab ctrl+shift+Tab", "Harbour at noon", "ctrl-shift-tab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        x.Activate(window);
        x.Key("ctrl+i");
        const auto info = x.WaitWindow("^Image Info$");
        x.WaitFocus(info);
        x.Key(c.keys);
        x.GrabSettled();
        x.Screenshot(c.shot);
        x.Click(info, 260, 200);
        x.Key("ctrl+a");
        x.Type(c.comment);
        x.Key("Escape");
        EXPECT_TRUE(x.WaitGone("^Image Info$"));
        EXPECT_EQ(run("rdjpgcom " + photo), std::string(c.comment) + "\n");
        EXPECT_TRUE(x.WaitFor([&] { return !x.Windows(marked).empty(); })) << x.Title(window);
    }
    x.Activate(window);
    x.Key("Escape");
    EXPECT_EQ(x.WaitExit(), 0);
}
