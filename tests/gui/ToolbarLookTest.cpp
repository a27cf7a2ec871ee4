// Toolbar buttons that opened a dialog or whose menu was used look as the others once the mouse
// has left them: no pale plate stays on the toolbar under the Print or Manage Toolbar dialog.
#include "XSession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Toolbar button n of the default layout: 44 x 40 pixels from x = 4, one every 48 pixels.
int ButtonX(int n) { return 4 + 48 * n + 22; }

} // namespace

TEST(RealToolbar, NoButtonKeepsItsHotLookUnderADialog)
{
    gui::TXSession x;
    x.Start({gui::Picture(x.Dir() / "a.bmp", 200, 150)});
    const auto window = x.WaitWindow("^Lorvantica QN - ");
    x.Activate(window);
    // The toolbar row, below the menu bar and the tabs.
    const int buttonY = 64;
    const QRect row(0, buttonY - 22, 760, 44);
    x.MoveMouse(window, 500, 500);
    x.pause(gui::Duration(300));
    const QImage plain = x.Grab().copy(row);
    auto rowIsPlain = [&] { return x.WaitFor([&] { return x.Grab().copy(row) == plain; }, gui::Duration(3000)); };

    // "Print" from its button; the mouse goes to the dialog, which is closed from there.
    x.Click(window, ButtonX(3), buttonY);
    const auto print = x.WaitWindow("^Print$");
    const auto at = x.Geometry(print);
    x.MoveMouse(window, at.x + at.w / 2, at.y + at.h / 2);
    x.Screenshot("print");
    EXPECT_TRUE(rowIsPlain()) << "a button looks hot under the Print dialog";
    x.Key("Escape");
    EXPECT_TRUE(x.WaitGone("^Print$"));
    EXPECT_TRUE(rowIsPlain()) << "a button looks hot after the Print dialog";

    // "Manage Toolbar" from the menu of a right click on a button.
    x.Click(window, ButtonX(14), buttonY, 3);
    x.pause(gui::Duration(300));
    x.Click(window, ButtonX(14) + 40, buttonY + 12);
    x.WaitWindow("^Manage Toolbar");
    x.Screenshot("manage-toolbar");
    EXPECT_TRUE(rowIsPlain()) << "a button looks hot under the Manage Toolbar dialog";
    x.Key("Escape");
    EXPECT_TRUE(x.WaitGone("^Manage Toolbar"));
    EXPECT_TRUE(rowIsPlain()) << "a button looks hot after the Manage Toolbar dialog";
    x.Key("Escape");
    EXPECT_EQ(x.WaitExit(), 0);
}
