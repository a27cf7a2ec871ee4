// The favorites list as a user meets it when its file is damaged: told at start, asked before the
// file is replaced.
#include "XSession.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The list file's items: key length, key, value length, value, state byte (1).
std::string listBytes(const std::vector<std::string>& paths)
{
    std::string out;
    auto text = [&](const std::string& s) {
        const uint32_t n = uint32_t(s.size());
        for (int i = 0; i < 4; ++i)
            out += char(n >> (8 * i));
        out += s;
    };
    for (const std::string& p : paths) {
        text(p);
        text(p);
        out += '\1';
    }
    return out;
}

std::string readFile(const fs::path& f)
{
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the program on a picture over a favorites file of these bytes, which it finds damaged:
// the message at start (the box has the program's bare title) is dismissed. The main window.
std::string startOverDamagedList(gui::TXSession& x, const fs::path& favorites, const std::string& bytes)
{
    fs::create_directories(favorites.parent_path());
    std::ofstream(favorites, std::ios::binary) << bytes;
    const std::string picture = gui::Picture(x.Dir() / "a.bmp", 40, 30);
    x.Start({picture});
    const auto message = x.WaitWindow("^Lorvantica QN$");
    x.Activate(message);
    x.Screenshot("damaged-message");
    x.Key("Return");
    EXPECT_TRUE(x.WaitGone("^Lorvantica QN$"));
    const auto window = x.WaitWindow("^Lorvantica QN - \\[.*/a\\.bmp\\]$");
    x.Activate(window);
    return window;
}

} // namespace

TEST(RealWindow, DamagedFavoritesAreKeptUntilTheUserSaysYes)
{
    gui::TXSession x;
    const fs::path favorites = x.Home() / "LorvanticaQN" / "favorites.dat";
    const std::vector<std::string> five{"/p/1.jpg", "/p/2.jpg", "/p/3.jpg", "/p/4.jpg", "/p/5.jpg"};
    const std::string damaged = listBytes(five) + "abc";
    const auto window = startOverDamagedList(x, favorites, damaged);
    const std::string picture = (x.Dir() / "a.bmp").string();

    // Favorites > Add (the first item, highlighted when the menu opens) asks; No leaves the file as
    // it was.
    auto add = [&] {
        x.OpenMenu("alt+o");
        x.Key("Return");
    };
    add();
    const bool asked = x.WaitFor([&] { return !x.Windows("^Lorvantica QN$").empty(); }, 10s);
    if (asked) {
        x.Activate(x.WaitWindow("^Lorvantica QN$"));
        x.Screenshot("replace-question");
        x.Key("Escape");
        ASSERT_TRUE(x.WaitGone("^Lorvantica QN$"));
    }
    EXPECT_EQ(readFile(favorites), damaged);
    EXPECT_FALSE(fs::exists(favorites.string() + ".damaged"));
    ASSERT_TRUE(asked) << "Favorites > Add asked nothing";

    // Yes keeps the damaged file beside the list, which now holds the five entries and the picture.
    x.Activate(window);
    add();
    x.Activate(x.WaitWindow("^Lorvantica QN$"));
    x.Key("alt+y");
    ASSERT_TRUE(x.WaitGone("^Lorvantica QN$"));
    std::vector<std::string> six = five;
    six.push_back(picture);
    EXPECT_TRUE(x.WaitFor([&] { return readFile(favorites) == listBytes(six); }));
    EXPECT_EQ(readFile(favorites.string() + ".damaged"), damaged);
    x.Activate(window);
    x.Key("Escape");
    EXPECT_EQ(x.WaitExit(), 0);
}

// Manage Favorites over a damaged list whose first entry is gone: the dialog is on screen before it
// says anything, then the damage and the missing file come one after the other, never stacked.
// Esc closes it and the file stays as it was.
TEST(RealWindow, ManageFavoritesSpeaksOnceItIsOnScreen)
{
    gui::TXSession x;
    const fs::path favorites = x.Home() / "LorvanticaQN" / "favorites.dat";
    const std::string damaged = listBytes({"/p/gone.jpg"}) + "abc";
    const auto window = startOverDamagedList(x, favorites, damaged);

    x.OpenMenu("alt+o");
    x.Key("m");
    // The damage, in a box with the program's title, over the dialog; the missing file waits.
    x.Activate(x.WaitWindow("^Lorvantica QN$"));
    x.GrabSettled();
    x.Screenshot("manage-damage");
    EXPECT_EQ(x.Windows("^Manage Favorites$").size(), 1u) << "the dialog alone, not yet its second message";
    x.Key("Return");
    ASSERT_TRUE(x.WaitGone("^Lorvantica QN$"));
    // Then the missing file, in a box with the dialog's title (the smaller window), over the dialog.
    std::vector<std::string> two;
    ASSERT_TRUE(x.WaitFor([&] { return (two = x.Windows("^Manage Favorites$")).size() == 2; }));
    auto area = [&](const std::string& w) { return x.Geometry(w).w * x.Geometry(w).h; };
    x.Activate(area(two[0]) < area(two[1]) ? two[0] : two[1]);
    x.Screenshot("manage-missing-file");
    x.Key("Return");
    EXPECT_TRUE(x.WaitFor([&] { return x.Windows("^Manage Favorites$").size() == 1; }));
    x.Activate(x.WaitWindow("^Manage Favorites$"));
    x.Key("Escape");
    EXPECT_TRUE(x.WaitGone("^Manage Favorites$"));
    EXPECT_EQ(readFile(favorites), damaged);
    x.Activate(window);
    x.Key("Escape");
    EXPECT_EQ(x.WaitExit(), 0);
}
