/*
 * Round-trips pixel buffers through the GIF LZW encoder and decoder, and also feeds the decoder
 * streams built by hand. A stream here is a code-size byte, then length-prefixed sub-blocks, then
 * a zero length byte. CodeWriter and ReadCodes do their own bit packing and width tracking, so
 * code values and widths are checked apart from the library's two halves agreeing with each other.
 * Output buffers start from a chosen fill value, which shows the pixels decoding left untouched.
 */
#include "imaging/GIFLZW.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct Decoded {
    std::vector<uint8_t> pixels;
    std::vector<std::string> warnings;
    // Reader position after decoding; equal to the data size when the zero terminator was read as
    // well.
    size_t consumed = 0;
};

Decoded Decode(const std::vector<uint8_t>& data, int w, int h, bool interlaced, uint8_t fill = 0)
{
    Decoded d;
    d.pixels.assign(size_t(w) * h, fill);
    TGIFReader reader(data.data(), data.size());
    DecodeGIFImageData(reader, d.pixels.data(), w, h, interlaced,
                       [&](const std::string& m) { d.warnings.push_back(m); });
    d.consumed = reader.Position();
    return d;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& pixels, int w, int h, bool interlaced, int bits)
{
    std::vector<uint8_t> out;
    TLZWEncoder encoder;
    encoder.EncodePixels(out, pixels.data(), w, h, interlaced, 1 << bits, bits);
    return out;
}

// Packs codes of given widths into sub-blocks, as a hand-made encoder would.
class CodeWriter {
public:
    // Packs codes low bits first: 4 then 5, both 3 bits wide, give 4 | 5 << 3 = 0x2C. The code is
    // not masked, so it must fit in width or it would spill into the next one.
    void Put(int code, int width)
    {
        bucket_ |= uint64_t(code) << bits_;
        bits_ += width;
        // At most 7 bits stay behind, so a 12-bit code always fits in the bucket.
        while (bits_ >= 8) {
            bytes_.push_back(uint8_t(bucket_));
            bucket_ >>= 8;
            bits_ -= 8;
        }
    }
    // Call once, after the last Put: the partial byte is flushed with zero high bits, but bits_ is
    // not reset, so a second call would append it again.
    std::vector<uint8_t> Finish(int codeSize)
    {
        if (bits_ > 0)
            bytes_.push_back(uint8_t(bucket_));
        std::vector<uint8_t> out{uint8_t(codeSize)};
        for (size_t i = 0; i < bytes_.size(); i += 255) {
            size_t n = std::min<size_t>(255, bytes_.size() - i);
            out.push_back(uint8_t(n));
            out.insert(out.end(), bytes_.begin() + ptrdiff_t(i), bytes_.begin() + ptrdiff_t(i + n));
        }
        out.push_back(0);
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
    uint64_t bucket_ = 0;
    int bits_ = 0;
};

// Reads back the codes of an encoded element, tracking the width like a decoder.
std::vector<int> ReadCodes(const std::vector<uint8_t>& data)
{
    int codeSize = data[0];
    std::vector<uint8_t> bytes;
    size_t pos = 1;
    while (pos < data.size() && data[pos] != 0) {
        size_t n = data[pos];
        bytes.insert(bytes.end(), data.begin() + ptrdiff_t(pos + 1), data.begin() + ptrdiff_t(pos + 1 + n));
        pos += n + 1;
    }
    const int clear = 1 << codeSize, end = clear + 1;
    // next is the number the following table entry will get. With code size 2 it starts at 6; the
    // second and third codes after a clear raise it to 8, so the fourth code is read with 4 bits.
    int width = codeSize + 1, next = clear + 2;
    bool afterClear = true;
    std::vector<int> codes;
    size_t bit = 0;
    while (bit + size_t(width) <= bytes.size() * 8) {
        int code = 0;
        for (int i = 0; i < width; ++i, ++bit)
            code |= ((bytes[bit / 8] >> (bit % 8)) & 1) << i;
        codes.push_back(code);
        if (code == end)
            break;
        if (code == clear) {
            width = codeSize + 1;
            next = clear + 2;
            afterClear = true;
            continue;
        }
        // The first code after a clear has no predecessor to extend, so it adds no entry.
        if (!afterClear && next < 4096) {
            ++next;
            if (next == (1 << width) && width < 12)
                ++width;
        }
        afterClear = false;
    }
    return codes;
}

std::vector<uint8_t> RandomPixels(size_t n, int bits, unsigned seed)
{
    // The fixed seed gives the same pixels on every run, and the mask keeps them below 1 << bits.
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(n);
    for (auto& v : p)
        v = uint8_t(rng() & ((1u << bits) - 1));
    return p;
}

} // namespace

