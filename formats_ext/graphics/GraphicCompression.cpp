/*
 * Unpacks the compressed pixel blocks of several image formats into raw rows, and packs Truevision
 * rows. The run-length decoders walk a packed block until it or the target is used up, most of
 * them through ByteRuns, which cuts reads and writes to the two sizes. The CCITT decoders clear
 * the target to white, then read codes bit by bit from two code trees and draw the black runs
 * only. Deflate and JPEG lean on zlib and libjpeg and keep a decompressor between StartDecoding
 * and FinishDecoding. The Truevision decoder also carries state from call to call, so one decoder
 * object must see the blocks of an image in order.
 */
#include "formats_ext/graphics/GraphicCompression.h"

#include "platform/classlib/JPEGDecompressor.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace {

// Cuts a possibly negative block size to zero.
inline int64_t sizeOf(int64_t n) { return n > 0 ? n : 0; }

}  // namespace

// --- Truevision ---

int TTargaRLEDecoder::PixelSize() const
{
    // Adding one before the division lets 15-bit pixels count as two bytes: 16 / 8 = 2, while 16
    // bits give 17 / 8 = 2 and 24 give 25 / 8 = 3. The result 0 marks a depth that cannot be
    // coded, and both Decode and Encode then do nothing.
    const int size = (depth_ + 1) / 8;
    return size >= 1 && size <= 4 ? size : 0;
}

// Here unpackedSize counts pixels, not bytes. A packet may cross the end of a row: its rest stays
// in pending_, with the repeated pixel in runPixel_, and the next call goes on from there. The
// source is moved past what was read; the target pointer is left alone.
void TTargaRLEDecoder::Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize)
{
    const int64_t p = PixelSize();
    if (p == 0)
        return;
    const uint8_t* in = source;
    const uint8_t* const end = source + sizeOf(packedSize);
    uint8_t* out = target;
    int64_t pixels = sizeOf(unpackedSize);
    while (pixels > 0) {
        // A new header is read only once the previous packet is spent. Its low seven bits hold the
        // length less one, so 0x84 is a run of five pixels and 0x04 five raw ones.
        if (pending_ == 0) {
            if (in >= end)
                break;
            const uint8_t header = *in++;
            pending_ = (header & 127) + 1;
            pendingRun_ = header & 128;
            if (pendingRun_) {
                if (end - in < p) {
                    // Forgetting the packet keeps the next call from repeating a pixel that was
                    // never read.
                    pending_ = 0;
                    in = end;
                    break;
                }
                std::memcpy(runPixel_, in, size_t(p));
                in += p;
            }
        }
        // With 60 pixels wanted and a run of 100 pending, 60 are written now and 40 remain for the
        // next call.
        const int64_t n = std::min(pending_, pixels);
        if (pendingRun_) {
            // One pixel, then the filled part doubled: runs are most of a run-length file.
            std::memcpy(out, runPixel_, size_t(p));
            // For n = 5 the filled part grows from 1 to 2 to 4 to 5 pixels. A step is never longer
            // than the part already filled, so source and destination of the copy do not overlap.
            for (int64_t done = 1; done < n;) {
                const int64_t step = std::min(done, n - done);
                std::memcpy(out + done * p, out, size_t(step * p));
                done += step;
            }
            out += n * p;
        } else {
            // Whole pixels only: trailing bytes too few for a pixel are dropped when the block
            // ends early.
            const int64_t take = std::min(n, int64_t(end - in) / p);
            std::memcpy(out, in, size_t(take * p));
            out += take * p;
            in += take * p;
            if (take < n) {
                pending_ = 0;
                in = end;
                break;
            }
        }
        pending_ -= n;
        pixels -= n;
    }
    source = in;
}

