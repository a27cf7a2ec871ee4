/*
 * Checks how TChangeFile lists the files of a folder and steps through them. A full path picks the
 * folder and the current file, SetMask then fills FileList, and Next, Previous, First and Last
 * move CurrentFile along that list while EndFlag reports a step that hit an end. The file tests
 * run on throwaway folders made by Folder, and names() cuts the listed paths down to bare names so
 * the random folder path stays out of the expectations.
 */
#include "shell/UChangeFile.h"
#include "widgets/UFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {
struct Folder {
    std::filesystem::path dir;
    explicit Folder(std::initializer_list<const char*> files)
    {
        // The process id keeps parallel test runs apart, and the counter keeps two folders within
        // one run apart.
        static int n = 0;
        dir = std::filesystem::temp_directory_path() / ("qn-nav-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        std::filesystem::create_directories(dir);
        for (const char* f : files)
            std::ofstream(dir / f) << "x";
    }
    ~Folder() { std::filesystem::remove_all(dir); }
    std::string operator/(const char* f) const { return (dir / f).string(); }
};
std::vector<std::string> names(const TChangeFile& c)
{
    std::vector<std::string> r;
    for (const auto& f : c.FileList())
        r.push_back(std::filesystem::path(f).filename().string());
    return r;
}
} // namespace

TEST(ChangeFile, MasksListOnceSortedWithoutCase)
{
    Folder f({"b.png", "A.jpg", "c.PNG", "d.txt", "e.Jpg"});
    // A directory whose name fits the mask must stay out of the list.
    std::filesystem::create_directory(f.dir / "sub.png");
    TChangeFile c(f / "A.jpg");
    // Both *.png and *.PNG fit b.png and c.PNG, yet each name is expected once. *.jpg also takes
    // A.jpg and e.Jpg, so matching ignores case.
    c.SetMask("*.png;*.PNG;*.jpg");
    EXPECT_EQ(names(c), (std::vector<std::string>{"A.jpg", "b.png", "c.PNG", "e.Jpg"}));
    c.SetMask("");
    EXPECT_TRUE(c.FileList().empty());
}

TEST(ChangeFile, StarDotStarAlsoTakesNamesWithoutExtension)
{
    Folder f({"README", "a.bmp", "photo1"});
    TChangeFile c(f / "a.bmp");
    c.SetMask("*.*");
    EXPECT_EQ(names(c), (std::vector<std::string>{"a.bmp", "photo1", "README"}));
    // The trailing .* is optional here too: photo1 has no dot and still fits photo*.*, while
    // README fits neither part.
    c.SetMask("photo*.*;*.bmp");
    EXPECT_EQ(names(c), (std::vector<std::string>{"a.bmp", "photo1"}));
    c.SetMask("*.bmp");
    EXPECT_EQ(names(c), (std::vector<std::string>{"a.bmp"}));
}

// Hidden files are listed like any other: one opened from the command line is not left for good
// by the first Next.
TEST(ChangeFile, HiddenFilesAreListed)
{
    Folder f({"a.jpg", ".x.jpg", "b.jpg", ".hidden"});
    TChangeFile c(f / ".x.jpg");
    c.SetMask("*.jpg");
    std::vector<std::string> listed = names(c);
    // Sorted again by plain byte order, so the check doesn't depend on where the list puts names
    // that start with a dot.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{".x.jpg", "a.jpg", "b.jpg"}));
    std::vector<std::string> reached;
    c.First();
    for (size_t i = 0; i < c.FileList().size(); ++i, c.Next())
        reached.push_back(std::filesystem::path(c.CurrentFile()).filename().string());
    EXPECT_NE(std::find(reached.begin(), reached.end(), ".x.jpg"), reached.end());
    c.SetMask("*.*");
    EXPECT_NE(std::find(c.FileList().begin(), c.FileList().end(), f / ".hidden"), c.FileList().end());
}

TEST(ChangeFile, StepsAndEnds)
{
    Folder f({"1.bmp", "2.bmp", "3.bmp"});
    TChangeFile c(f / "3.bmp");
    c.SetMask("*.bmp");
    // The current file is already the last, so Next keeps it and raises EndFlag; the next
    // successful step clears the flag.
    c.Next();
    EXPECT_TRUE(c.EndFlag());
    EXPECT_EQ(c.CurrentFile(), f / "3.bmp");
    c.Previous();
    EXPECT_FALSE(c.EndFlag());
    EXPECT_EQ(c.CurrentFile(), f / "2.bmp");
    c.First();
    c.Previous();
    EXPECT_TRUE(c.EndFlag());
    EXPECT_EQ(c.CurrentFile(), f / "1.bmp");
    // A current file that is gone: Previous selects the first with the end flag, Next the first.
    c.SetFile(f / "deleted.bmp");
    c.Previous();
    EXPECT_TRUE(c.EndFlag());
    EXPECT_EQ(c.CurrentFile(), f / "1.bmp");
    c.SetFile(f / "deleted.bmp");
    c.Next();
    EXPECT_EQ(c.CurrentFile(), f / "1.bmp");
}

TEST(ChangeFile, EmptyAndMissingFolders)
{
    TChangeFile c("/nonexistent-folder/x.bmp");
    c.SetMask("*.bmp");
    // With nothing listed, stepping must leave the path given at construction untouched.
    c.Next();
    c.Last();
    EXPECT_EQ(c.CurrentFile(), "/nonexistent-folder/x.bmp");
    Folder f({"only.bmp"});
    std::filesystem::create_directory(f.dir / "folder.bmp");
    TChangeFile d(f / "only.bmp");
    d.SetMask("*.bmp");
    EXPECT_EQ(names(d), (std::vector<std::string>{"only.bmp"}));
}

TEST(ChangeFile, SamplePictureMovesIntoThePicturesFolder)
{
    Folder home({});
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    // Points the home folder at the temporary one, so the sample picture lands there and not in
    // the real Pictures folder.
    setenv("HOME", home.dir.c_str(), 1);
    std::string program = Folders().ProgramFolder;
    ASSERT_TRUE(std::filesystem::exists(program + TChangeFile::SamplePictureName)); // seeded
    TSettingsStore store(home.dir / "settings.ini");
    TRegIniFile settings("", &store);
    TChangeFile c = TChangeFile::CreateFromSettings(settings);
    std::string sample = (home.dir / "Pictures" / TChangeFile::SamplePictureName).string();
    EXPECT_EQ(c.CurrentFile(), sample);
    EXPECT_TRUE(std::filesystem::exists(sample));
    // The picture is moved, not copied: the program folder no longer has it.
    EXPECT_FALSE(std::filesystem::exists(program + TChangeFile::SamplePictureName));
    setenv("HOME", oldHome.c_str(), 1);
}