TEST(GIFLZW, RoundTripsEveryDepthPlainAndInterlaced)
{
    // Widths chosen so that the data lands just below, on and above the 255-byte block size.
    for (int bits = 1; bits <= 8; ++bits)
        for (bool interlaced : {false, true})
            for (int w : {1, 7, 37, 255, 256, 300})
                for (int h : {1, 3, 9, 17}) {
                    auto pixels = RandomPixels(size_t(w) * h, bits, unsigned(bits * 1000 + w + h));
                    auto data = Encode(pixels, w, h, interlaced, bits);
                    EXPECT_EQ(data[0], std::max(bits, 2));
                    Decoded d = Decode(data, w, h, interlaced);
                    ASSERT_EQ(d.pixels, pixels) << bits << " bits " << w << "x" << h << " interlaced " << interlaced;
                    EXPECT_TRUE(d.warnings.empty());
                    EXPECT_EQ(d.consumed, data.size());
                }
}

TEST(GIFLZW, RowOrderOfInterlacePasses)
{
    EXPECT_EQ(GIFRowOrder(3, true), (std::vector<int>{0, 2, 1}));
    // The passes take rows 0 and 8, then 4, then 2 and 6, then the odd rows.
    EXPECT_EQ(GIFRowOrder(10, true), (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
    EXPECT_EQ(GIFRowOrder(1, true), (std::vector<int>{0}));
    // A 3-row interlaced frame stores rows 0, 2, 1.
    std::vector<uint8_t> pixels{0, 0, 2, 2, 1, 1};
    auto data = Encode(pixels, 2, 3, true, 2);
    // Decoding as non-interlaced exposes the stored order: row 2, holding 1s, comes before row 1,
    // holding 2s.
    auto plain = Decode(data, 2, 3, false);
    EXPECT_EQ(plain.pixels, (std::vector<uint8_t>{0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(Decode(data, 2, 3, true).pixels, pixels);
}

TEST(GIFLZW, OneBitFramesUseCodeSizeTwo)
{
    std::vector<uint8_t> pixels{0, 1, 1, 0};
    auto data = Encode(pixels, 4, 1, false, 1);
    EXPECT_EQ(data[0], 2);
    auto codes = ReadCodes(data);
    EXPECT_EQ(codes.front(), 4);  // clear
    EXPECT_EQ(codes.back(), 5);   // end
}

TEST(GIFLZW, EncoderClearsBeforeTheTableExceeds4094)
{
    auto pixels = RandomPixels(200000, 8, 7);
    auto data = Encode(pixels, 500, 400, false, 8);
    auto codes = ReadCodes(data);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), 256);
    std::vector<size_t> clears;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == 256)
            clears.push_back(i);
        EXPECT_LT(codes[i], 4095);
    }
    // Three clears are the least that let the loop below run once, as it starts at the second
    // clear. Each gap it checks must hold 3838 codes.
    ASSERT_GE(clears.size(), 3u);
    // Between clears every code but the last makes an entry, 258 up to 4094.
    for (size_t k = 1; k + 1 < clears.size(); ++k)
        EXPECT_EQ(clears[k + 1] - clears[k] - 1, (4094u - 258u + 1u) + 1u) << k;
    EXPECT_EQ(Decode(data, 500, 400, false).pixels, pixels);
}

TEST(GIFLZW, FullTableContinuesWithTwelveBitCodes)
{
    // Literal codes only, never a clear after the first: the table fills to 4096 and stops
    // growing, and later codes stay 12 bits wide.
    CodeWriter w;
    const int clear = 4, end = 5;
    int width = 3, next = 6;
    w.Put(clear, width);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 6000; ++i) {
        // Values stay in 0 to 3, below the clear code, so every code is a literal worth exactly
        // one pixel.
        int v = (i * 7 + i / 5) & 3;
        w.Put(v, width);
        expected.push_back(uint8_t(v));
        // The width changes only after the code is written, matching a decoder that adds the entry
        // once it has read that code. next reaches 4096 at i = 4090, leaving 1909 codes to be
        // written against a full table.
        if (i > 0 && next < 4096) {
            ++next;
            if (next == (1 << width) && width < 12)
                ++width;
        }
    }
    w.Put(end, width);
    auto data = w.Finish(2);
    Decoded d = Decode(data, 6000, 1, false);
    EXPECT_EQ(d.pixels, expected);
    EXPECT_TRUE(d.warnings.empty());
    EXPECT_EQ(d.consumed, data.size());
}