// Alternates raw packets and runs, each of at most 128 pixels, the most that seven bits of length
// less one can express. The target's size is not passed, and packing can lengthen the data: the
// one-byte pixels A B B become 00 A 81 B, four bytes for three. The caller must leave room for
// that.
void TTargaRLEDecoder::Encode(const uint8_t* source, uint8_t* target, int64_t count, int64_t& bytesStored)
{
    bytesStored = 0;
    const int64_t p = PixelSize();
    if (p == 0 || count <= 0)
        return;
    auto pixel = [&](int64_t i) { return source + i * p; };
    auto same = [&](int64_t a, int64_t b) { return std::memcmp(pixel(a), pixel(b), size_t(p)) == 0; };
    uint8_t* out = target;
    int64_t i = 0;
    while (i < count) {
        // Pixels before the first pair of equal neighbours go out raw.
        int64_t raw = 0;
        if (count - i == 1) {
            raw = 1;
        } else {
            while (i + raw < count - 1 && !same(i + raw, i + raw + 1))
                ++raw;
            // The search stopped at the last pixel without finding a pair, so that pixel belongs
            // to the raw packet too.
            if (i + raw == count - 1)
                raw = count - i;
        }
        // A cut here simply leaves the other pixels to the next turn of the outer loop.
        raw = std::min<int64_t>(raw, 128);
        if (raw > 0) {
            *out++ = uint8_t(raw - 1);
            std::memcpy(out, pixel(i), size_t(raw * p));
            out += raw * p;
            i += raw;
        }
        if (i >= count)
            break;
        // Then the run of pixels equal to the next one.
        int64_t run = 1;
        while (i + run < count && run < 128 && same(i, i + run))
            ++run;
        // A single pixel is not written here; it starts the next raw packet. The loop still
        // advances, because a turn without raw pixels begins at an equal pair and so has a run of
        // at least two.
        if (run >= 2) {
            *out++ = uint8_t((run - 1) | 128);
            std::memcpy(out, pixel(i), size_t(p));
            out += p;
            i += run;
        }
    }
    bytesStored = out - target;
}

// --- byte-oriented run-length kinds ---

namespace {

// The packed block and the target of one Decode call, each cut to its size.
struct ByteRuns {
    // The read position is kept as a pair of pointers and the room in the target as a count. Both
    // helpers move them together, so a decoder needs only to test their result and more().
    const uint8_t* in;
    const uint8_t* end;
    uint8_t* out;
    int64_t space;

    ByteRuns(const uint8_t* source, int64_t packedSize, uint8_t* target, int64_t unpackedSize)
        : in(source), end(source + sizeOf(packedSize)), out(target), space(sizeOf(unpackedSize))
    {
    }
    bool more() const { return in < end && space > 0; }
    // n literal bytes: all that the block holds are consumed, as many as fit are written.
    // False when the block ended inside them.
    bool literal(int64_t n)
    {
        const int64_t available = std::min<int64_t>(n, end - in);
        const int64_t take = std::min(available, space);
        std::memcpy(out, in, size_t(take));
        out += take;
        space -= take;
        in += available;
        // A full target is not a failure: the bytes that did not fit have been skipped, and the
        // read position stands at the next header.
        return available == n;
    }
    // The next byte n times, as many as fit. False when the byte is missing.
    bool run(int64_t n)
    {
        if (in >= end)
            return false;
        // The value byte is consumed even if nothing fits or n is 0, which keeps the reader in
        // step with the packets.
        const int64_t take = std::min(n, space);
        std::memset(out, *in++, size_t(take));
        out += take;
        space -= take;
        return true;
    }
};

}  // namespace

// The header is read as a signed byte: 0 to 127 means that many literals plus one, -1 to -127
// means 1 - n copies of the next byte, and -128 is passed over with no data. So 0x02 brings three
// literals and 0xFE, which is -2, three copies.
void TPackbitsRLEDecoder::Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize)
{
    ByteRuns r(source, packedSize, target, unpackedSize);
    while (r.more()) {
        const int n = int8_t(*r.in++);
        if (n >= 0 ? !r.literal(n + 1) : (n != -128 && !r.run(1 - n)))
            break;
    }
}

// Bytes below 192 stand for themselves. From 192 on the low six bits are a count for the next
// byte, so 0xC5 0x07 gives five sevens, and a pixel value of 192 or more has to be stored as a run
// even when it occurs once.
void TPCXRLEDecoder::Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize)
{
    ByteRuns r(source, packedSize, target, unpackedSize);
    while (r.more()) {
        const uint8_t b = *r.in++;
        if (b < 192) {
            *r.out++ = b;
            --r.space;
        } else if (!r.run(b & 63)) {
            break;
        }
    }
}

