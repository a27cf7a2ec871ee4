/*
 * Tests tChunk, which holds the identifier and data of one IFF chunk and moves both to and from
 * streams. Writers append and readers advance a position through the same data, so reads must
 * follow the order and kinds of the writes; both sides skip to an even offset before identifiers,
 * integers and strings, but not before raw bytes. Bad arguments and identifiers throw, whereas
 * wrong sizes and reads past the end are tolerated and yield empty or zero data.
 */
#include "imaging/VegeIFF.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

std::vector<uint8_t> saved(tChunk& c)
{
    TMemoryStream s;
    c.SaveToStream(s);
    return s.Data();
}

tChunk loaded(const std::vector<uint8_t>& bytes)
{
    TMemoryStream s(bytes);
    tChunk c;
    c.LoadFromStream(s);
    return c;
}

// Catches just E and compares its message exactly. An exception of another type leaves this
// function and fails the test that called it.
template <class E>
void expectMessage(const std::function<void()>& f, const std::string& message)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const E& e) {
        EXPECT_EQ(e.Message(), message);
    }
}

}  // namespace

TEST(VegeIFF, AlignmentPadsBeforeIdsNumbersAndStrings)
{
    tChunk c("TEST");
    std::vector<uint8_t> raw(17, 0xAA);
    c.WriteBytes(raw.data(), 17);
    c.WriteID("NORI");
    // 17 raw bytes, one pad byte to reach offset 18, and 4 for the identifier make 22. Padding
    // inside the data counts towards the size.
    EXPECT_EQ(c.Size(), 22);
    std::vector<uint8_t> bytes = saved(c);
    ASSERT_EQ(bytes.size(), 8u + 22u);
    EXPECT_EQ(bytes[8 + 17], 0);
    EXPECT_EQ(std::string(bytes.begin() + 8 + 18, bytes.begin() + 8 + 22), "NORI");

    tChunk n("TEST");
    n.WriteBytes("x", 1);
    n.WriteInt32(0x01020304);
    n.WriteBytes("y", 1);
    n.WriteString("");
    // The integer starts at 2 and the empty string at 8, each after a pad byte. The string takes
    // one byte, giving size 9; the final 0 evens out the chunk and isn't counted.
    EXPECT_EQ(saved(n), (std::vector<uint8_t>{'T', 'E', 'S', 'T', 0, 0, 0, 9, 'x', 0, 1, 2, 3, 4, 'y', 0, 0, 0}));
}

TEST(VegeIFF, OddChunkGetsPadByteNotCountedInSize)
{
    tChunk c("ABCD");
    c.WriteBytes("abc", 3);
    std::vector<uint8_t> bytes = saved(c);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'A', 'B', 'C', 'D', 0, 0, 0, 3, 'a', 'b', 'c', 0}));
    EXPECT_TRUE(c.AtEnd());

    tChunk back = loaded(bytes);
    EXPECT_EQ(back.ID(), "ABCD");
    EXPECT_EQ(back.Size(), 3);
    EXPECT_TRUE(back.DataRead());
}

