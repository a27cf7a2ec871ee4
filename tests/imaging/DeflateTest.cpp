/*
 * Checks a raw deflate compressor and decompressor against zlib in both directions, pins the
 * compressor's exact bytes, and tests damaged input, checksums, Huffman tables and bit order.
 * ourDeflate and ourInflate run TDeflateStream over memory streams, and zlibInflate and
 * zlibDeflate do the same work with zlib, so a mistake shared by our two directions still shows.
 * inputs() feeds several tests from one seeded generator. BitWriter builds streams by hand for
 * cases a compressor would not produce, and inflateError turns their outcome into a string to
 * compare.
 */
#include "imaging/Deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A piece of 0 hands the whole input over in one call. Other values split it, and the last write
// takes the remainder: 70000 bytes in pieces of 4093 end with a write of 419.
Bytes ourDeflate(const Bytes& in, TDeflateStream::TBlockKind kind = TDeflateStream::bkDynamic, size_t piece = 0)
{
    TMemoryStream m;
    {
        // The second argument picks the direction: 1 compresses, 0 decompresses. The inner scope
        // destroys d before m.Data() is read, so nothing is still pending in the stream.
        TDeflateStream d(m, 1);
        d.BlockKind = kind;
        if (piece == 0) {
            d.WriteBuffer(in.data(), int64_t(in.size()));
        } else {
            for (size_t i = 0; i < in.size(); i += piece)
                d.WriteBuffer(in.data() + i, int64_t(std::min(piece, in.size() - i)));
        }
        d.Finish();
    }
    return m.Data();
}