// Works in samples of one or two bytes; packedSize and unpackedSize remain byte counts. Bit 7 of
// the header marks literals, unlike the run marker of the Truevision packets, and a count of 0
// ends the row.
void TSGIRLEDecoder::Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize)
{
    const int64_t w = sampleSize_ == 16 ? 2 : 1;
    const uint8_t* in = source;
    const uint8_t* const end = source + sizeOf(packedSize);
    uint8_t* out = target;
    int64_t space = sizeOf(unpackedSize) / w;  // in samples
    // A 16-bit header takes a whole sample, high byte first, hence the index w - 1 for its low
    // byte. A lone byte left at the end is not enough for a header and ends the loop.
    while (end - in >= w && space > 0) {
        // The count sits in the (low) byte of the header.
        const uint8_t header = in[w - 1];
        in += w;
        const int64_t count = header & 127;
        if (count == 0)
            break;
        const int64_t take = std::min(count, space);
        if (header & 128) {
            // The copy is cut to what the block still holds as well as to the target, in whole
            // samples.
            const int64_t copy = std::min(take, int64_t(end - in) / w);
            std::memcpy(out, in, size_t(copy * w));
            out += copy * w;
            in += copy * w;
            space -= copy;
            if (copy < take)
                break;
            in += std::min((count - take) * w, int64_t(end - in));
        } else {
            if (end - in < w)
                break;
            for (int64_t i = 0; i < take; ++i, out += w)
                std::memcpy(out, in, size_t(w));
            in += w;
            space -= take;
        }
    }
}

// Decodes one row: two length bytes, which are skipped and not evaluated, then packets up to a
// zero byte. Bit 7 marks a run, so 0x83 repeats the next byte three times and 0x03 copies three
// bytes.
void TCUTRLEDecoder::Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize)
{
    ByteRuns r(source, packedSize, target, unpackedSize);
    r.in += std::min<int64_t>(2, r.end - r.in);  // the row's length
    // The whole row is consumed even when the target is full, so the next row starts right.
    while (r.in < r.end) {
        const uint8_t h = *r.in++;
        if (h == 0 || !((h & 128) ? r.run(h & 127) : r.literal(h)))
            break;
    }
    // Hands the position after the row back to the caller, which can pass it on to the next call.
    source = r.in;
}

// Headers from 128 up repeat the next byte h - 128 times and smaller ones announce h literals: 131
// means three copies, 3 means three literals. Unlike PackBits, the counts are stored without an
// offset of one.
void TPSPRLEDecoder::Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize)
{
    ByteRuns r(source, packedSize, target, unpackedSize);
    while (r.more()) {
        const uint8_t h = *r.in++;
        if (!(h >= 128 ? r.run(h - 128) : r.literal(h)))
            break;
    }
}

// The signs are the reverse of PackBits: a negative header gives -h literals and any other h + 1
// copies. 0xFD, which is -3, brings three literals, and 0x02 three copies.
void TRLADecoder::Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize)
{
    ByteRuns r(source, packedSize, target, unpackedSize);
    while (r.more()) {
        const int h = int8_t(*r.in++);
        if (!(h < 0 ? r.literal(-h) : r.run(h + 1)))
            break;
    }
}

// --- CCITT T.4 one-dimensional ---

