// Hostile files through the load switch: bounded memory, and a failed load changes nothing.
#include "imaging/ImageIO.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>

#include "FormatTestUtil.h"

using namespace qntest;

extern char** environ;

namespace {

std::filesystem::path corpusFile(const std::string& rel)
{
    return std::filesystem::path(QN_TEST_DATA) / "../../fuzz/corpus" / rel;
}

// Runs imgdump on a file; the child's peak resident size in bytes, or -1 when it crashed. The
// tool's exit code (0 loaded, 1 refused) goes to *exitCode.
int64_t imgdumpPeak(const std::filesystem::path& file, int* exitCode = nullptr)
{
    const std::string tool = std::string(QN_TOOLS_DIR) + "/imgdump";
    const std::string arg = file.string();
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -1;
    if (exitCode)
        *exitCode = WEXITSTATUS(status);
    return int64_t(usage.ru_maxrss) * 1024;
}

// The bitmap as BMP bytes: pixels, format and palette in one comparable value.
std::vector<uint8_t> bytesOf(TBitmap& b)
{
    TMemoryStream m;
    b.SaveToStream(m);
    return m.Data();
}

// Sets the Huffman table selectors of the first scan's first component to table 2, never defined.
std::vector<uint8_t> undefinedHuffmanTable(std::vector<uint8_t> jpeg)
{
    for (size_t i = 0; i + 5 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            jpeg[i + 6] = 0x22;
            return jpeg;
        }
    ADD_FAILURE() << "no scan";
    return jpeg;
}

std::vector<uint8_t> cut(const std::vector<uint8_t>& bytes, size_t keep)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(keep, bytes.size())));
}

} // namespace

// Inputs of a few bytes that once asked for gigabytes: the data cannot hold the picture they
// declare (a JPEG entry of 16717 x 17999, a run-length BMP of 127 x 16349504, a WBMP of
// 16365 x 8577), so each is refused before the picture is sized, quickly and in little memory.
TEST(HostileFiles, MemoryBombsAreRefusedBeforeAllocating)
{
    for (const char* rel : {"ada/oom-415b.ada", "bmp/rle-oom-1305b.bmp", "wbmp/oom-7b-16365x8577.wbmp"}) {
        SCOPED_TRACE(rel);
        int exitCode = -1;
        const auto start = std::chrono::steady_clock::now();
        const int64_t peak = imgdumpPeak(corpusFile(rel), &exitCode);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_GE(peak, 0) << "crashed";
        EXPECT_EQ(exitCode, 1) << "loaded";
        EXPECT_LT(peak, int64_t(100) << 20);
        EXPECT_LT(seconds, 5.0);
    }
}

// Every load code: a file that fails after its reader started leaves the picture, its pixel format
// name and the switch's fields exactly as the last good load left them.
TEST(HostileFiles, AFailedLoadChangesNothing)
{
    TempDir dir;
    TBitmap first;
    first.SetPixelFormat(pf24bit);
    first.SetSize(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 192; ++x)
            first.ScanLine(y)[x] = uint8_t(x * 7 + y);
    first.SaveToFile(dir / "a.bmp");

    // An RLE8 of 20000 x 20000: the 8-bit picture fits the cap, its 24-bit form does not.
    std::vector<uint8_t> rle = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 8, 4, 0, 0};
    std::vector<uint8_t> info = {40, 0, 0, 0, 0x20, 0x4E, 0, 0, 0x20, 0x4E, 0, 0, 1, 0, 8, 0, 1, 0, 0, 0};
    info.resize(40, 0);
    rle.insert(rle.end(), info.begin(), info.end());
    rle.resize(54 + 1024, 0);
    rle.insert(rle.end(), {0, 1});
    rle[10] = uint8_t(rle.size() - 2), rle[11] = uint8_t((rle.size() - 2) >> 8);

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"huffman.jpg", undefinedHuffmanTable(ReadAll(DataFile("jpeg/colour.jpg")))},
        {"cut.tif", cut(ReadAll(DataFile("tiff/rgb-lzw.tif")), 300)},
        {"huge.bmp", rle},
        {"cut.bmp", cut(ReadAll(DataFile("bmp/pal8.bmp")), 300)},
        {"cut.gif", cut(ReadAll(DataFile("gif/rose.gif")), 300)},
        {"cut.ras", cut(ReadAll(DataFile("ras/nb24.ras")), 200)},
        {"cut.pcx", cut(ReadAll(DataFile("pcx/im24.pcx")), 100)},
        {"cut.png", cut(ReadAll(DataFile("png/magick.png")), 200)},
        {"cut.xpm", cut(ReadAll(DataFile("xpm/nb.xpm")), 200)},
        {"cut.lbm", cut(ReadAll(DataFile("ilbm/c24.lbm")), 200)},
        {"cut.ada", cut(ReadAll(corpusFile("ada/c3m3b8.ada")), 150)},
        {"bad.mtv", {'1', ' ', '1', '\n', 5, 6, 7}},
    };
    TImages images;
    ASSERT_TRUE(images.LoadImageFile((dir / "a.bmp").string()));
    const std::vector<uint8_t> before = bytesOf(images.Picture.Bitmap());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir / c.name, c.bytes);
        EXPECT_THROW(images.LoadImageFile((dir / c.name).string()), Exception);
        EXPECT_EQ(images.LoadFormat, 2);
        EXPECT_EQ(images.Extension, ".BMP");
        EXPECT_EQ(images.PixelFormatName, "24 bit True Colors");
        ASSERT_EQ(images.Picture.Width(), 64);
        EXPECT_TRUE(bytesOf(images.Picture.Bitmap()) == before);
    }
    // The picture still saves and resizes.
    EXPECT_EQ(images.SaveImageFile((dir / "out.png").string()), 1);
    images.Picture.Bitmap().SetSize(100, 100);
}