TEST(VegeIFF, RoundTripOfEveryReader)
{
    tChunk c("ION*");
    c.WriteBytes("z", 1);
    c.WriteID("AB  ");
    c.WriteInt32(-2);
    c.WriteString("MAIN");
    c.WriteFixedString("NORI", 4);
    c.WriteFixedString("ab", 6);
    c.WriteBytes("\x01\x02\x03", 3);
    tChunk r = loaded(saved(c));
    char z;
    r.ReadBytes(&z, 1);
    EXPECT_EQ(r.ReadID(), "AB  ");
    EXPECT_EQ(r.ReadInt32(), -2);
    EXPECT_EQ(r.ReadString(), "MAIN");
    // z is at 0, the identifier at 2 to 5, the integer at 6 to 9 and the string at 10 to 14, one
    // byte longer than its four characters.
    EXPECT_EQ(r.ReadPosition(), 15);
    EXPECT_EQ(r.ReadFixedString(4), "NORI");  // aligned to 16, exactly 4 bytes
    EXPECT_EQ(r.ReadPosition(), 20);
    // The six-byte field is consumed whole, but the text comes back without its filler. The raw
    // bytes then follow at 26.
    EXPECT_EQ(r.ReadFixedString(6), "ab");
    TMemoryStream tail;
    r.ReadToStream(tail, 3);
    EXPECT_EQ(tail.Data(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(r.AtEnd());
    r.Restart();
    // Two bytes cover z and the pad byte after it, which puts the position on the identifier.
    r.Skip(2);
    EXPECT_EQ(r.ReadID(), "AB  ");
}

TEST(VegeIFF, IdentifierValidation)
{
    expectMessage<EVIFFBadID>([] { tChunk::ValidateID("AB C"); },
                              "Invalid chunk or form ID 'AB C': Only trailing spaces are allowed.");
    EXPECT_NO_THROW(tChunk::ValidateID("AB  "));
    expectMessage<EVIFFBadID>([] { tChunk::ValidateID("ABC"); },
                              "Invalid chunk or form ID 'ABC': An ID must have exactly four characters.");
    // The explicit length is needed because a string built from the literal alone would end at the
    // NUL.
    expectMessage<EVIFFBadID>([] { tChunk::ValidateID(std::string("AB\0D", 4)); },
                              "A chunk or form ID must not have characters outside the range \" \"(0x20) to "
                              "\"~\"(0x7E).");
    // Not printable in the stream: the loader refuses it.
    EXPECT_THROW(loaded({0x89, 'P', 'N', 'G', 0, 0, 0, 0}), EVIFFBadID);
}

TEST(VegeIFF, WriterArgumentErrorsLeaveDataAlone)
{
    tChunk c("TEST");
    c.WriteBytes("a", 1);
    expectMessage<EVIFFStrTooLong>([&] { c.WriteString(std::string(256, 'x')); },
                                   "An IFF string within chunk data cannot be longer than 255 characters.");
    expectMessage<EVIFFStrTooLong>([&] { c.WriteFixedString("x", 257); },
                                   "An IFF string field cannot be larger than 256 bytes.");
    expectMessage<EVIFFInvalidArg>([&] { c.WriteFixedString("x", 0); },
                                   "An IFF string field cannot be smaller than 1 byte, including the NUL terminator.");
    expectMessage<EVIFFInvalidArg>([&] { c.WriteBytes("x", -1); }, "Cannot add a negative number of bytes to a chunk.");
    expectMessage<EVIFFBadID>([&] { c.WriteID("a b "); },
                              "Invalid chunk or form ID 'a b ': Only trailing spaces are allowed.");
    // The rejected calls haven't even added a pad byte, so arguments are checked before alignment.
    EXPECT_EQ(c.Size(), 1);
    char buf[1];
    expectMessage<EVIFFInvalidArg>([&] { c.ReadBytes(buf, -1); },
                                   "Cannot read a negative number of bytes from a chunk.");
    expectMessage<EVIFFInvalidArg>([&] { c.Skip(-1); }, "Cannot skip a negative number of bytes in a chunk.");
    c.WriteString(std::string(255, 'y'));
    // One byte of data and one pad byte come first, then 255 characters plus one extra byte. 255
    // is the longest string accepted.
    EXPECT_EQ(c.Size(), 2 + 256);
}

TEST(VegeIFF, LyingSizesGiveAnEmptyChunk)
{
    // With a full 8-byte header the identifier is kept although the size is unusable; with fewer
    // bytes it stays four spaces. HeaderRead and DataRead let a caller tell these cases from a
    // chunk that is truly empty.
    const struct {
        std::vector<uint8_t> bytes;
        const char* id;
        bool header;
    } cases[] = {
        {{'I', 'O', 'N', '*', 0, 0, 0, 9, 1, 2}, "ION*", true},            // longer than the stream
        {{'I', 'O', 'N', '*', 0x80, 0, 0, 0, 1, 2}, "ION*", true},         // negative
        {{'I', 'O', 'N', '*', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, "ION*", true},  // -1
        {{'I', 'O', 'N', '*', 0, 0, 0}, "    ", false},                     // under 8 bytes
    };
    for (const auto& c : cases) {
        tChunk chunk = loaded(c.bytes);
        EXPECT_EQ(chunk.ID(), c.id);
        EXPECT_EQ(chunk.Size(), 0);
        EXPECT_TRUE(chunk.AtEnd());
        EXPECT_EQ(chunk.HeaderRead(), c.header);
        EXPECT_FALSE(chunk.DataRead());
    }
}

TEST(VegeIFF, ReadsPastTheEndAreToleratedAndZeroFilled)
{
    tChunk c = loaded({'T', 'E', 'S', 'T', 0, 0, 0, 2, 7, 8});
    EXPECT_FALSE(c.AtEnd());
    uint8_t buf[4] = {9, 9, 9, 9};
    // The result counts the bytes that were really there, and the rest of the buffer is
    // overwritten with 0.
    EXPECT_EQ(c.ReadBytes(buf, 4), 2);
    EXPECT_EQ(buf[1], 8);
    EXPECT_EQ(buf[2], 0);
    EXPECT_TRUE(c.AtEnd());
    c.Restart();
    // The two bytes left, 07 08, become the high half of the big-endian number and zeros fill the
    // low half.
    EXPECT_EQ(c.ReadInt32(), 0x07080000);
    EXPECT_TRUE(c.AtEnd());
    EXPECT_EQ(c.ReadInt32(), 0);
    EXPECT_EQ(c.ReadString(), "");
    EXPECT_TRUE(c.AtEnd());
    c.Restart();
    // Skipping too far stops at the end without an error.
    c.Skip(100);
    EXPECT_TRUE(c.AtEnd());
}