namespace {

// A run length with its bit pattern as text, first bit first. Negative lengths are signals instead
// of runs: -1 is the end of line, -2 a pattern that breaks the row.
struct Code {
    int32_t run;
    const char* bits;
};

// Lengths below 64 end a run; multiples of 64 are make-up codes that another code must follow. No
// pattern is the beginning of another, which the tree reader depends on when it stops at a node
// without children.
const Code kWhiteCodes[] = {
    {0, "00110101"}, {1, "000111"}, {2, "0111"}, {3, "1000"}, {4, "1011"}, {5, "1100"}, {6, "1110"},
    {7, "1111"}, {8, "10011"}, {9, "10100"}, {10, "00111"}, {11, "01000"}, {12, "001000"}, {13, "000011"},
    {14, "110100"}, {15, "110101"}, {16, "101010"}, {17, "101011"}, {18, "0100111"}, {19, "0001100"},
    {20, "0001000"}, {21, "0010111"}, {22, "0000011"}, {23, "0000100"}, {24, "0101000"}, {25, "0101011"},
    {26, "0010011"}, {27, "0100100"}, {28, "0011000"}, {29, "00000010"}, {30, "00000011"}, {31, "00011010"},
    {32, "00011011"}, {33, "00010010"}, {34, "00010011"}, {35, "00010100"}, {36, "00010101"}, {37, "00010110"},
    {38, "00010111"}, {39, "00101000"}, {40, "00101001"}, {41, "00101010"}, {42, "00101011"}, {43, "00101100"},
    {44, "00101101"}, {45, "00000100"}, {46, "00000101"}, {47, "00001010"}, {48, "00001011"}, {49, "01010010"},
    {50, "01010011"}, {51, "01010100"}, {52, "01010101"}, {53, "00100100"}, {54, "00100101"}, {55, "01011000"},
    {56, "01011001"}, {57, "01011010"}, {58, "01011011"}, {59, "01001010"}, {60, "01001011"}, {61, "00110010"},
    {62, "00110011"}, {63, "00110100"},
    {64, "11011"}, {128, "10010"}, {192, "010111"}, {256, "0110111"}, {320, "00110110"}, {384, "00110111"},
    {448, "01100100"}, {512, "01100101"}, {576, "01101000"}, {640, "01100111"}, {704, "011001100"},
    {768, "011001101"}, {832, "011010010"}, {896, "011010011"}, {960, "011010100"}, {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"}, {1664, "011000"},
    {1728, "010011011"},
};

const Code kBlackCodes[] = {
    {0, "0000110111"}, {1, "010"}, {2, "11"}, {3, "10"}, {4, "011"}, {5, "0011"}, {6, "0010"}, {7, "00011"},
    {8, "000101"}, {9, "000100"}, {10, "0000100"}, {11, "0000101"}, {12, "0000111"}, {13, "00000100"},
    {14, "00000111"}, {15, "000011000"}, {16, "0000010111"}, {17, "0000011000"}, {18, "0000001000"},
    {19, "00001100111"}, {20, "00001101000"}, {21, "00001101100"}, {22, "00000110111"}, {23, "00000101000"},
    {24, "00000010111"}, {25, "00000011000"}, {26, "000011001010"}, {27, "000011001011"}, {28, "000011001100"},
    {29, "000011001101"}, {30, "000001101000"}, {31, "000001101001"}, {32, "000001101010"}, {33, "000001101011"},
    {34, "000011010010"}, {35, "000011010011"}, {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"},
    {39, "000011010111"}, {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"}, {43, "000011011011"},
    {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"}, {47, "000001010111"}, {48, "000001100100"},
    {49, "000001100101"}, {50, "000001010010"}, {51, "000001010011"}, {52, "000000100100"}, {53, "000000110111"},
    {54, "000000111000"}, {55, "000000100111"}, {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"},
    {59, "000000101011"}, {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"}, {63, "000001100111"},
    {64, "0000001111"}, {128, "000011001000"}, {192, "000011001001"}, {256, "000001011011"},
    {320, "000000110011"}, {384, "000000110100"}, {448, "000000110101"}, {512, "0000001101100"},
    {576, "0000001101101"}, {640, "0000001001010"}, {704, "0000001001011"}, {768, "0000001001100"},
    {832, "0000001001101"}, {896, "0000001110010"}, {960, "0000001110011"}, {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"},
    {1344, "0000001010011"}, {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"},
    {1600, "0000001011011"}, {1664, "0000001100100"}, {1728, "0000001100101"},
};

// Shared by both colours: the extended make-up codes, end of line and the patterns that break a row.
const Code kCommonCodes[] = {
    {1792, "00000001000"}, {1856, "00000001100"}, {1920, "00000001101"}, {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"}, {-1, "000000000001"}, {-2, "000000001"}, {-2, "0000000001"}, {-2, "00000000001"},
};

// Lets the bit reader use the same table lookup for both bit orders instead of a branch for each
// bit.
constexpr std::array<uint8_t, 256> identityOrder()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = uint8_t(i);
    return t;
}

// Mirrors each byte value, bit 0 to bit 7 and so on: 0x01 becomes 0x80 and 0x06 becomes 0x60.
constexpr std::array<uint8_t, 256> reversedOrder()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                r = uint8_t(r | (0x80 >> b));
        t[size_t(i)] = r;
    }
    return t;
}

constexpr std::array<uint8_t, 256> kIdentity = identityOrder();
constexpr std::array<uint8_t, 256> kReversed = reversedOrder();

}  // namespace

// Works in place, and a second call restores the data.
void ReverseBitOrder(uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        data[i] = kReversed[data[i]];
}

// Builds the code tree: node 0 is the root; a node without children is a complete code.
template <class NodeT>
static void insertCode(std::vector<NodeT>& tree, int32_t run, const char* bits)
{
    // Children are kept as indices, not pointers, because push_back may move the nodes. Index 0
    // can mean "no child" since the root is nobody's child. Codes with a common beginning share
    // its nodes.
    size_t node = 0;
    for (const char* b = bits; *b; ++b) {
        const int bit = *b == '1';
        if (tree[node].child[bit] == 0) {
            tree.push_back(NodeT{});
            tree[node].child[bit] = uint16_t(tree.size() - 1);
        }
        node = tree[node].child[bit];
    }
    tree[node].run = run;
}

TCCITTDecoder::TCCITTDecoder(uint32_t options, bool reversedBits, uint32_t width, bool wordAligned)
    : options_(options), reversed_(reversedBits), width_(width), wordAligned_(wordAligned)
{
    // The root must exist before the first insertCode, which starts at node 0 without a check.
    white_.emplace_back();
    black_.emplace_back();
    for (const Code& c : kWhiteCodes)
        insertCode(white_, c.run, c.bits);
    for (const Code& c : kBlackCodes)
        insertCode(black_, c.run, c.bits);
    for (const Code& c : kCommonCodes) {
        insertCode(white_, c.run, c.bits);
        insertCode(black_, c.run, c.bits);
    }
}

// White is 0, so after this only black runs need writing, and rows that are never reached or break
// off stay white. Returns the bytes of a row: a width of 10 gives 17 / 8 = 2, a width of 0 gives
// 0, on which the callers stop.
int64_t TCCITTDecoder::clearRows(uint8_t* target, int64_t unpackedSize) const
{
    std::memset(target, 0, size_t(sizeOf(unpackedSize)));
    return (int64_t(width_) + 7) / 8;
}

// The source is not modified for reversed bits; the order table is applied to each byte as it is
// read.
TCCITTDecoder::Bits TCCITTDecoder::bitsOf(const uint8_t* source, int64_t packedSize) const
{
    return Bits{source, sizeOf(packedSize), 0, reversed_ ? &kReversed : &kIdentity};
}

// Position counts bits: its upper part selects the byte, its low three bits the bit, highest
// first. There is no range check, so left() has to be asked before.
int TCCITTDecoder::Bits::peek() const { return ((*order)[data[position >> 3]] >> (7 - (position & 7))) & 1; }

// Walks the tree of the given colour until a code is complete and adds up codes until one below 64
// ends the run. White 11011 then 1110 is 64 + 6 = 70, and exactly 64 needs the code for 0 after
// it. Input that ends early returns the sum so far.
int32_t TCCITTDecoder::readRun(Bits& bits, bool white) const
{
    const std::vector<Node>& tree = white ? white_ : black_;
    int64_t total = 0;
    while (bits.left()) {
        size_t node = 0;
        // The bit that finds no child is only looked at, not consumed: it belongs to the next
        // code.
        while (bits.left()) {
            const uint16_t next = tree[node].child[bits.peek()];
            if (next == 0)
                break;
            node = next;
            ++bits.position;
        }
        const bool leaf = tree[node].child[0] == 0 && tree[node].child[1] == 0;
        if (!bits.left() && !leaf)
            break;  // the input ended inside a code
        const int32_t run = tree[node].run;
        if (run < 0)
            return run;  // end of line, a break pattern or a code that does not exist
        // Make-up codes chain; a hostile chain cannot overflow the total.
        total = std::min<int64_t>(total + run, int64_t(1) << 30);
        if (run < 64)
            break;
    }
    return int32_t(total);
}

// Sets the bits in three parts: single bits up to a byte boundary, whole bytes, single bits again.
// Column 5 with count 14 sets three bits, one full byte, then three bits. The caller must keep
// column + count inside the row, and the row must have been cleared, since the bits are only ORed
// in.
void TCCITTDecoder::fillBlack(uint8_t* row, uint32_t column, uint32_t count)
{
    while (count > 0 && (column & 7)) {
        row[column >> 3] |= uint8_t(0x80 >> (column & 7));
        ++column;
        --count;
    }
    if (count >= 8) {
        std::memset(row + (column >> 3), 0xFF, count >> 3);
        column += count & ~7u;
        count &= 7;
    }
    while (count > 0) {
        row[column >> 3] |= uint8_t(0x80 >> (column & 7));
        ++column;
        --count;
    }
}

// Decodes rows that are separated by end-of-line codes. A damaged row costs only its remainder:
// the next turn looks for the following end of line and falls into step there.
void TCCITTFax3Decoder::Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize)
{
    const int64_t rowBytes = clearRows(target, unpackedSize);
    if (rowBytes == 0)
        return;
    Bits bits = bitsOf(source, packedSize);
    const int64_t rows = sizeOf(unpackedSize) / rowBytes;
    bool afterEndOfLine = false;
    for (int64_t row = 0; row < rows && bits.left(); ++row) {
        // A row begins after an end of line: eleven zeros, then fill zeros up to its 1.
        if (!afterEndOfLine) {
            // Any 1 restarts the count, so leftovers of the previous row are skipped until eleven
            // zeros stand together.
            int zeros = 0;
            while (bits.left() && zeros < 11) {
                zeros = bits.peek() == 0 ? zeros + 1 : 0;
                ++bits.position;
            }
            while (bits.left() && bits.peek() == 0)
                ++bits.position;
            if (bits.left())
                ++bits.position;
        }
        afterEndOfLine = false;
        uint8_t* line = target + row * rowBytes;
        uint32_t column = 0;
        bool white = true;
        while (bits.left()) {
            const int32_t run = readRun(bits, white);
            // This end of line has already been consumed and also opens the next row, so the
            // search for one must be left out there.
            if (run == kEndOfLine) {
                afterEndOfLine = true;
                break;
            }
            if (run < 0)
                break;
            // Cuts a run that is too long at the right edge, which keeps column from passing
            // width_ and the subtraction from wrapping.
            const uint32_t n = uint32_t(std::min<int64_t>(run, width_ - column));
            if (!white)
                fillBlack(line, column, n);
            column += n;
            if (column >= width_)
                break;
            // Colours alternate even after a run of 0, which is how a row starting with black is
            // coded: white 0 first.
            white = !white;
        }
    }
}

// Without end-of-line codes a row is over only when its columns are full or a code fails. Column
// and colour therefore live outside the loop, which handles one run per turn.
void TCCITTMHDecoder::Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize)
{
    const int64_t rowBytes = clearRows(target, unpackedSize);
    if (rowBytes == 0)
        return;
    Bits bits = bitsOf(source, packedSize);
    const int64_t rows = sizeOf(unpackedSize) / rowBytes;
    int64_t row = 0;
    uint32_t column = 0;
    bool white = true;
    while (bits.left() && row < rows) {
        const int32_t run = readRun(bits, white);
        // No end-of-line codes here: anything that is no run ends the row.
        const bool broken = run < 0;
        if (run > 0) {
            const uint32_t n = uint32_t(std::min<int64_t>(run, width_ - column));
            if (!white)
                fillBlack(target + row * rowBytes, column, n);
            column += n;
        }
        if (broken || column >= width_) {
            // The next row starts on a byte boundary, or a 16-bit one, counted from the start of
            // the block: bit 13 moves to 16, and bit 20 to 24 or, with word alignment, to 32.
            bits.position = (bits.position + 7) & ~int64_t(7);
            if (wordAligned_)
                bits.position = (bits.position + 15) & ~int64_t(15);
            ++row;
            column = 0;
            white = true;
        } else {
            white = !white;
        }
    }
}

// --- deflate ---

void TLZ77Decoder::StartDecoding()
{
    result_ = inflater_.Init();
    if (result_ < 0)
        throw EGraphicCompression("LZ77 decompression error.");
}

void TLZ77Decoder::FinishDecoding()
{
    if (inflater_.End() < 0)
        throw EGraphicCompression("LZ77 decompression error.");
}

// Without autoReset_ successive blocks continue one deflate stream; with it each block is a stream
// of its own. A failure does not throw here: it stays in result_, and the two counts tell how much
// input and output was left over.
void TLZ77Decoder::Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize)
{
    size_t inLeft = size_t(sizeOf(packedSize)), outLeft = size_t(sizeOf(unpackedSize));
    // Set before the early return as well, so a call that decodes nothing reports all of its input
    // and output as left.
    availableInput_ = int64_t(inLeft);
    availableOutput_ = int64_t(outLeft);
    if (autoReset_)
        result_ = inflater_.Reset();
    // After a stream end, an error or a failed reset nothing more is decoded.
    if (result_ != Z_OK)
        return;
    result_ = inflater_.Inflate(source, inLeft, target, outLeft, flushMode_);
    availableInput_ = int64_t(inLeft);
    availableOutput_ = int64_t(outLeft);
}

// --- JPEG in TIFF ---

TTIFFJPEGDecoder::TTIFFJPEGDecoder(const TImageProperties& properties) : properties_(properties) {}

// Defined here, where TJPEGDecompressor is a complete type, as destroying the held decompressor
// requires.
TTIFFJPEGDecoder::~TTIFFJPEGDecoder() = default;

// Prefers the decompressor's own message; the fallback serves when there is none.
void TTIFFJPEGDecoder::fail(const char* fallback) const
{
    const std::string text = jpeg_ ? jpeg_->Message() : std::string();
    throw EGraphicCompression(text.empty() ? fallback : text);
}

// Strips in a TIFF may leave out the tables they share. These are read first, as a stream without
// an image, and the decompressor keeps them for the strips that follow, so it must not be replaced
// between two strips.
void TTIFFJPEGDecoder::StartDecoding()
{
    jpeg_ = std::make_unique<TJPEGDecompressor>();
    jpeg_->reportWarnings();
    const std::vector<uint8_t>& tables = properties_.JPEGTables;
    if (!tables.empty()) {
        int result = 0;
        jpeg_->setBlockSource(tables.data(), tables.size());
        if (!jpeg_->readHeader(false, result) || result != JPEG_HEADER_TABLES_ONLY)
            throw EGraphicCompression("Bogus JPEG tables field.");
    }
}

void TTIFFJPEGDecoder::FinishDecoding() { jpeg_.reset(); }

void TTIFFJPEGDecoder::Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize)
{
    // Calling StartDecoding beforehand is optional, and a Decode after FinishDecoding loads the
    // tables afresh.
    if (!jpeg_)
        StartDecoding();
    jpeg_decompress_struct& c = jpeg_->cinfo;
    int result = 0;
    // Brings the decompressor back to its starting state for the next strip; libjpeg keeps the
    // loaded tables through an abort.
    if (!jpeg_->abort())
        fail("JPEG error");
    jpeg_->setBlockSource(source, size_t(sizeOf(packedSize)));
    if (!jpeg_->readHeader(true, result))
        fail("JPEG error");

    // The last strip may be shorter: with a height of 100, 32 rows per strip and CurrentRow at 96,
    // four rows are expected. CurrentRow must therefore be the first row of this strip when Decode
    // is called.
    const int64_t toCome = int64_t(properties_.Height) - properties_.CurrentRow;
    const int64_t perStrip = properties_.RowsPerStrip.empty() ? toCome : int64_t(properties_.RowsPerStrip[0]);
    if (int64_t(c.image_width) != properties_.Width || int64_t(c.image_height) != std::min(perStrip, toCome))
        throw EGraphicCompression("Improper JPEG strip/tile size.");
    // With separate planes each JPEG stream holds a single component.
    const int components = properties_.PlanarConfig == 1 ? properties_.SamplesPerPixel : 1;
    if (c.num_components != components)
        throw EGraphicCompression("Improper JPEG component count.");
    if (c.data_precision != properties_.BitsPerSample)
        throw EGraphicCompression("Improper JPEG data precision.");
    const auto& sub = properties_.YCbCrSubSampling;
    const int h = sub.size() >= 2 ? sub[0] : 1, v = sub.size() >= 2 ? sub[1] : 1;
    bool sampling;
    // Subsampling shows in the first component's factors, with the others at 1: chroma halved both
    // ways is 2 x 2 against 1 x 1. A separate plane has nothing to be sampled against and must be
    // 1 x 1.
    if (properties_.PlanarConfig == 1) {
        sampling = c.comp_info[0].h_samp_factor == h && c.comp_info[0].v_samp_factor == v;
        for (int i = 1; i < c.num_components; ++i)
            sampling = sampling && c.comp_info[i].h_samp_factor == 1 && c.comp_info[i].v_samp_factor == 1;
    } else {
        sampling = c.comp_info[0].h_samp_factor == 1 && c.comp_info[0].v_samp_factor == 1;
    }
    if (!sampling)
        throw EGraphicCompression("Improper JPEG sampling factors.");
    // What the samples are, as the photometric tag says (libjpeg guesses otherwise): RGB strips
    // must not pass through a YCbCr conversion, nor be refused as unknown.
    c.jpeg_color_space = properties_.ColorScheme == csYCbCr ? JCS_YCbCr
                         : properties_.ColorScheme == csRGB ? JCS_RGB
                                                            : JCS_UNKNOWN;
    // The TIFF reader takes the rows as blue, green, red.
    c.out_color_space = JCS_EXT_BGR;

    // The colour spaces have to be set between reading the header, which fills in libjpeg's own
    // guesses, and this call, which builds the conversion from them.
    if (!jpeg_->start())
        fail("JPEG error");
    const int64_t bytesPerLine = properties_.BytesPerLine;
    const int64_t space = sizeOf(unpackedSize);
    // The target must be a whole number of rows; this also keeps a zero row size out of the
    // division.
    if (bytesPerLine <= 0 || space % bytesPerLine != 0)
        throw EGraphicCompression("Fractional JPEG scanline unsupported.");
    // A decoded row wider than the caller's row would write past it.
    if (int64_t(c.output_width) * c.output_components > bytesPerLine)
        throw EGraphicCompression("Improper JPEG strip/tile size.");
    uint8_t* row = target;
    for (int64_t r = 0; r < space / bytesPerLine; ++r, row += bytesPerLine) {
        JSAMPROW rows[1] = {row};
        JDIMENSION got = 0;
        if (!jpeg_->readRows(rows, 1, &got))
            fail("JPEG error");
        if (got == 0)
            break;
    }
    // libjpeg refuses to finish an image with rows still unread, so unpackedSize has to cover the
    // whole strip.
    if (!jpeg_->finish())
        fail("JPEG error");
}

// --- ThunderScan ---

void TThunderDecoder::Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize)
{
    // Differences in two's complement order. Index 2 here and index 4 in the longer table are the
    // skip codes, so their entries are never added.
    static const int kDelta2[4] = {0, 1, 0, -1};
    static const int kDelta3[8] = {0, 1, 2, 3, 0, -3, -2, -1};
    const uint8_t* in = source;
    const uint8_t* const end = source + sizeOf(packedSize);
    const int64_t total = sizeOf(unpackedSize);
    if (width_ == 0)
        return;
    // Each row starts from a last pixel of 0 and ends after width pixels, as libtiff's decoder
    // codes it; rows are whole bytes.
    const int64_t rowBytes = (int64_t(width_) + 1) / 2;
    // Counted in bytes, while a row is counted in pixels of four bits, two to a byte.
    int64_t remaining = total;
    uint8_t* passStart = target;
    while (remaining > 0 && in < end) {
        // The last row is cut to the pixels that still fit.
        const int64_t passPixels = std::min<int64_t>(int64_t(width_), 2 * remaining);
        int64_t k = 0;
        int last = 0;
        auto put = [&](int value) {
            // The first pixel of a byte goes into the high half. The other half is preserved, so
            // after an odd width the low half of the last byte keeps its old content.
            uint8_t& b = passStart[k >> 1];
            b = (k & 1) ? uint8_t((b & 0xF0) | value) : uint8_t((b & 0x0F) | (value << 4));
            ++k;
        };
        // count deltas of bits each, first in the highest bits; the middle value means skip.
        auto deltas = [&](uint8_t code, int bits, int count, const int* table) {
            // Code 0x5B holds the two-bit fields 01, 10, 11: up one, skip, down one. From a last
            // pixel of 7 it writes 8 and 7; the skip writes nothing. The sum wraps within four
            // bits, so 0 less 1 is 15.
            const int mask = (1 << bits) - 1, skip = 1 << (bits - 1);
            for (int i = count - 1; i >= 0 && k < passPixels; --i) {
                const int d = (code >> (i * bits)) & mask;
                if (d != skip) {
                    last = (last + table[d]) & 15;
                    put(last);
                }
            }
        };
        while (k < passPixels && in < end) {
            const uint8_t code = *in++;
            // The top two bits choose the kind: repeat the last pixel, three small differences,
            // two larger ones, or a pixel value given outright. What a code holds beyond the end
            // of the row is dropped.
            switch (code >> 6) {
            case 0:
                for (int n = code & 63; n > 0 && k < passPixels; --n)
                    put(last);
                break;
            case 1:
                deltas(code, 2, 3, kDelta2);
                break;
            case 2:
                deltas(code, 3, 2, kDelta3);
                break;
            default:
                last = code & 15;
                put(last);
                break;
            }
        }
        // The pointer moves by no more than what is left and so stays within the target, while
        // remaining may drop below 0, which ends the loop.
        const int64_t step = std::min<int64_t>(rowBytes, remaining);
        passStart += step;
        remaining -= rowBytes;
    }
}
