/*
 * Checks how JPEG comments are read, inserted, replaced and removed, down to the bytes of the
 * file. The tests that rewrite a fixture work on a temporary copy, change it with
 * WriteJPEGComment, then compare raw bytes or read the text back; some also let libjpeg decode the
 * result as an independent check. Hand-made broken streams must be refused by the rewrite and stay
 * unchanged. The last test takes the same path through TImages, which fills Comment on loading and
 * stamps a picture that has none on saving.
 */
#include "imaging/JPEGComment.h"

#include "imaging/FileUtils.h"
#include "imaging/ImageIO.h"
#include "platform/classlib/JPEGErrors.h"
#include "support/ExceptionText.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <fstream>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) { return std::string(QN_TEST_DATA) + "/jpegcomment/" + name; }

// Binary mode keeps the bytes exact for the comparisons; a file that cannot be opened gives an
// empty string.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// overwrite_existing lets each test start from the untouched fixture even if an earlier copy is
// still there.
fs::path copyToTemp(const std::string& name, const std::string& as)
{
    auto dir = fs::temp_directory_path() / ("qn-jpegcomment-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(fixture(name), dir / as, fs::copy_options::overwrite_existing);
    return dir / as;
}

void writeBytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// True when libjpeg decodes every row of the file.
bool libjpegDecodes(const std::string& data, int& width, int& height)
{
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    InitJpegErrors(err);
    cinfo.err = &err.pub;
    // libjpeg's fatal errors come back here by longjmp, so the jump point must be set before the
    // first library call that can fail.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // The source reads straight from data without copying it, so the string has to live until
    // decoding ends.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    std::vector<JSAMPLE> row(size_t(cinfo.output_width) * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&cinfo, &p, 1);
    }
    width = int(cinfo.output_width);
    height = int(cinfo.output_height);
    jpeg_finish_decompress(&cinfo);
    // libjpeg goes on after repairable damage and only counts a warning, so a full decode alone
    // does not prove the file intact.
    const bool clean = err.pub.num_warnings == 0;
    jpeg_destroy_decompress(&cinfo);
    return clean;
}

// Looks for the byte pair FF FE up to the first FF DA, where the scan starts. It does not walk the
// segments, so the same pair inside a segment's data would count too.
size_t countComments(const std::string& jpeg)
{
    size_t n = 0;
    for (size_t p = jpeg.find("\xFF\xFE"); p != std::string::npos && p < jpeg.find("\xFF\xDA"); p = jpeg.find("\xFF\xFE", p + 2))
        ++n;
    return n;
}

using testsupport::messageOf;

} // namespace

TEST(JPEGComment, ReadsTheLastCommentAndTheFrameSize)
{
    // Starting at -1 shows whether the call really sets the size.
    int32_t w = -1, h = -1;
    EXPECT_EQ(ReadJPEGComment(fixture("twocomments.jpg"), w, h), "second");
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(ReadJPEGComment(fixture("plain.jpg"), w, h), "");
    EXPECT_EQ(ReadJPEGCommentText(fixture("twocomments.jpg")), "second");
}

TEST(JPEGComment, InsertsExactlyTheSegmentBeforeTheFirstFrameOrTableMarker)
{
    const fs::path file = copyToTemp("plain.jpg", "insert.jpg");
    const std::string before = readFile(file);
    WriteJPEGComment(file, "abc");
    const std::string after = readFile(file);
    // plain.jpg: SOI, APP0, DQT (0xDB, outside C0-CF), then SOF0: the comment goes before SOF0.
    const size_t sof = before.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // The length field counts its own two bytes: 2 + 3 letters = 5. The literal holds a zero byte,
    // so its size of 7 is given explicitly, and it is split after \x05 because "abc" would
    // otherwise be read as further hex digits.
    EXPECT_EQ(after, before.substr(0, sof) + std::string("\xFF\xFE\x00\x05" "abc", 7) + before.substr(sof));
    EXPECT_EQ(ReadJPEGCommentText(file), "abc");
}

TEST(JPEGComment, ReplacesAndRemovesEveryOldComment)
{
    const fs::path file = copyToTemp("twocomments.jpg", "replace.jpg");
    WriteJPEGComment(file, "new text");
    std::string bytes = readFile(file);
    EXPECT_EQ(countComments(bytes), 1u);
    EXPECT_EQ(ReadJPEGCommentText(file), "new text");
    int w, h;
    EXPECT_TRUE(libjpegDecodes(bytes, w, h));
    EXPECT_EQ(w, 16);

    // The empty text removes the comments: what is left is the file before they were added.
    WriteJPEGComment(file, "");
    EXPECT_EQ(readFile(file), readFile(fixture("plain.jpg")));
}

