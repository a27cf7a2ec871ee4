// The one atomic save: an error names the file the user chose, never the hidden temporary.
#include "platform/classlib/SysUtils.h"
#include "platform/filestreams/SafeWrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(SafeWrite, ErrorsNameTheChosenFile)
{
    const fs::path dir = fs::temp_directory_path() / ("qn-safewrite-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path target = dir / "ro.png";
    std::ofstream(target) << "old";
    std::string message;
    bool typed = false;
    try {
        SafeWriteFile(target, [](const fs::path& temporary) {
            throw EFCreateError("Cannot create file \"" + temporary.string() + "\". Permission denied");
        });
    } catch (const EFCreateError& e) {
        typed = true;
        message = e.Message();
    }
    EXPECT_TRUE(typed);
    EXPECT_EQ(message, "Cannot create file \"" + target.string() + "\". Permission denied");
    // The file stays as it was and no temporary is left behind.
    std::ifstream in(target);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A file the user may not write is refused before anything is written (root may write any).
    fs::permissions(target, fs::perms::owner_read);
    if (::geteuid() != 0) {
        bool wrote = false;
        try {
            SafeWriteFile(target, [&](const fs::path&) { wrote = true; });
            ADD_FAILURE();
        } catch (const EFCreateError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + target.string() + "\". Permission denied");
        }
        EXPECT_FALSE(wrote);
    }
    fs::remove_all(dir);
}