// Reads until Read delivers nothing more, so errors late in the stream surface too. A small piece
// makes the decoder stop and resume in the middle of blocks and matches.
Bytes ourInflate(const Bytes& packed, size_t piece = 65536)
{
    TReadOnlyMemoryStream m(packed.data(), int64_t(packed.size()));
    TDeflateStream d(m, 0);
    Bytes out, buf(piece);
    int64_t n;
    while ((n = d.Read(buf.data(), int64_t(piece))) > 0)
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

Bytes zlibInflate(const Bytes& packed, size_t expected)
{
    // The 16 spare bytes give empty data a real buffer and let output that is slightly too long
    // appear as a size mismatch.
    Bytes out(expected + 16);
    z_stream s{};
    // Negative window bits select raw deflate with no zlib header or checksum, and 15 gives the
    // full 32768-byte window. A smaller window would reject the far distances.
    inflateInit2(&s, -15);
    s.next_in = const_cast<Bytef*>(packed.data());
    s.avail_in = uInt(packed.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    const int r = inflate(&s, Z_FINISH);
    EXPECT_EQ(r, Z_STREAM_END) << (s.msg ? s.msg : "");
    EXPECT_EQ(s.avail_in, 0u) << "trailing bytes after the final block";
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

Bytes zlibDeflate(const Bytes& in, int level, int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream s{};
    deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy);
    // deflateBound covers the worst case, which is what lets a single deflate call with Z_FINISH
    // complete the stream.
    Bytes out(deflateBound(&s, uLong(in.size())) + 16);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

struct Input {
    const char* name;
    Bytes data;
};

// The order matters. The inputs share one generator, so a new rng() draw changes the data built
// after it and breaks the pinned sizes and CRCs. The truncation test also picks "text" by its
// index, 4.
std::vector<Input> inputs()
{
    std::mt19937 rng(7);
    std::vector<Input> v;
    v.push_back({"empty", {}});
    v.push_back({"one byte", {42}});
    // 70000 bytes exceed the 65535 that one stored block can hold, so bkStored has to split them.
    Bytes random(70000);
    for (auto& b : random)
        b = uint8_t(rng());
    v.push_back({"random", random});
    v.push_back({"zeros", Bytes(200000, 0)});
    std::string text;
    // The number repeats after 113 lines, giving long matches broken by small changes: i = 17
    // yields 119 % 113 = 6.
    for (int i = 0; i < 3000; ++i)
        text += "Portable Network Graphics row " + std::to_string(i * 7 % 113) + " of the quick brown fox.\n";
    v.push_back({"text", Bytes(text.begin(), text.end())});
    Bytes rows(3 * 640 * 120);  // smooth 24-bit image rows with noise
    // 1920 is one row of 640 three-byte pixels. The sum can reach 239 + 119 + 3 = 361 and wraps to
    // 105 in a byte.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t((i % 1920) / 8 + (i / 1920) + (rng() & 3));
    v.push_back({"image rows", rows});
    Bytes far(150000);  // repeats at distances near the 32768 limit
    // The first 32768 bytes are random, so later ones match little except their source a window
    // back. Index 32769 is divisible by 3 and copies from 32768 back, index 32770 from 32767 back;
    // both end up inside the random part.
    for (size_t i = 0; i < far.size(); ++i)
        far[i] = i < 32768 ? uint8_t(rng()) : far[i - (i % 3 == 0 ? 32768 : 32767)];
    v.push_back({"far distances", far});
    return v;
}

// Writes deflate streams bit by bit: Huffman codes most significant bit first, other fields
// least significant bit first.
struct BitWriter {
    Bytes out;
    // Position of the next free bit in out.back(); 0 means that the next put starts a new byte.
    int bit = 0;
    // Writing 1 in one bit and then 2 in two bits stores 1, 0, 1 from the lowest bit up, which
    // makes the byte 0x05.
    void bits(uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            put((v >> i) & 1);
    }
    void code(uint32_t c, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            put((c >> i) & 1);
    }
    void put(int b)
    {
        if (bit == 0)
            out.push_back(0);
        out.back() |= uint8_t(b << bit);
        bit = (bit + 1) & 7;
    }
};

// Returns the message, so one comparison covers both whether decoding failed and why. Exceptions
// of other types pass through and fail the test.
std::string inflateError(const Bytes& packed)
{
    try {
        ourInflate(packed);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

}  // namespace

TEST(Deflate, OurStreamsInflateWithZlibAndZlibStreamsWithOurs)
{
    for (const Input& in : inputs()) {
        SCOPED_TRACE(in.name);
        for (auto kind : {TDeflateStream::bkDynamic, TDeflateStream::bkFixed, TDeflateStream::bkStored}) {
            SCOPED_TRACE(int(kind));
            const Bytes packed = ourDeflate(in.data, kind);
            EXPECT_EQ(zlibInflate(packed, in.data.size()), in.data);
            EXPECT_EQ(ourInflate(packed), in.data);
        }
        // written in small pieces, with a flush in the middle, read in odd pieces
        {
            TMemoryStream m;
            {
                TDeflateStream d(m, 1);
                // For the empty and one-byte inputs half is 0, so the flush comes before any data
                // has been written.
                const size_t half = in.data.size() / 2;
                for (size_t i = 0; i < half; i += 1000)
                    d.WriteBuffer(in.data.data() + i, int64_t(std::min<size_t>(1000, half - i)));
                d.Flush();
                d.WriteBuffer(in.data.data() + half, int64_t(in.data.size() - half));
            }  // the destructor writes the last block
            EXPECT_EQ(zlibInflate(m.Data(), in.data.size()), in.data);
            // Reads of 7 bytes are shorter than most match lengths, so a copy must carry on
            // correctly across calls.
            EXPECT_EQ(ourInflate(m.Data(), 7), in.data);
        }
        // Level 0 makes zlib emit stored blocks; the higher levels search for matches with growing
        // effort.
        for (int level : {0, 1, 6, 9}) {
            SCOPED_TRACE(level);
            EXPECT_EQ(ourInflate(zlibDeflate(in.data, level), 1000), in.data);
        }
        // The strategies force block shapes the levels may not choose: fixed codes, literals
        // without matches, and matches at distance 1.
        EXPECT_EQ(ourInflate(zlibDeflate(in.data, 6, Z_FIXED)), in.data);
        EXPECT_EQ(ourInflate(zlibDeflate(in.data, 6, Z_HUFFMAN_ONLY)), in.data);
        EXPECT_EQ(ourInflate(zlibDeflate(in.data, 9, Z_RLE)), in.data);
    }
}

TEST(Deflate, CompressesComparablyToZlib)
{
    for (const Input& in : inputs()) {
        // Skips the empty and one-byte inputs, where block headers outweigh the data and a ratio
        // says little.
        if (in.data.size() < 1000)
            continue;
        SCOPED_TRACE(in.name);
        const double ours = double(ourDeflate(in.data).size());
        const double zlib = double(zlibDeflate(in.data, 6).size());
        EXPECT_LT(ours, zlib * 2.5 + 64);
    }
}

// The compressor's output is fixed by its match rules (the most recent of at most 64 candidates
// first, distances up to 32768, only a strictly longer match replaces the best, greedy), so the
// exact bytes are pinned: a faster search must not change a single one.
TEST(Deflate, CompressorOutputBytesArePinned)
{
    std::vector<Input> all = inputs();
    std::mt19937 rng(11);
    Bytes letters(90000); // two letters: every key has long chains and many equal-length matches
    for (auto& b : letters)
        b = "ab"[rng() & 1];
    all.push_back({"two letters", letters});
    Bytes runs; // flat screen areas: runs of one byte, of long and short lengths, between noise
    while (runs.size() < 300000) {
        // Three runs in four use one of three set values, so equal runs recur; the rest take a
        // random byte.
        const uint8_t value = uint8_t(rng() % 4 == 0 ? rng() : "\x00\xFF\xC0"[rng() % 3]);
        // One length in four is drawn from 0 to 2999, the others from 0 to 11. A length of 0
        // leaves just the noise byte.
        runs.insert(runs.end(), size_t(rng() % 4 == 0 ? rng() % 3000 : rng() % 12), value);
        runs.push_back(uint8_t(rng()));
    }
    all.push_back({"runs", runs});
    // Compressed size and CRC32 by input name. A new input needs an entry here, because at()
    // throws for an unknown name.
    const std::map<std::string, std::pair<size_t, uint32_t>> pinned = {
        {"empty", {12, 0x2BDCA6E6u}},
        {"one byte", {13, 0x81C1D41Fu}},
        {"random", {70125, 0xEF91C742u}},
        {"zeros", {211, 0x2BFC2EEDu}},
        {"text", {2670, 0xDFF4FB98u}},
        {"image rows", {132773, 0x47708A5Fu}},
        {"far distances", {145491, 0x866FAFCFu}},
        {"two letters", {14871, 0x29F431A5u}},
        {"runs", {3366, 0xA1A260B4u}},
    };
    // Both searches: through the 3-byte strings, and the plain walk over each 2-byte key.
    for (const bool plain : {false, true}) {
        // The choice is not tied to one stream object, so it is set before the streams are made
        // and put back after the loop for the tests that follow.
        DeflateUsePlainSearch(plain);
        for (const Input& in : all) {
            SCOPED_TRACE(std::string(in.name) + (plain ? ", plain search" : ""));
            const Bytes whole = ourDeflate(in.data);
            // How the caller splits its writes must not influence the output.
            EXPECT_EQ(ourDeflate(in.data, TDeflateStream::bkDynamic, 4093), whole);
            const auto [size, crc] = pinned.at(in.name);
            EXPECT_EQ(whole.size(), size);
            EXPECT_EQ(CRC32(whole.data(), whole.size()), crc) << std::hex << CRC32(whole.data(), whole.size());
            EXPECT_EQ(ourInflate(whole), in.data);
        }
    }
    DeflateUsePlainSearch(false);
}

TEST(Deflate, StoredBlockOfZeroBytesDeliversNothing)
{
    // A final stored block: the header byte, LEN 0x0000 and its complement NLEN 0xFFFF.
    const Bytes packed = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    EXPECT_TRUE(ourInflate(packed).empty());
}

TEST(Deflate, LeadingRepeatCodeRepeatsLengthZero)
{
    BitWriter w;
    w.bits(1, 1);   // last block
    w.bits(2, 2);   // dynamic
    w.bits(0, 5);   // HLIT 257
    w.bits(0, 5);   // HDIST 1
    // The field holds the count minus 4, so 14 means 18 lengths. That just reaches symbol 1, at
    // index 17 of the order below, and leaves out symbol 15.
    w.bits(14, 4);  // HCLEN 18
    // code-length code: symbols 0, 1, 16, 18 of 2 bits -> 00, 01, 10, 11
    const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 18; ++i) {
        const int s = order[i];
        w.bits(s == 0 || s == 1 || s == 16 || s == 18 ? 2 : 0, 3);
    }
    // Code 16 adds 3 to its extra bits and code 18 adds 11, so 83 means 94 zeros. The runs and
    // single lengths add up to 3 + 94 + 1 + 138 + 20 + 1 + 1 = 258, the 257 + 1 declared.
    w.code(2, 2); w.bits(0, 2);    // 16: three more zeros (0..2), nothing before it
    w.code(3, 2); w.bits(83, 7);   // 18: 94 zeros (3..96)
    w.code(1, 2);                  // 97 'a': length 1
    w.code(3, 2); w.bits(127, 7);  // 18: 138 zeros (98..235)
    w.code(3, 2); w.bits(9, 7);    // 18: 20 zeros (236..255)
    w.code(1, 2);                  // 256: length 1
    w.code(0, 2);                  // distance 0: no code
    // Two symbols of length 1 share the code in symbol order, so 97 gets 0 and 256 gets 1.
    w.code(0, 1);                  // 'a'
    w.code(1, 1);                  // end of block
    EXPECT_EQ(ourInflate(w.out), Bytes{'a'});
}

TEST(Deflate, MalformedStreamsRaise)
{
    const std::string data = "Error in compressed data";
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    std::vector<Case> cases;
    // LEN is 5, so NLEN would have to be 0xFFFA; here it is 0.
    cases.push_back({"LEN and NLEN differ", {0x01, 0x05, 0x00, 0x00, 0x00}, data});
    cases.push_back({"block type 3", {0x07}, data});
    {
        BitWriter w;  // fixed block: a match before any data
        w.bits(1, 1); w.bits(1, 2);
        // Fixed 7-bit codes start at symbol 256 with 0, so 1 stands for 257.
        w.code(1, 7);  // 257: length 3
        w.code(0, 5);  // distance 1
        cases.push_back({"distance before the start", w.out, data});
    }
    {
        BitWriter w;  // fixed block: 'a' then a match with distance symbol 30
        w.bits(1, 1); w.bits(1, 2);
        // Fixed codes for literals 0 to 143 are 8 bits from 0x30 up, which makes 'a' 0x91. With
        // one byte already output, only the distance symbol can be at fault.
        w.code(0x30 + 'a', 8);
        w.code(1, 7);
        w.code(30, 5);
        cases.push_back({"distance symbol 30", w.out, data});
        BitWriter v;
        v.bits(1, 1); v.bits(1, 2);
        v.code(0x30 + 'a', 8);
        v.code(1, 7);
        v.code(31, 5);
        cases.push_back({"distance symbol 31", v.out, data});
    }
    {
        BitWriter w;  // fixed block: length symbol 286
        w.bits(1, 1); w.bits(1, 2);
        // Symbols 280 to 287 have the 8-bit codes 0xC0 to 0xC7. The last two can be written but
        // stand for no length.
        w.code(0xC0 + 6, 8);
        cases.push_back({"length symbol 286", w.out, data});
    }
    {
        BitWriter w;  // dynamic: two runs of 138 zeros for 258 lengths
        w.bits(1, 1); w.bits(2, 2);
        w.bits(0, 5); w.bits(0, 5); w.bits(0, 4);
        w.bits(0, 3); w.bits(0, 3); w.bits(1, 3); w.bits(1, 3);  // 16, 17 none; 18 and 0 one bit
        // Code 1 is symbol 18, as symbol 0 takes code 0. Two runs give 276 lengths, 18 more than
        // declared.
        w.code(1, 1); w.bits(127, 7);
        w.code(1, 1); w.bits(127, 7);
        cases.push_back({"repeat past the declared count", w.out, data});
    }
    {
        BitWriter w;  // code-length code with three 1-bit codes
        w.bits(1, 1); w.bits(2, 2);
        w.bits(0, 5); w.bits(0, 5); w.bits(0, 4);
        // Three 1-bit codes claim 3/2 of the code space.
        w.bits(1, 3); w.bits(1, 3); w.bits(1, 3); w.bits(0, 3);
        cases.push_back({"over-subscribed code", w.out, data});
    }
    {
        BitWriter w;  // literal/length code with symbol 256 only, then the unused branch
        w.bits(1, 1); w.bits(2, 2);
        w.bits(0, 5); w.bits(0, 5); w.bits(14, 4);
        const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (int i = 0; i < 18; ++i) {
            const int s = order[i];
            w.bits(s == 1 ? 1 : (s == 0 || s == 18) ? 2 : 0, 3);  // 1 -> 0, 0 -> 10, 18 -> 11
        }
        w.code(3, 2); w.bits(127, 7);
        w.code(3, 2); w.bits(107, 7);  // 256 zeros
        w.code(0, 1);                  // 256: length 1
        w.code(2, 2);                  // distance 0: none
        w.code(1, 1);                  // a code that does not exist
        // Further bits keep the input from ending right at the missing code, so the error is about
        // the code and not about lack of data.
        w.bits(0, 16);
        cases.push_back({"incomplete code used", w.out, "Invalid Huffman code"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inflateError(c.bytes), c.message);
    }
}

TEST(Deflate, TruncatedStreamsRaiseAndDirectionIsChecked)
{
    const Bytes text(inputs()[4].data);
    const Bytes packed = ourDeflate(text);
    // Covers no input at all, a cut inside the block header, one in the middle, and the loss of
    // just the last byte.
    for (size_t cut : {size_t(0), size_t(1), packed.size() / 2, packed.size() - 1}) {
        const Bytes part(packed.begin(), packed.begin() + std::ptrdiff_t(cut));
        EXPECT_THROW(ourInflate(part), Exception) << cut;
    }
    TReadOnlyMemoryStream src(packed.data(), int64_t(packed.size()));
    TDeflateStream inflater(src, -1);
    EXPECT_FALSE(inflater.Compressing());
    try {
        inflater.WriteBuffer("x", 1);
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Stream not open for write");
    }
    // a complete-read source turns the early end into "Read less than expected"
    TDeflateStream strict(src, 0);
    // Both decompressors share src, so it goes back to the start before strict reads.
    src.SetPosition(0);
    strict.NoDataExcept = true;
    // Asks for 10 bytes more than the stream holds, so the data decodes in full before the read
    // falls short.
    Bytes big(text.size() + 10);
    EXPECT_THROW(strict.Read(big.data(), int64_t(big.size())), EInOutError);
}

TEST(Deflate, UnusedInputFollowsTheLastBlock)
{
    Bytes packed = ourDeflate(Bytes(5000, 'x'));
    const size_t end = packed.size();
    packed.insert(packed.end(), {1, 2, 3, 4});
    TReadOnlyMemoryStream src(packed.data(), int64_t(packed.size()));
    TDeflateStream d(src, 0);
    // The buffer is larger than the data, so Read goes on past the last byte to the end-of-block
    // code and Finished can become true.
    Bytes out(6000);
    EXPECT_EQ(d.Read(out.data(), 6000), 5000);
    EXPECT_TRUE(d.Finished());
    const Bytes rest = d.UnusedInput();
    EXPECT_EQ(rest, Bytes(packed.begin() + std::ptrdiff_t(end), packed.end()));
}

TEST(Checksums, KnownValues)
{
    TAdler32 a;
    Adler32Init(a);
    Adler32Update(a, "abc", 3);
    // By hand for "abc": the low half is 1 + 97 + 98 + 99 = 295 = 0x127, the high half 98 + 196 +
    // 295 = 589 = 0x24D.
    EXPECT_EQ(Adler32Final(a), 0x024D0127u);
    TAdler32 b;
    for (char c : std::string("abc"))
        Adler32Byte(b, uint8_t(c));
    EXPECT_EQ(Adler32Final(b), 0x024D0127u);
    // Long enough for the sums to pass 65521 many times, which tests the modulo reduction.
    Bytes big(100000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 31 + 7);
    TAdler32 c;
    Adler32Update(c, big.data(), big.size());
    EXPECT_EQ(Adler32Final(c), adler32(1, big.data(), uInt(big.size())));

    EXPECT_EQ(CRC32("IEND", 4), 0xAE426082u);
    EXPECT_EQ(CRC32(big.data(), big.size()), crc32(0, big.data(), uInt(big.size())));
    TMemoryStream m;
    TCRC32Stream s(m);
    s.WriteBuffer("IEND", 4);
    EXPECT_EQ(s.CRC(), 0xAE426082u);
    // Without the reset the checksum would run on over the bytes read back as well.
    s.Reset();
    m.SetPosition(0);
    char back[4];
    s.ReadBuffer(back, 4);
    EXPECT_EQ(s.CRC(), 0xAE426082u);
    EXPECT_EQ(std::string(back, 4), "IEND");
}

TEST(Huffman, LengthsAreLimitedCompleteAndDecodable)
{
    // Fibonacci weights would give a 29-deep tree without the limit.
    uint32_t freq[30];
    uint32_t f0 = 1, f1 = 1;
    for (uint32_t& f : freq) {
        f = f0;
        const uint32_t n = f0 + f1;
        f0 = f1;
        f1 = n;
    }
    THuffmanCode table[30];
    BuildHuffmanLengths(table, freq, 30, 15);
    double kraft = 0;
    for (const auto& c : table) {
        ASSERT_GE(c.Length, 1);
        ASSERT_LE(c.Length, 15);
        kraft += 1.0 / double(1 << c.Length);
    }
    // The sum of 2^-length is 1 when no code is unused or shared. The terms are powers of two, so
    // the double is exact.
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    EXPECT_LE(table[29].Length, table[0].Length);  // heavier symbols never get longer codes

    // every symbol written with its code decodes through the tree
    const THuffmanTree tree = BuildDecodeTree(table, 30);
    TMemoryStream m;
    {
        TBitStream w(m);
        for (int s = 0; s < 30; ++s)
            w.WriteBits(table[s].Code, table[s].Length);
        // Pushes out the last, partly filled byte, which the reader needs for the final symbols.
        w.Flush();
    }
    m.SetPosition(0);
    THuffmanBitStream r(m);
    for (int s = 0; s < 30; ++s)
        EXPECT_EQ(r.DecodeSymbol(tree), s);

    THuffmanCode fixed[32];
    BuildFixedCodes(fixed, 32, 5);
    // Codes are stored reversed because WriteBits sends the lowest bit first, while a decoder
    // expects a Huffman code from its top bit.
    EXPECT_EQ(fixed[1].Code, 0x10);  // 00001 bit-reversed
    THuffmanCode over[3] = {{0, 1}, {0, 1}, {0, 1}};
    EXPECT_THROW(BuildCanonicalCodes(over, 3, 15), Exception);
}

TEST(BitStream, BitsRoundTripLeastSignificantFirst)
{
    TMemoryStream m;
    {
        TBitStream w(m);
        w.WriteBits(0x5, 3);
        w.WriteBits(0x1234567, 27);
        w.Flush();
    }
    // 3 + 27 = 30 bits round up to 4 bytes, leaving two padding bits.
    ASSERT_EQ(m.Size(), 4);
    EXPECT_EQ(m.Data()[0] & 7, 5);
    m.SetPosition(0);
    TBitStream r(m);
    uint8_t b[4] = {};
    EXPECT_EQ(r.ReadBits(b, 3), 3);
    EXPECT_EQ(b[0], 5);
    // The value starts at bit 3 of the stream but is delivered from bit 0 of b[0], as the bytes 67
    // 45 23 01.
    EXPECT_EQ(r.ReadBits(b, 27), 27);
    EXPECT_EQ(uint32_t(b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24)), 0x1234567u);
    // The two padding bits read as 0; the next read is past the end and throws.
    EXPECT_EQ(r.ReadBit(), 0);
    EXPECT_EQ(r.ReadBit(), 0);
    EXPECT_THROW(r.ReadBit(), EInOutError);
}
