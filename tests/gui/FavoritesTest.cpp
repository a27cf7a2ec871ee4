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

} // namespace

TEST(RealWindow, DamagedFavoritesAreKeptUntilTheUserSaysYes)
{
    gui::TXSession x;
    const fs::path favorites = x.Home() / "LorvanticaQN" / "favorites.dat";
    fs::create_directories(favorites.parent_path());
    const std::vector<std::string> five{"/p/1.jpg", "/p/2.jpg", "/p/3.jpg", "/p/4.jpg", "/p/5.jpg"};
    const std::string damaged = listBytes(five) + "abc";
    std::ofstream(favorites, std::ios::binary) << damaged;
    const std::string picture = gui::Picture(x.Dir() / "a.bmp", 40, 30);

    x.Start({picture});
    // The damage is said once (the box has the program's bare title) and dismissed.
    const auto message = x.WaitWindow("^Lorvantica QN$");
    x.Activate(message);
    x.Screenshot("damaged-message");
    x.Key("Return");
    ASSERT_TRUE(x.WaitGone("^Lorvantica QN$"));
    const auto window = x.WaitWindow("^Lorvantica QN - \\[.*/a\\.bmp\\]$");
    x.Activate(window);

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
