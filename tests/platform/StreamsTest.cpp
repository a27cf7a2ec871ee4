/*
 * Reads known bytes through the memory, buffered, text and file streams and checks the counts,
 * positions and errors that come back. NoDataExcept decides whether a short read returns a smaller
 * count or raises EInOutError. The buffered and text streams are built over a TMemoryStream, so
 * the test fixes their source bytes. The file tests cover a size limit and a failed open.
 */
#include "platform/filestreams/Streams.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

TEST(Streams, ShortReadRaisesOnlyWhenSwitchedOn)
{
    TMemoryStream m(std::vector<uint8_t>{1, 2, 3});
    uint8_t buf[8];
    EXPECT_EQ(m.Read(buf, 8), 3);
    m.SetPosition(0);
    m.NoDataExcept = true;
    try {
        m.Read(buf, 8);
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Read less than expected");
    }
    m.SetPosition(1);
    EXPECT_EQ(m.BytesLeft(), 2);
    // The lower address holds the low byte: from position 1 the bytes are 2 and 3, giving 2 + 3 *
    // 256 = 0x0302.
    EXPECT_EQ(m.ReadWordLE(), 0x0302);
    EXPECT_TRUE(m.Eof());
}

TEST(Streams, BufferedReadsAndPositionsAgreeWithTheSource)
{
    std::vector<uint8_t> data(200000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    TMemoryStream m(data);
    TBufferedStream b(m, 4096);
    uint8_t buf[5000];
    ASSERT_EQ(b.Read(buf, 10), 10);
    EXPECT_EQ(b.Position(), 10);
    ASSERT_EQ(b.Read(buf, 5000), 5000);
    EXPECT_EQ(buf[0], uint8_t(10 * 7));
    b.Seek(150000, soBeginning);
    ASSERT_EQ(b.Read(buf, 1), 1);
    EXPECT_EQ(buf[0], uint8_t(150000 * 7));
    b.NoDataExcept = true;
    // Three bytes are left, so a request for four is one short and raises.
    b.Seek(-3, soEnd);
    EXPECT_THROW(b.Read(buf, 4), EInOutError);
}

TEST(Streams, TextLinesDropCarriageReturns)
{
    std::string s = "one\r\ntwo\nthree";
    TMemoryStream m(std::vector<uint8_t>(s.begin(), s.end()));
    TTextStream t(m);
    std::string line;
    std::vector<std::string> lines;
    while (t.ReadLine(line))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(Streams, WholeFileReadsAreBounded)
{
    // A sparse file one byte past the limit: refused before anything is read or allocated.
    const std::filesystem::path big = std::filesystem::temp_directory_path() / "big.wbmp";
    { std::ofstream(big) << "x"; }
    std::filesystem::resize_file(big, kMaxPictureBytes + 1);
    EXPECT_THROW(ReadFileBytes(big), EReadError);
    std::filesystem::resize_file(big, 3);
    // The limit is inclusive: three bytes pass under a limit of 3 and are refused under 2.
    EXPECT_EQ(ReadFileBytes(big, 3).size(), 3u);
    EXPECT_THROW(ReadFileBytes(big, 2), EReadError);
}

TEST(Streams, FileOpenErrorsNameTheFile)
{
    try {
        TFileStream f("/nonexistent/x.bmp", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message().find("/nonexistent/x.bmp"), std::string::npos);
    }
}

TEST(Streams, ShortReadGuardRestoresTheSwitchOnEveryPathAndRequireBytesCountsWhatIsLeft)
{
    TMemoryStream m(std::vector<uint8_t>{1, 2, 3, 4});
    m.NoDataExcept = false;
    try {
        // The guard lives inside the try block, so unwinding destroys it before the check after
        // the catch.
        TNoDataExceptGuard strict(m, true);
        uint8_t b[8];
        m.Read(b, 8);
        FAIL() << "a short read under the guard must raise";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Read less than expected");
    }
    EXPECT_FALSE(m.NoDataExcept);

    m.SetPosition(1);
    // Position 1 of 4 leaves three bytes; a negative count is refused too, and no check moves the
    // position.
    EXPECT_NO_THROW(RequireBytes(m, 3));
    EXPECT_THROW(RequireBytes(m, 4), EInOutError);
    EXPECT_THROW(RequireBytes(m, -1), EInOutError);
    EXPECT_EQ(m.Position(), 1);
}
