#include "platform/classlib/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(Settings, ValuesRoundTripWithExactTexts)
{
    auto dir = std::filesystem::temp_directory_path() / ("qn-settings-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto file = dir / "QUENDRIX" / "LorvanticaQN.ini";
    {
        TSettingsStore store(file);
        TRegIniFile reg("", &store);
        reg.WriteInteger("Checkerboard", "Color1", -8421505);
        reg.WriteBool("View", "Fit", true);
        reg.WriteString("Album\\Splitter", "Pos", "200");
        TRegIniFile toolbar("Toolbar", &store);
        toolbar.WriteString("Current", "0", "BtnOpen");
        EXPECT_EQ(reg.ReadInteger("Checkerboard", "Color1", 0), -8421505);
        EXPECT_TRUE(reg.ReadBool("View", "Fit", false));
        EXPECT_EQ(reg.ReadInteger("View", "Missing", 42), 42);
        reg.WriteString("View", "Bad", "12abc");
        EXPECT_EQ(reg.ReadInteger("View", "Bad", 7), 7);
    }
    std::string text = readAll(file);
    EXPECT_NE(text.find("[Checkerboard]\nColor1=-8421505\n"), std::string::npos);
    EXPECT_NE(text.find("Fit=1\n"), std::string::npos);
    EXPECT_NE(text.find("[Album\\Splitter]\nPos=200\n"), std::string::npos);
    EXPECT_NE(text.find("[Toolbar\\Current]\n0=BtnOpen\n"), std::string::npos);

    TSettingsStore again(file);
    TRegIniFile reg("", &again);
    EXPECT_EQ(reg.ReadString("Album\\Splitter", "Pos", ""), "200");
    reg.EraseSection("Album");
    EXPECT_FALSE(reg.ValueExists("Album\\Splitter", "Pos"));
    reg.DeleteKey("View", "Fit");
    EXPECT_FALSE(reg.ValueExists("View", "Fit"));
    // No temporary files are left beside the settings file.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(file.parent_path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    std::filesystem::remove_all(dir);
}