TEST(JPEGComment, LongTextIsCutToTheSegmentLimit)
{
    const fs::path file = copyToTemp("twocomments.jpg", "long.jpg");
    WriteJPEGComment(file, std::string(70000, 'x'));
    const std::string bytes = readFile(file);
    const size_t com = bytes.find("\xFF\xFE");
    ASSERT_NE(com, std::string::npos);
    // The length is stored high byte first: FF FC is 65532, which is the 65530 characters kept of
    // the 70000 plus the two length bytes.
    EXPECT_EQ((uint8_t(bytes[com + 2]) << 8) | uint8_t(bytes[com + 3]), 65532);
    EXPECT_EQ(ReadJPEGCommentText(file), std::string(65530, 'x'));
    int w, h;
    EXPECT_TRUE(libjpegDecodes(bytes, w, h));
}

TEST(JPEGComment, KeepsTimesAndMode)
{
    const fs::path file = copyToTemp("plain.jpg", "times.jpg");
    ::chmod(file.c_str(), 0640);
    // utimensat takes the access time first and the modification time second. The 500 nanoseconds
    // show that the rewrite restores more than whole seconds.
    const timespec times[2] = {{978307200, 0}, {1000000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    WriteJPEGComment(file, "dated");
    struct stat st;
    // The times are taken before the comment is read back, since reading the file may itself move
    // the access time.
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    EXPECT_EQ(st.st_atim.tv_sec, 978307200);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadJPEGCommentText(file), "dated");
    // No temporary is left behind.
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        EXPECT_NE(e.path().filename().string().rfind(".times-", 0), 0u) << e.path();
}

TEST(JPEGComment, MalformedStreams)
{
    const std::string soi = "\xFF\xD8";
    // A segment length includes its own two bytes, so 0 and 1 are impossible and reading throws. A
    // stream that merely ends early is tolerated when reading: the truncated comment announces
    // 0x40 = 64 bytes, 62 of them text, but only 5 follow. Rewriting is stricter and refuses that
    // as well.
    const struct {
        const char* name;
        std::string bytes;
        bool readFails;  // the rewrite fails for all of them
    } cases[] = {
        {"no marker byte", soi + "\x12\xE0\x00\x04xx", true},
        {"length 0", soi + std::string("\xFF\xE0\x00\x00", 4) + "rest", true},
        {"length 1", soi + std::string("\xFF\xFE\x00\x01", 4) + "rest", true},
        {"truncated comment", soi + std::string("\xFF\xFE\x00\x40", 4) + "short", false},
        {"truncated header", soi + "\xFF\xE0", false},
        {"one byte", "\xFF", false},
    };
    const fs::path file = fs::temp_directory_path() / ("qn-jpegcomment-bad-" + std::to_string(::getpid()) + ".jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(file, c.bytes);
        const std::string read = messageOf([&] { ReadJPEGCommentText(file); });
        if (c.readFails)
            EXPECT_EQ(read, file.string() + " is not a valid JPG file, or unknown JPG format");
        else
            EXPECT_EQ(read, "(no exception)");
        EXPECT_EQ(messageOf([&] { WriteJPEGComment(file, "abc"); }),
                  file.string() + " is not a valid JPG file, or unknown JPG format");
        EXPECT_EQ(readFile(file), c.bytes);  // left as it was
    }
    fs::remove(file);
}

TEST(JPEGComment, NothingIsInsertedAfterTheScan)
{
    // Only APP0 before SOS: the comment has no place and the file keeps its bytes.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04xy\xFF\xDA\x00\x02", 12) + "\xFF\xC4\x00\x02\xFF\xD9";
    // FF C4 lies in the range C0-CF, before which a comment would normally go, but here it comes
    // after FF DA. The search for a place has to stop at the scan.
    EXPECT_EQ(ReplaceJPEGComment(jpeg, "abc"), jpeg);
}

TEST(JPEGComment, ProgramStamp)
{
    // The version is written out here, so this line changes with the program's version; the
    // stamping test below builds its text from ProgramVersionText() instead.
    EXPECT_EQ(ProgramJPEGComment(), "File written by: Lorvantica QN 6.73");
}

TEST(JPEGComment, TImagesReadsAndStampsComments)
{
    TImages images;
    ASSERT_TRUE(images.LoadImageFile(fixture("twocomments.jpg")));
    EXPECT_EQ(images.Comment, "second");
    // The same object is used again on purpose: loading a file without a comment must clear the
    // "second" left by the previous one.
    ASSERT_TRUE(images.LoadImageFile(fixture("plain.jpg")));
    EXPECT_EQ(images.Comment, "");

    const fs::path file = copyToTemp("plain.jpg", "stamped.jpg");
    images.AskOptions = 0;
    // The loaded picture has an empty comment, which is why the save adds the program's own line.
    ASSERT_EQ(images.SaveImageFile(file.string()), 1);
    const std::string bytes = readFile(file);
    EXPECT_EQ(countComments(bytes), 1u);
    EXPECT_EQ(ReadJPEGCommentText(file), "File written by: Lorvantica QN " + ProgramVersionText());
    int w, h;
    EXPECT_TRUE(libjpegDecodes(bytes, w, h));
    EXPECT_EQ(w, 16);
    // Once written, the stamp is an ordinary comment, and loading the file puts it into Comment.
    ASSERT_TRUE(images.LoadImageFile(file.string()));
    EXPECT_EQ(images.Comment.rfind("File written by: Lorvantica QN ", 0), 0u);
}
