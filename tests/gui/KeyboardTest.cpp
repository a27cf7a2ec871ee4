// The View page's keys as a user presses them: after Tab, and after a menu opened with the mouse
// was closed with Esc, they act on the picture without a click on it first.
#include "XSession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// The program on a.bmp of a folder of two pictures, its window holding the keyboard.
struct TViewKeys {
    gui::TXSession x;
    std::string a = gui::Picture(x.Dir() / "a.bmp", 120, 80, 0), b = gui::Picture(x.Dir() / "b.bmp", 120, 80, 90);
    std::string window;
    TViewKeys()
    {
        x.Start({a});
        window = x.WaitWindow("^Lorvantica QN - \\[.*/a\\.bmp\\]$");
        x.Activate(window);
    }
    bool Shows(const std::string& name)
    {
        return x.WaitFor([&] { return x.Title(window).find("/" + name + "]") != std::string::npos; });
    }
    std::string Setting(const std::string& section, const std::string& key) { return x.Settings()[section][key]; }
};

} // namespace

TEST(RealKeyboard, TheViewKeysWorkAfterTab)
{
    TViewKeys v;
    v.x.Key("Tab");
    v.x.Key("Next");
    EXPECT_TRUE(v.Shows("b.bmp")) << v.x.Title(v.window);
    v.x.Key("Tab Tab Prior");
    EXPECT_TRUE(v.Shows("a.bmp")) << v.x.Title(v.window);
    // The arrows move the picture.
    const QImage before = v.x.Grab();
    v.x.Key("Tab Left Left");
    EXPECT_TRUE(v.x.WaitFor([&] { return v.x.Grab() != before; })) << "the picture did not move";
    v.x.Key("Tab f");
    EXPECT_TRUE(v.x.WaitFor([&] { return v.Setting("View", "FullScreen") == "1"; }));
    v.x.Key("f");
    EXPECT_TRUE(v.x.WaitFor([&] { return v.Setting("View", "FullScreen") == "0"; }));
    v.x.Key("c KP_Add KP_Add KP_Subtract");
    v.x.Screenshot("after-tab");
    v.x.Key("Tab Escape");
    EXPECT_EQ(v.x.WaitExit(), 0);
    EXPECT_EQ(v.Setting("View", "Zoom"), "21");
}

TEST(RealKeyboard, TheViewKeysWorkAfterAMenuClosedWithEsc)
{
    TViewKeys v;
    v.x.OpenMenu(v.window, 96, 10); // "View" on the menu bar
    v.x.Screenshot("menu-open");
    v.x.Key("Escape KP_Add Next");
    EXPECT_TRUE(v.Shows("b.bmp")) << v.x.Title(v.window);
    // On the menu bar A would open "Album" and the arrows would walk the menus.
    v.x.OpenMenu(v.window, 20, 10); // "File"
    v.x.Key("Escape");
    v.x.pause(gui::Duration(200));
    const QImage before = v.x.Grab();
    v.x.Key("Right");
    EXPECT_TRUE(v.x.WaitFor([&] { return v.x.Grab() != before; })) << "the picture did not move";
    v.x.Key("a Prior");
    EXPECT_TRUE(v.Shows("a.bmp")) << v.x.Title(v.window);
    v.x.Screenshot("after-menu-esc");
    v.x.Key("Escape");
    EXPECT_EQ(v.x.WaitExit(), 0);
    EXPECT_EQ(v.Setting("View", "Zoom"), "-1"); // A: fit to window
}

// An open menu takes plain keys as its letters: A in the Favorites menu is "&Add", not the View
// page's Auto Zoom under it.
TEST(RealKeyboard, AnOpenMenuTakesItsLetters)
{
    TViewKeys v;
    v.x.OpenMenu("alt+o");
    v.x.Key("a");
    const auto favorites = v.x.Home() / "LorvanticaQN" / "favorites.dat";
    auto holds = [&](const std::string& text) {
        std::ifstream in(favorites, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {}).find(text) != std::string::npos;
    };
    EXPECT_TRUE(v.x.WaitFor([&] { return holds(v.a); })) << "Favorites > Add was not chosen";
    v.x.Key("Escape");
    EXPECT_EQ(v.x.WaitExit(), 0);
    EXPECT_NE(v.Setting("View", "Zoom"), "-1"); // no Auto Zoom
}