TEST(GIFLZW, ClearAndEndOnlyKeepsTheFill)
{
    CodeWriter w;
    w.Put(4, 3);
    w.Put(5, 3);
    auto data = w.Finish(2);
    // Two different fills are needed: with 0 alone, untouched pixels could not be told from pixels
    // written as 0.
    EXPECT_EQ(Decode(data, 3, 2, false, 0).pixels, std::vector<uint8_t>(6, 0));
    EXPECT_EQ(Decode(data, 3, 2, false, 3).pixels, std::vector<uint8_t>(6, 3));
}

TEST(GIFLZW, TruncatedDataKeepsTheDecodedPartWithAWarning)
{
    auto pixels = RandomPixels(64 * 64, 4, 3);
    auto data = Encode(pixels, 64, 64, false, 4);
    ASSERT_GT(data.size(), 400u);
    // Byte 0 is the code size, bytes 1 to 256 are the first sub-block and byte 257 is the next
    // length, so 42 bytes of the second block remain.
    data.resize(300);  // inside the second sub-block
    Decoded d = Decode(data, 64, 64, false, 9);
    ASSERT_FALSE(d.warnings.empty());
    EXPECT_EQ(d.warnings.front(), "Premature end of data");
    // Counts the leading pixels that match. Since 9 is also a possible 4-bit pixel value, the run
    // can go slightly past the decoded part by chance.
    size_t same = 0;
    while (same < pixels.size() && d.pixels[same] == pixels[same])
        ++same;
    EXPECT_GT(same, 300u);
    EXPECT_LT(same, pixels.size());
    EXPECT_EQ(d.pixels.back(), 9);  // the rest keeps the fill
}

TEST(GIFLZW, MissingCodeSizeLeavesTheFill)
{
    Decoded d = Decode({}, 2, 2, false, 5);
    EXPECT_EQ(d.pixels, std::vector<uint8_t>(4, 5));
}

TEST(GIFLZW, OneByteSubBlocksDecode)
{
    auto pixels = RandomPixels(50, 8, 11);
    auto data = Encode(pixels, 50, 1, false, 8);
    std::vector<uint8_t> bytes;
    for (size_t pos = 1; data[pos] != 0; pos += data[pos] + 1)
        bytes.insert(bytes.end(), data.begin() + ptrdiff_t(pos + 1), data.begin() + ptrdiff_t(pos + 1 + data[pos]));
    // The same code bytes are wrapped again with one byte per sub-block. Codes are at least 9 bits
    // wide here, so each one crosses a block boundary.
    std::vector<uint8_t> split{8};
    for (uint8_t b : bytes) {
        split.push_back(1);
        split.push_back(b);
    }
    split.push_back(0);
    EXPECT_EQ(Decode(split, 50, 1, false).pixels, pixels);
}

