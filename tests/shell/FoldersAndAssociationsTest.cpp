/*
 * Runs the folder helpers and the file associations against real files under the directory named
 * by LORVANTICA_HOME, which must be set because its value goes straight into a std::string. The
 * association test is one sequence over shared files: each write changes the desktop entry and
 * mimeapps.list that later reads and tick checks depend on, so its steps can't be reordered.
 */
#include "shell/FileAssociations.h"
#include "widgets/UFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// A file that can't be opened yields an empty string, so a missing output shows up as a failed
// search in the caller and not as an exception.
std::string readAll(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(Folders, ProgramFolderIsSeededAndHelpersBehave)
{
    TFolders& f = Folders();
    std::string home = std::getenv("LORVANTICA_HOME");
    EXPECT_EQ(f.ProgramFolder, home + "/LorvanticaQN/");
    EXPECT_TRUE(TFolders::FolderExists(f.FramesFolder));
    EXPECT_TRUE(TFolders::FolderExists(f.WebSchemeFolder));
    EXPECT_TRUE(fs::exists(f.ProgramFolder + "Extensions.inf"));
    // The path exists but is a regular file, so existence alone doesn't make it a folder.
    EXPECT_FALSE(TFolders::FolderExists(f.ProgramFolder + "Extensions.inf"));
    EXPECT_FALSE(TFolders::FolderExists(""));
    std::string made = TFolders::ForceFolder(f.ProgramFolder + "made");
    // The result gains a trailing slash, which lets callers append a file name directly; passing
    // that result in again leaves it unchanged.
    EXPECT_EQ(made, f.ProgramFolder + "made/");
    EXPECT_TRUE(TFolders::FolderExists(made));
    EXPECT_EQ(TFolders::ForceFolder(made), made);
}

TEST(Associations, WrittenAndReadBackInTheUserFolders)
{
    std::string home = std::getenv("LORVANTICA_HOME");
    // A desktop entry left by an earlier run would count as registered and spoil the all-ticked
    // check below.
    fs::remove(fs::path(home) / "applications" / FileAssociations::DesktopFileName);
    fs::path folder = fs::path(home) / "assoc";
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read. Of the six lines, the blank one and bad/ext are dropped, .ada loses its dot, and
    // the rest come back sorted.
    std::ofstream(folder / "Extensions.inf") << "png\njpg\n\nqnzz\n.ada\nbad/ext\n";
    auto exts = FileAssociations::ReadExtensionList(folder.string());
    EXPECT_EQ(exts, (std::vector<std::string>{"ada", "jpg", "png", "qnzz"}));
    // Not registered yet: everything ticked.
    for (auto& [e, ticked] : FileAssociations::ReadTicks(exts))
        EXPECT_TRUE(ticked) << e;

    FileAssociations::WriteAssociations({"png", "qnzz"}, {}, "/opt/lorvantica $x/lorvantica");
    std::string desktop = readAll(fs::path(home) / "applications" / FileAssociations::DesktopFileName);
    // The file holds two backslashes before the dollar sign: desktop entry string unescaping
    // leaves one, which then escapes the dollar inside the quotes.
    EXPECT_NE(desktop.find("Exec=\"/opt/lorvantica \\\\$x/lorvantica\" %f"), std::string::npos) << desktop;
    // A plain path stays unquoted, so that openers taking the first word find the program; a
    // literal % is doubled.
    for (const auto& [exe, line] : {std::pair<std::string, std::string>{"/usr/bin/lorvantica", "Exec=/usr/bin/lorvantica %f"},
                                    {"/opt/100%/qn", "Exec=/opt/100%%/qn %f"},
                                    {"/opt/a b%/qn", "Exec=\"/opt/a b%%/qn\" %f"}}) {
        FileAssociations::WriteAssociations({"png", "qnzz"}, {}, exe);
        EXPECT_NE(readAll(fs::path(home) / "applications" / FileAssociations::DesktopFileName).find(line + "\n"),
                  std::string::npos) << line;
    }
    FileAssociations::WriteAssociations({"png", "qnzz"}, {}, "/opt/lorvantica $x/lorvantica");
    // The variable still holds the text from the first write; the package and mimeapps.list are
    // read after the latest one.
    EXPECT_NE(desktop.find("image/png;"), std::string::npos);
    EXPECT_NE(desktop.find("image/x-lorvantica-qnzz;"), std::string::npos);
    std::string package = readAll(fs::path(home) / "mime" / "packages" / "lorvantica.xml");
    EXPECT_NE(package.find("<glob pattern=\"*.qnzz\"/>"), std::string::npos);
    std::string apps = readAll(fs::path(home) / "mimeapps.list");
    EXPECT_NE(apps.find("[Default Applications]\n"), std::string::npos);
    EXPECT_NE(apps.find("image/png=lorvantica.desktop;"), std::string::npos);

    auto ticks = FileAssociations::ReadTicks(exts);
    EXPECT_TRUE(ticks["png"]);
    EXPECT_TRUE(ticks["qnzz"]);
    EXPECT_FALSE(ticks["jpg"]);

    // Unticking takes the program out of mimeapps.list for that type and for no other: another
    // program's default stays, and a type a ticked extension shares stays the program's.
    std::ofstream(fs::path(home) / "mimeapps.list")
        << "[Default Applications]\nimage/png=lorvantica.desktop;\nimage/gif=lorvantica.desktop;other.desktop;\n"
           "image/bmp=other.desktop;\nimage/jpeg=lorvantica.desktop;\n[Added Associations]\nimage/png=lorvantica.desktop;\n";
    FileAssociations::WriteAssociations({"qnzz", "jpg"}, {"png", "gif", "bmp", "jpeg"}, "/usr/bin/lorvantica");
    apps = readAll(fs::path(home) / "mimeapps.list");
    // The png line goes because no program is left on it, gif keeps other.desktop, and jpeg
    // survives because the ticked jpg shares its type. The new qnzz line lands at the end of its
    // section, ahead of the next header.
    EXPECT_EQ(apps, "[Default Applications]\nimage/gif=other.desktop;\nimage/bmp=other.desktop;\n"
                    "image/jpeg=lorvantica.desktop;\nimage/x-lorvantica-qnzz=lorvantica.desktop;\n"
                    "[Added Associations]\nimage/png=lorvantica.desktop;\n");
    ticks = FileAssociations::ReadTicks(exts);
    // The tick is off even though [Added Associations] still lists the program for png.
    EXPECT_FALSE(ticks["png"]);
    EXPECT_TRUE(ticks["qnzz"]);
}