TEST(GIFLZW, HostileStreamsAreRefused)
{
    // Code size above 11 bits.
    EXPECT_THROW(Decode({12, 1, 0, 0}, 2, 2, false), GIFException);
    // An entry that is its own prefix: clear, 0, 7, 7 (creates entry 7 = 7 + x), then 7.
    CodeWriter w;
    w.Put(4, 3);
    w.Put(0, 3);
    w.Put(7, 3);
    w.Put(7, 3);
    // Width 4 from here: the two 7s before it moved the next entry from 6 to 8, which no longer
    // fits in 3 bits.
    w.Put(7, 4);
    w.Put(5, 4);
    auto data = w.Finish(2);
    // Caught by hand rather than with EXPECT_THROW so that the message can be compared too.
    try {
        Decode(data, 100, 1, false);
        FAIL() << "no error";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Circular decoder table entry");
    }
}

TEST(GIFLZW, CodesTrailingTheFrameAreSkipped)
{
    // Extra data after the last pixel: the reader still ends after the terminator.
    auto pixels = RandomPixels(16, 2, 5);
    CodeWriter w;
    w.Put(4, 3);
    int width = 3, next = 6;
    // Twenty codes follow the 16 pixels and no end code is written, so the decoder has to find the
    // terminator by way of the sub-block lengths.
    for (size_t i = 0; i < pixels.size() + 20; ++i) {
        w.Put(i < pixels.size() ? pixels[i] : 1, width);
        if (i > 0 && next < 4096) {
            ++next;
            if (next == (1 << width) && width < 12)
                ++width;
        }
    }
    auto data = w.Finish(2);
    data.push_back(0x3B);
    Decoded d = Decode(data, 4, 4, false);
    EXPECT_EQ(d.pixels, pixels);
    // The byte added after the terminator must be left unread.
    EXPECT_EQ(d.consumed, data.size() - 1);
}

TEST(GIFLZW, WriterSplitsBlocksWithoutEmptyOnes)
{
    for (int n : {254, 255, 256, 510, 511}) {
        std::vector<uint8_t> out;
        {
            // The inner scope destroys the writer before out is examined; the test makes no other
            // call to finish the last block.
            TGIFWriter writer(out);
            for (int i = 0; i < n; ++i)
                writer.WriteByte(uint8_t(i));
        }
        // One length byte per started block, rounded up: 511 bytes need (511 + 254) / 255 = 3
        // blocks, so 514 bytes in all. No terminator is counted.
        size_t expectedSize = size_t(n) + size_t((n + 254) / 255);
        EXPECT_EQ(out.size(), expectedSize) << n;
        EXPECT_EQ(out[0], std::min(n, 255));
        if (n == 255) {
            EXPECT_EQ(out.size(), 256u);
        }
    }
}

TEST(GIFLZW, HashTableFindsWhatWasInserted)
{
    // All 3837 distinct keys go in before the first lookup, so an entry lost to a later insert
    // would show up.
    THashTable table;
    for (int code = 258; code < 4095; ++code)
        table.Insert(uint32_t(code - 258) * 256 + 17, code);
    for (int code = 258; code < 4095; ++code)
        EXPECT_EQ(table.Lookup(uint32_t(code - 258) * 256 + 17), code);
    // This key is above the largest one inserted, 3836 * 256 + 17, so it must be reported as
    // absent.
    EXPECT_EQ(table.Lookup(5000 * 256), -1);
    table.Clear();
    // Key 17 belonged to code 258 and was found before the clear.
    EXPECT_EQ(table.Lookup(17), -1);
}
