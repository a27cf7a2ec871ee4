/*
 * Reads and writes deflate data (RFC 1951) as a stream filter, with the CRC-32, Adler-32,
 * bit-stream and Huffman helpers that go with it. When reading, blocks of input pass through a
 * 64-bit bit buffer and two-level lookup tables into a sliding window, from which Read copies to
 * the caller. When writing, bytes gather in a buffer, processInput turns them into literals and
 * matches while counting symbols, and writeBlock derives the codes from those counts and sends the
 * bits on to the next stream. Finish has to come last, because it writes the block marked final
 * and pads the last byte.
 */
#include "imaging/Deflate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <queue>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const char* const kDataError = "Error in compressed data";
const char* const kHuffmanError = "Invalid Huffman code";

[[noreturn]] void dataError() { throw Exception(kDataError); }
[[noreturn]] void truncatedError() { throw EInOutError("Read less than expected"); }

// Reads through memcpy because p may have any alignment. Eight bytes must be readable at p;
// callers check that before they call.
inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian host (x86-64, aarch64)
}

// Callers that want three bytes mask or shift out the fourth, which may lie just past the data.
// The compressor's buffer has 16 spare bytes for this.
inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Positions that the buffer slid past become 0 (none); the others move down with it. A table of
// pairs holds positions in the first of each pair only.
void slideDown(uint16_t* table, int size, uint16_t shift, bool pairs)
{
#if defined(__SSE2__)
    // The subtraction saturates at 0, which is the "none" value, as entries hold position + 1.
    // With a shift of 32768, entry 32769 (position 32768) becomes 1 (position 0) and entry 32768
    // becomes 0. For pairs the 32-bit pattern has zeros in its upper half, so the second of each
    // pair keeps its value. The size must be a multiple of 8.
    const __m128i by = pairs ? _mm_set1_epi32(int(shift)) : _mm_set1_epi16(short(shift));
    for (int i = 0; i < size; i += 8) {
        __m128i* p = reinterpret_cast<__m128i*>(table + i);
        _mm_storeu_si128(p, _mm_subs_epu16(_mm_loadu_si128(p), by));
    }
#else
    for (int i = 0; i < size; i += pairs ? 2 : 1)
        table[i] = uint16_t(table[i] > shift ? table[i] - shift : 0);
#endif
}

// Huffman codes are sent from their top bit down, but the bit buffers here fill and empty from the
// low end. Reversed, a code can be written like a number or used as a table index: 110 with length
// 3 becomes 011.
inline uint32_t reverseBits(uint32_t code, int length)
{
    uint32_t r = 0;
    for (int i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// ---- CRC tables (slicing by 8) ----
struct CrcTables {
    // t[0] steps the register over one byte. t[s][n] is the effect of byte n followed by s zero
    // bytes, so eight bytes can be looked up separately and combined with XOR.
    uint32_t t[8][256];
    CrcTables()
    {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (int s = 1; s < 8; ++s)
            for (int n = 0; n < 256; ++n)
                t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
    }
};
const CrcTables& crcTables()
{
    // Built on the first call; the language guarantees that threads calling at the same time wait
    // for one construction.
    static const CrcTables tables;
    return tables;
}

// ---- RFC 1951 tables ----
const uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Length symbol 257 + i covers kLenBase[i] up to kLenBase[i] + 2^extra - 1. Length 20 falls to
// index 12 (base 19, 2 extra bits), with 1 as the extra value.
const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Works like the length tables: distance 100 is symbol 13, base 97, with 3 in its 5 extra bits.
// The largest distance is 24577 + 8191 = 32768, the size of the history.
const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Lengths that are rarely used come last, so a block can leave out the zeros at the end of this
// order.
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// ---- decode table entries: bits 0-7 bits to consume, 8-11 extra bits (or subtable bits),
// 12-15 kind, 16-31 value ----
enum : uint32_t { kLiteral = 0, kLength = 1, kEndOfBlock = 2, kSubtable = 3, kNoCode = 4, kBadSymbol = 5, kDistance = 6 };
// Codes up to this many bits resolve in one lookup, longer ones (up to 15 bits) through a
// subtable. Code-length codes have at most 7 bits, so their table needs no second level.
constexpr int kLitRoot = 10;
constexpr int kDistRoot = 8;
constexpr int kCodeLenRoot = 7;

// The fields must not overlap: extra has four bits, enough for the 13 extra bits of the longest
// distances and for subtable sizes. Distance base 97 with 5 extra bits gives 0x00616500 before the
// code length is added.
constexpr uint32_t makeEntry(uint32_t kind, uint32_t value, uint32_t bits, uint32_t extra)
{
    return (value << 16) | (kind << 12) | (extra << 8) | bits;
}
inline uint32_t entryBits(uint32_t e) { return e & 0xFF; }
inline uint32_t entryExtra(uint32_t e) { return (e >> 8) & 0xF; }
inline uint32_t entryKind(uint32_t e) { return (e >> 12) & 0xF; }
inline uint32_t entryValue(uint32_t e) { return e >> 16; }

enum TableKind { tkLitLen, tkDist, tkCodeLen };

// Leaves the bits field at 0 so that the table builder can OR in the code length, which differs
// between root table and subtable.
uint32_t symbolEntry(TableKind kind, int sym)
{
    switch (kind) {
    case tkLitLen:
        if (sym < 256)
            return makeEntry(kLiteral, sym, 0, 0);
        if (sym == 256)
            return makeEntry(kEndOfBlock, 0, 0, 0);
        if (sym <= 285)
            return makeEntry(kLength, kLenBase[sym - 257], 0, kLenExtra[sym - 257]);
        // Symbols 286 and 287 have codes in the fixed set but no meaning. They get an entry of
        // their own kind, so they raise an error when the data uses them, not when the table is
        // built.
        return makeEntry(kBadSymbol, 0, 0, 0);
    case tkDist:
        if (sym < 30)
            return makeEntry(kDistance, kDistBase[sym], 0, kDistExtra[sym]);
        return makeEntry(kBadSymbol, 0, 0, 0);
    case tkCodeLen:
        return makeEntry(kLiteral, sym, 0, 0);
    }
    return 0;
}

// Builds a two-level lookup table for the code given by its lengths. Over-subscribed sets raise
// "Error in compressed data"; incomplete sets are allowed (their holes decode as no symbol).
void buildDecodeTable(std::vector<uint32_t>& table, const uint8_t* lens, int n, int root, TableKind kind)
{
    // n is at most 288, which the arrays of 320 below cover, and lengths must be 0 to 15.
    int count[16] = {};
    for (int i = 0; i < n; ++i)
        count[lens[i]]++;
    count[0] = 0;
    // left is the number of codes still free at the current length; it doubles with each added
    // bit. Three codes of length 1 give 2 - 3 = -1, more than fit.
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        left <<= 1;
        left -= count[len];
        if (left < 0)
            dataError();
    }
    // A counting sort by length and, within a length, by symbol. This is the canonical order in
    // which codes are handed out.
    int offs[17] = {};
    for (int len = 1; len <= 15; ++len)
        offs[len + 1] = offs[len] + count[len];
    int sorted[320];
    for (int i = 0; i < n; ++i)
        if (lens[i])
            sorted[offs[lens[i]]++] = i;
    const int total = offs[16];

    // Unused slots claim root bits, so decodeSlow reports a missing code only once that many real
    // bits are there.
    table.assign(size_t(1) << root, makeEntry(kNoCode, 0, root, 0));
    const uint32_t rootMask = (1u << root) - 1;

    struct Long {
        int sym, len;
        uint32_t rev;
    };
    Long longs[320];
    int longCount = 0;
    uint32_t code = 0;
    int idx = 0;
    for (int len = 1; len <= 15; ++len) {
        for (int k = 0; k < count[len]; ++k, ++idx, ++code) {
            const int sym = sorted[idx];
            const uint32_t rev = reverseBits(code, len);
            if (len <= root) {
                // A code shorter than root fills each slot whose low bits equal it. With root 7,
                // length 3 and reversed code 3 these are slots 3, 11, 19 and so on, 16 in total.
                const uint32_t e = symbolEntry(kind, sym) | uint32_t(len);
                for (uint32_t i = rev; i <= rootMask; i += (1u << len))
                    table[i] = e;
            } else {
                longs[longCount++] = {sym, len, rev};
            }
        }
        // Going to the next length appends a 0 bit to the next free code.
        code <<= 1;
    }
    (void)total;
    // Long codes sharing their first root bits are consecutive in canonical order.
    for (int g = 0; g < longCount;) {
        const uint32_t prefix = longs[g].rev & rootMask;
        int e = g, maxLen = 0;
        while (e < longCount && (longs[e].rev & rootMask) == prefix) {
            maxLen = std::max(maxLen, longs[e].len);
            ++e;
        }
        // The subtable is sized for the longest code of its group. Shorter ones are repeated in
        // it, as in the root table.
        const int subBits = maxLen - root;
        // Taken before the resize, since the new subtable starts at the old end. Indexes are
        // stored, not pointers, because resizing may move the table.
        const size_t base = table.size();
        table.resize(base + (size_t(1) << subBits), makeEntry(kNoCode, 0, subBits, 0));
        table[prefix] = makeEntry(kSubtable, uint32_t(base), root, subBits);
        for (int i = g; i < e; ++i) {
            // Subtable entries count only the bits after the root bits, so a decoder has to
            // consume root bits as well. With root 10 and a group maximum of 15, a 13-bit code has
            // rel 3 and fills 4 of the 32 slots.
            const int rel = longs[i].len - root;
            const uint32_t entry = symbolEntry(kind, longs[i].sym) | uint32_t(rel);
            for (uint32_t j = longs[i].rev >> root; j < (1u << subBits); j += (1u << rel))
                table[base + j] = entry;
        }
        g = e;
    }
}

struct FixedDecodeTables {
    std::vector<uint32_t> lit, dist;
    FixedDecodeTables()
    {
        // The code spans 288 symbols although the last two are invalid in data; leaving them out
        // would shift the 9-bit codes, which follow the 8-bit ones.
        uint8_t lens[288];
        for (int i = 0; i < 288; ++i)
            lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        buildDecodeTable(lit, lens, 288, kLitRoot, tkLitLen);
        uint8_t d[32];
        std::fill(d, d + 32, 5);
        buildDecodeTable(dist, d, 32, kDistRoot, tkDist);
    }
};
const FixedDecodeTables& fixedDecodeTables()
{
    static const FixedDecodeTables t;
    return t;
}

// ---- compressor symbol tables ----
struct SymbolTables {
    uint8_t lenSym[259];     // length -> index 0..28 of its length symbol
    // Beyond distance 256 a symbol has at least 7 extra bits, so its range starts and ends on a
    // multiple of 128 and one entry per 128 distances is enough.
    uint8_t distSym[512];    // (dist-1) < 256: [dist-1]; else 256 + ((dist-1) >> 7)
    THuffmanCode fixedLit[288];
    THuffmanCode fixedDist[32];
    SymbolTables()
    {
        for (int s = 0; s < 28; ++s)
            for (int l = kLenBase[s]; l < kLenBase[s] + (1 << kLenExtra[s]) && l <= 258; ++l)
                lenSym[l] = uint8_t(s);
        // The range of symbol index 27, 227 to 258, has just claimed 258 as well. This gives it
        // back to index 28, which needs no extra bits.
        lenSym[258] = 28;
        for (int s = 0; s < 30; ++s) {
            const int first = kDistBase[s] - 1;
            const int last = first + (1 << kDistExtra[s]) - 1;
            for (int d = first; d <= last; ++d) {
                if (d < 256)
                    distSym[d] = uint8_t(s);
                else
                    distSym[256 + (d >> 7)] = uint8_t(s);
            }
        }
        for (int i = 0; i < 288; ++i)
            fixedLit[i].Length = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        BuildCanonicalCodes(fixedLit, 288, 15);
        BuildFixedCodes(fixedDist, 32, 5);
    }
    // dist must be 1 to 32768. For 1000, (1000 - 1) >> 7 is 7, so entry 263 gives symbol 19, whose
    // range is 769 to 1024.
    int distSymbol(int dist) const { return dist <= 256 ? distSym[dist - 1] : distSym[256 + ((dist - 1) >> 7)]; }
};
const SymbolTables& symbolTables()
{
    static const SymbolTables t;
    return t;
}


constexpr size_t kHistory = 32768;
constexpr size_t kWindowCap = 3 * kHistory;  // 32 KB history + 64 KB to deliver
constexpr size_t kInputSize = 16384;
// The compressor's buffer: 32 KB of history behind the bytes still to be processed. Positions in it
// fit in 16 bits, which keeps the match index small enough to stay in the processor's cache.
constexpr int32_t kDataCap = 65536;
// Buckets of the 3-byte string index (a power of two)
constexpr int kHash3Bits = 17;
constexpr int kHash3Size = 1 << kHash3Bits;
constexpr size_t kOutCap = 65536;

}  // namespace

// ==== CRC-32 ===============================================================================

uint32_t CRC32Update(uint32_t reg, const void* data, size_t count)
{
    // Works on the bare register: any inversion at the start or end is up to the caller, and a
    // buffer can be fed in pieces of any size with the same result.
    const CrcTables& T = crcTables();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (count >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        // The register affects only the next four bytes. The first byte goes through t[7] because
        // seven more follow it in this step, the last through t[0].
        lo ^= reg;
        reg = T.t[7][lo & 0xFF] ^ T.t[6][(lo >> 8) & 0xFF] ^ T.t[5][(lo >> 16) & 0xFF] ^ T.t[4][lo >> 24] ^
              T.t[3][hi & 0xFF] ^ T.t[2][(hi >> 8) & 0xFF] ^ T.t[1][(hi >> 16) & 0xFF] ^ T.t[0][hi >> 24];
        p += 8;
        count -= 8;
    }
    while (count--)
        reg = T.t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}

int64_t TCRC32Stream::Read(void* buffer, int64_t count)
{
    // The checksum covers the bytes that really arrived, and takes them in before checkRead looks
    // at a shortfall.
    const int64_t got = next_.Read(buffer, count);
    if (got > 0)
        reg_ = CRC32Update(reg_, buffer, size_t(got));
    return checkRead(got, count);
}

int64_t TCRC32Stream::Write(const void* buffer, int64_t count)
{
    // Counts only what the next stream accepted, so the checksum matches what went out after a
    // partial write.
    const int64_t done = next_.Write(buffer, count);
    if (done > 0)
        reg_ = CRC32Update(reg_, buffer, size_t(done));
    return done;
}

// ==== Bit streams ==========================================================================

void TBitStream::WriteBits(uint32_t value, int count)
{
    // The lowest bit goes first and a byte is passed on once it has eight bits. Writing 1 in 3
    // bits and then 2 in 5 bits gives 0x11. The bit buffer is shared with reading, so pending bits
    // must be flushed before a read.
    for (int i = 0; i < count; ++i) {
        bitBuffer_ |= uint8_t(((value >> i) & 1) << writeCount_);
        if (++writeCount_ == 8) {
            WriteBuffer(&bitBuffer_, 1);
            bitBuffer_ = 0;
            writeCount_ = 0;
        }
    }
}

// Returns the number of bits obtained, which is less than count when the source ends; the missing
// bits are 0. buffer must hold count / 8 bytes, rounded up.
int TBitStream::ReadBits(uint8_t* buffer, int count)
{
    std::memset(buffer, 0, size_t((count + 7) / 8));
    for (int i = 0; i < count; ++i) {
        // A byte is fetched only when one of its bits is needed, so the source is not read ahead.
        if (readPos_ == 8) {
            uint8_t b;
            if (next_.Read(&b, 1) != 1)
                return i;
            bitBuffer_ = b;
            readPos_ = 0;
        }
        buffer[i / 8] |= uint8_t(((bitBuffer_ >> readPos_++) & 1) << (i % 8));
    }
    return count;
}

int TBitStream::ReadBit()
{
    uint8_t b = 0;
    if (ReadBits(&b, 1) != 1)
        truncatedError();
    return b;
}

void TBitStream::Flush()
{
    // An unfinished byte is padded with zero bits on top.
    if (writeCount_ > 0) {
        WriteBuffer(&bitBuffer_, 1);
        bitBuffer_ = 0;
        writeCount_ = 0;
    }
    // 8 means no unread bits: the rest of a partly read byte is dropped and the next read starts
    // on a byte boundary.
    readPos_ = 8;
}

// ==== Huffman codes ========================================================================

int THuffmanBitStream::DecodeSymbol(const THuffmanTree& tree)
{
    // The children of node n are at 2n and 2n + 1. A value above 0 is another node, a negative one
    // a leaf holding -1 - symbol, so symbol 5 is stored as -6.
    if (tree.Child.empty())
        throw Exception(kHuffmanError);
    int32_t node = 0;
    for (;;) {
        const int32_t c = tree.Child[size_t(node) * 2 + ReadBit()];
        // Tested before the leaf check because the mark for a missing child is negative too and
        // would come out as a symbol.
        if (c == THuffmanTree::kNoSymbol)
            throw Exception(kHuffmanError);
        if (c < 0)
            return -1 - c;
        node = c;
    }
}

// Fills in Code from Length. Lengths 2, 1, 3, 3 give 10, 0, 110 and 111, stored reversed as 01, 0,
// 011 and 111. Length 0 means no code. Sets with too many codes raise an error; incomplete ones
// pass, which a set with a single symbol needs. Codes are kept in 16 bits, so maxLength must not
// exceed 16.
void BuildCanonicalCodes(THuffmanCode* table, int count, int maxLength)
{
    int blCount[33] = {};
    for (int i = 0; i < count; ++i) {
        if (table[i].Length > maxLength)
            dataError();
        blCount[table[i].Length]++;
    }
    blCount[0] = 0;
    int left = 1;
    for (int len = 1; len <= maxLength; ++len) {
        left <<= 1;
        left -= blCount[len];
        if (left < 0)
            dataError();
    }
    uint32_t next[33] = {};
    uint32_t code = 0;
    for (int bits = 1; bits <= maxLength; ++bits) {
        // The first code of a length follows the last one of the length before, with a 0 bit
        // appended.
        code = (code + blCount[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int i = 0; i < count; ++i) {
        const int len = table[i].Length;
        table[i].Code = len ? uint16_t(reverseBits(next[len]++, len)) : 0;
    }
}

void BuildFixedCodes(THuffmanCode* table, int count, int bits)
{
    for (int i = 0; i < count; ++i) {
        table[i].Length = uint8_t(bits);
        // With equal lengths the canonical code of a symbol is its own number.
        table[i].Code = uint16_t(reverseBits(uint32_t(i), bits));
    }
}

void BuildHuffmanLengths(THuffmanCode* table, const uint32_t* frequencies, int count, int maxLength)
{
    // Works in three steps: merge groups to find each symbol's depth, shorten depths above
    // maxLength, then hand the lengths to the symbols, shallowest first. The 64-bit copies keep
    // the sums of weights from overflowing.
    std::vector<uint64_t> f(frequencies, frequencies + count);
    std::vector<int> others(size_t(count), -1), depth(size_t(count), 0);
    int used = 0, lone = -1;
    for (int i = 0; i < count; ++i) {
        table[i] = THuffmanCode{};
        if (f[size_t(i)]) {
            ++used;
            lone = i;
        }
    }
    if (used == 0)
        return;
    // A lone symbol would end up at depth 0, a code without bits. It gets one bit instead, which
    // leaves the code incomplete.
    if (used == 1) {
        table[lone].Length = 1;
        BuildCanonicalCodes(table, count, maxLength);
        return;
    }
    // Merge the two lightest groups until one is left; among equal weights the later symbol
    // counts as the lighter one. A group is named by its first member.
    using Item = std::pair<uint64_t, int>;  // weight, -symbol
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (int i = 0; i < count; ++i)
        if (f[size_t(i)])
            heap.push({f[size_t(i)], -i});
    while (heap.size() > 1) {
        const Item a = heap.top();
        heap.pop();
        const Item b = heap.top();
        heap.pop();
        int v1 = -a.second, v2 = -b.second;
        // The merged group keeps the name of its lighter half, whose chain in others then runs
        // through the members of both halves. Each member moves one level down. Weights 1, 1, 2
        // first join symbols 1 and 0, then put symbol 2 beside them: depths 2, 2, 1.
        heap.push({a.first + b.first, a.second});
        depth[size_t(v1)]++;
        while (others[size_t(v1)] >= 0) {
            v1 = others[size_t(v1)];
            depth[size_t(v1)]++;
        }
        others[size_t(v1)] = v2;
        depth[size_t(v2)]++;
        while (others[size_t(v2)] >= 0) {
            v2 = others[size_t(v2)];
            depth[size_t(v2)]++;
        }
    }
    std::vector<int> bits(size_t(count) + 2, 0);
    int maxDepth = 0;
    for (int i = 0; i < count; ++i)
        if (frequencies[i]) {
            bits[size_t(depth[size_t(i)])]++;
            maxDepth = std::max(maxDepth, depth[size_t(i)]);
        }
    // Length limiting as in ITU-T T.81 Annex K.3.
    for (int i = maxDepth; i > maxLength; --i) {
        // Removes two codes of length i. Their parent becomes a code of length i - 1 for one of
        // them, and a shorter code at length j splits into two of length j + 1, for its old owner
        // and the other. The number of codes and the code space stay the same: with limit 3,
        // lengths 1, 2, 3, 4, 4 become 1, 3, 3, 3, 3.
        while (bits[size_t(i)] > 0) {
            int j = i - 2;
            while (j > 0 && bits[size_t(j)] == 0)
                --j;
            bits[size_t(i)] -= 2;
            bits[size_t(i) - 1]++;
            bits[size_t(j) + 1] += 2;
            bits[size_t(j)]--;
        }
    }
    std::vector<int> order;
    order.reserve(size_t(used));
    for (int i = 0; i < count; ++i)
        if (frequencies[i])
            order.push_back(i);
    // The sort is stable, so symbols of equal depth stay in symbol order and the same frequencies
    // give the same table. Without shortening, each symbol gets its own depth back.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return depth[size_t(a)] < depth[size_t(b)]; });
    size_t k = 0;
    for (int len = 1; len <= maxLength; ++len)
        for (int n = 0; n < bits[size_t(len)] && k < order.size(); ++n)
            table[order[k++]].Length = uint8_t(len);
    BuildCanonicalCodes(table, count, maxLength);
}

THuffmanTree BuildDecodeTree(const THuffmanCode* table, int count)
{
    THuffmanTree tree;
    // Node 0, the root, starts with both children missing, so codes that no symbol owns stay
    // recognisable.
    tree.Child.assign(2, THuffmanTree::kNoSymbol);
    for (int sym = 0; sym < count; ++sym) {
        const int len = table[sym].Length;
        if (!len)
            continue;
        int32_t node = 0;
        for (int k = 0; k < len; ++k) {
            // Codes are stored reversed, so bit k is the one that arrives k-th.
            const size_t slot = size_t(node) * 2 + ((table[sym].Code >> k) & 1);
            if (k == len - 1) {
                tree.Child[slot] = -1 - sym;
            } else {
                if (tree.Child[slot] < 0) {  // missing (or a clashing leaf, which we overwrite)
                    // Nodes are pairs, so half the array size is the index of the pair about to be
                    // added.
                    tree.Child[slot] = int32_t(tree.Child.size() / 2);
                    tree.Child.push_back(THuffmanTree::kNoSymbol);
                    tree.Child.push_back(THuffmanTree::kNoSymbol);
                }
                node = tree.Child[slot];
            }
        }
    }
    return tree;
}

// ==== Adler-32 =============================================================================

void Adler32Update(TAdler32& state, const void* buffer, size_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    // S1 sums the bytes and S2 sums the values of S1. From 1 and 0, bytes 97 and 98 give S1 = 196
    // and S2 = 98 + 196 = 294. Both must be below 65521 on entry, or the limit on the block size
    // does not hold.
    uint32_t s1 = state.S1, s2 = state.S2;
    while (count > 0) {
        size_t n = std::min<size_t>(count, 5552);  // largest block whose sums fit 32 bits
        count -= n;
        while (n >= 8) {
            s1 += p[0]; s2 += s1; s1 += p[1]; s2 += s1; s1 += p[2]; s2 += s1; s1 += p[3]; s2 += s1;
            s1 += p[4]; s2 += s1; s1 += p[5]; s2 += s1; s1 += p[6]; s2 += s1; s1 += p[7]; s2 += s1;
            p += 8;
            n -= 8;
        }
        while (n--) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= 65521;
        s2 %= 65521;
    }
    state.S1 = s1;
    state.S2 = s2;
}

void Adler32Byte(TAdler32& state, uint8_t value)
{
    state.S1 += value;
    // One subtraction is enough: S1 grows by at most 255 and S2 by less than 65521, so neither
    // reaches twice the modulus.
    if (state.S1 >= 65521)
        state.S1 -= 65521;
    state.S2 += state.S1;
    if (state.S2 >= 65521)
        state.S2 -= 65521;
}

// ==== TDeflateStream =======================================================================

TDeflateStream::TDeflateStream(TStream& stream, int mode) : TFilterStream(stream)
{
    // Mode 0 decompresses and 1 compresses. With -1 the stream decides: bytes after its current
    // position mean reading, none means writing.
    if (mode == -1) {
        const int64_t pos = stream.Position();
        mode = stream.Size() > pos ? 0 : 1;
    }
    if (mode != 0 && mode != 1)
        throw Exception("Internal error: invalid deflate stream mode");
    compress_ = mode == 1;
    if (compress_) {
        // The spare bytes take the loads that reach past the last data byte.
        data_ = std::make_unique_for_overwrite<uint8_t[]>(size_t(kDataCap) + 16);
        // The position tables must start zeroed, since 0 stands for no position.
        prev_.reset(static_cast<uint16_t*>(std::calloc(65536, sizeof(uint16_t))));
        head3_.reset(static_cast<uint16_t*>(std::calloc(kHash3Size, sizeof(uint16_t))));
        for (auto* table : {&keys_, &links_})
            table->reset(static_cast<uint16_t*>(std::calloc(2 * 65536, sizeof(uint16_t))));
        // calloc reports failure with a null pointer, not an exception.
        if (!keys_ || !prev_ || !head3_ || !links_)
            throw EOutOfMemory("Out of memory");
        // A symbol counts as at least one entry and a block is closed once it has more than 65526,
        // so this capacity lasts without a reallocation.
        symbols_.reserve(65540);
        outBuf_ = std::make_unique_for_overwrite<uint8_t[]>(kOutCap + 64);
    } else {
        in_ = std::make_unique_for_overwrite<uint8_t[]>(kInputSize);
        window_ = std::make_unique_for_overwrite<uint8_t[]>(kWindowCap + 16);
    }
}

// The tables come from calloc, so they have to go back through free.
void TDeflateStream::FreeDeleter::operator()(void* p) const { std::free(p); }

TDeflateStream::~TDeflateStream()
{
    if (compress_ && !finished_) {
        try {
            Finish();
        } catch (...) {
            // a destructor must not throw; writers call Finish themselves to see the error
        }
    }
}

int64_t TDeflateStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // Asking for the current position is the one request that works; it gives the count of
    // uncompressed bytes.
    if (origin == soCurrent && offset == 0)
        return position_;
    throw EStreamError("Deflate streams cannot seek");
}

int64_t TDeflateStream::Size()
{
    if (compress_ || Finished())
        return position_;
    // The decompressed length is not known before the end, so the largest value stands in for it.
    return INT64_MAX;
}

// ---- decompression ----

bool TDeflateStream::fillInput()
{
    // Once the source has ended it is not asked again. The buffer must be used up before a refill,
    // as the new block overwrites it from the start.
    if (sourceEnded_)
        return false;
    int64_t n;
    {
        TNoDataExceptGuard lenient(next_, false);  // the inflater reads ahead in blocks
        n = next_.Read(in_.get(), int64_t(kInputSize));
    }
    if (n <= 0) {
        sourceEnded_ = true;
        return false;
    }
    inPos_ = 0;
    inEnd_ = size_t(n);
    return true;
}

uint8_t TDeflateStream::nextInputByte()
{
    if (inPos_ == inEnd_ && !fillInput())
        truncatedError();
    return in_[inPos_++];
}

void TDeflateStream::needBits(int n)
{
    while (bitCount_ < n) {
        bitBuf_ |= uint64_t(nextInputByte()) << bitCount_;
        bitCount_ += 8;
    }
}

uint32_t TDeflateStream::takeBits(int n)
{
    // n may be 0, for symbols without extra bits; the result is then 0 and no input is read.
    needBits(n);
    const uint32_t v = uint32_t(bitBuf_ & ((uint64_t(1) << n) - 1));
    bitBuf_ >>= n;
    bitCount_ -= n;
    return v;
}

// Decodes one symbol taking input a byte at a time, so that no byte past the end of the
// deflate data is ever requested from the source.
uint32_t TDeflateStream::decodeSlow(const uint32_t* table, int rootBits)
{
    const uint32_t rootMask = (1u << rootBits) - 1;
    for (;;) {
        // With too few bits the index has zeros in place of the missing ones and may hit a wrong
        // entry. An entry counts only if its length is covered by real bits, because then the
        // missing ones did not matter.
        const uint32_t e = table[bitBuf_ & rootMask];
        if (entryKind(e) == kSubtable) {
            // The link itself depends on all root bits, so it must not be followed before they
            // have arrived.
            if (bitCount_ >= rootBits) {
                const uint32_t sub = table[entryValue(e) + ((bitBuf_ >> rootBits) & ((1u << entryExtra(e)) - 1))];
                const int total = rootBits + int(entryBits(sub));
                if (total <= bitCount_) {
                    bitBuf_ >>= total;
                    bitCount_ -= total;
                    return sub;
                }
            }
        } else if (int(entryBits(e)) <= bitCount_) {
            bitBuf_ >>= entryBits(e);
            bitCount_ -= int(entryBits(e));
            return e;
        }
        bitBuf_ |= uint64_t(nextInputByte()) << bitCount_;
        bitCount_ += 8;
    }
}

void TDeflateStream::readBlockHeader()
{
    lastBlock_ = takeBits(1) != 0;
    const uint32_t type = takeBits(2);
    switch (type) {
    case 0: {
        // Less than a whole byte is buffered at this point, because bytes are taken one at a time,
        // so only padding is dropped.
        bitBuf_ = 0;  // the rest of the current byte
        bitCount_ = 0;
        uint8_t h[4];
        for (uint8_t& b : h)
            b = nextInputByte();
        const uint32_t len = h[0] | (h[1] << 8);
        const uint32_t nlen = h[2] | (h[3] << 8);
        // The second number is the complement of the first: a length of 5 arrives as 05 00 FA FF.
        // A mismatch shows damaged data before anything is copied.
        if ((len ^ 0xFFFFu) != nlen)
            dataError();
        // A length of 0 is valid; copyStored then goes straight on to the next header.
        storedLeft_ = len;
        state_ = sStored;
        break;
    }
    case 1: {
        const FixedDecodeTables& f = fixedDecodeTables();
        lenTable_ = f.lit;
        distTable_ = f.dist;
        state_ = sHuffman;
        break;
    }
    case 2:
        readDynamicTables();
        state_ = sHuffman;
        break;
    default:
        dataError();
    }
}

void TDeflateStream::readDynamicTables()
{
    const int hlit = int(takeBits(5)) + 257;
    const int hdist = int(takeBits(5)) + 1;
    const int hclen = int(takeBits(4)) + 4;
    uint8_t clLens[19] = {};
    for (int i = 0; i < hclen; ++i)
        clLens[kCodeLengthOrder[i]] = uint8_t(takeBits(3));
    std::vector<uint32_t> clTable;
    buildDecodeTable(clTable, clLens, 19, kCodeLenRoot, tkCodeLen);

    // The counts can reach 288 and 32. Both sets of lengths form one sequence, so a repeat may
    // start among the literal lengths and end among the distance lengths.
    uint8_t lens[288 + 32] = {};
    const int total = hlit + hdist;
    int i = 0;
    uint8_t previous = 0;  // a leading repeat code repeats a length of 0
    while (i < total) {
        const uint32_t e = decodeSlow(clTable.data(), kCodeLenRoot);
        if (entryKind(e) == kNoCode)
            throw Exception(kHuffmanError);
        const uint32_t sym = entryValue(e);
        if (sym < 16) {
            lens[i++] = uint8_t(sym);
            previous = uint8_t(sym);
            continue;
        }
        int repeat;
        uint8_t value = 0;
        // 16 repeats the last length 3 to 6 times, 17 gives 3 to 10 zeros and 18 gives 11 to 138.
        if (sym == 16) {
            repeat = 3 + int(takeBits(2));
            value = previous;
        } else if (sym == 17) {
            repeat = 3 + int(takeBits(3));
        } else if (sym == 18) {
            repeat = 11 + int(takeBits(7));
        } else {
            dataError();
        }
        // Checked before the fill, which would otherwise run past the announced lengths and
        // possibly the array.
        if (i + repeat > total)
            dataError();
        std::fill(lens + i, lens + i + repeat, value);
        i += repeat;
        // After a run of zeros the last length is 0, so a following 16 repeats zeros.
        if (sym != 16)
            previous = 0;
    }
    buildDecodeTable(lenTable_, lens, hlit, kLitRoot, tkLitLen);
    buildDecodeTable(distTable_, lens + hlit, hdist, kDistRoot, tkDist);
}

void TDeflateStream::copyStored()
{
    // The bit buffer is empty within a stored block, so bytes go directly from input to window.
    // When the window fills up, storedLeft_ keeps the place for the next call.
    while (storedLeft_ > 0 && out_ < kWindowCap) {
        if (inPos_ == inEnd_ && !fillInput())
            truncatedError();
        const size_t n = std::min({size_t(storedLeft_), kWindowCap - out_, inEnd_ - inPos_});
        std::memcpy(window_.get() + out_, in_.get() + inPos_, n);
        inPos_ += n;
        out_ += n;
        storedLeft_ -= uint32_t(n);
    }
    if (storedLeft_ == 0)
        state_ = sHeader;
}

// The hot loop: runs while at least 8 input bytes are buffered and a longest match fits the
// window; one 64-bit refill covers a length and a distance code with their extra bits.
void TDeflateStream::fastLoop()
{
    uint8_t* const w = window_.get();
    size_t out = out_;
    // A match may add 258 bytes, so the last permitted start is that far from the end.
    const size_t limit = kWindowCap - 258;
    const uint8_t* in = in_.get() + inPos_;
    const uint8_t* const inEnd = in_.get() + inEnd_;
    uint64_t bb = bitBuf_;
    int bc = bitCount_;
    const uint32_t* const lt = lenTable_.data();
    const uint32_t* const dt = distTable_.data();
    constexpr uint32_t litMask = (1u << kLitRoot) - 1;
    constexpr uint32_t distMask = (1u << kDistRoot) - 1;
    bool blockEnd = false;
    uint32_t failure = 0;

    while (out <= limit && inEnd - in >= 8) {
        // ORs in eight bytes but counts only those that fit whole. The bits above bc are then the
        // start of the next input byte, and the next refill ORs the same values over them.
        bb |= load64(in) << bc;
        in += (63 - bc) >> 3;
        // Equals adding the 8 * ((63 - bc) >> 3) new bits: from bc = 10, six bytes make 58, and 10
        // | 56 is 58 too. At least 56 bits are then there, and the longest length and distance
        // pair needs 15 + 5 + 15 + 13 = 48.
        bc |= 56;
        uint32_t e = lt[bb & litMask];
        if (entryKind(e) == kSubtable) {
            // The root bits go first, as the entries of the subtable count only the bits after
            // them.
            bb >>= kLitRoot;
            bc -= kLitRoot;
            e = lt[entryValue(e) + (bb & ((1u << entryExtra(e)) - 1))];
        }
        bb >>= entryBits(e);
        bc -= int(entryBits(e));
        const uint32_t kind = entryKind(e);
        if (kind == kLiteral) {
            w[out++] = uint8_t(entryValue(e));
            // a second literal without a refill: at least 41 bits remain
            e = lt[bb & litMask];
            // If the entry is of another kind nothing has been consumed, and the next round looks
            // it up again after a refill.
            if (entryKind(e) == kLiteral) {
                bb >>= entryBits(e);
                bc -= int(entryBits(e));
                w[out++] = uint8_t(entryValue(e));
            }
            continue;
        }
        if (kind != kLength) {
            if (kind == kEndOfBlock)
                blockEnd = true;
            else
                failure = kind;
            break;
        }
        const uint32_t lx = entryExtra(e);
        const size_t len = entryValue(e) + uint32_t(bb & ((1u << lx) - 1));
        bb >>= lx;
        bc -= int(lx);
        e = dt[bb & distMask];
        if (entryKind(e) == kSubtable) {
            bb >>= kDistRoot;
            bc -= kDistRoot;
            e = dt[entryValue(e) + (bb & ((1u << entryExtra(e)) - 1))];
        }
        bb >>= entryBits(e);
        bc -= int(entryBits(e));
        if (entryKind(e) != kDistance) {
            failure = entryKind(e);
            break;
        }
        const uint32_t dx = entryExtra(e);
        const size_t dist = entryValue(e) + uint32_t(bb & ((1u << dx) - 1));
        bb >>= dx;
        bc -= int(dx);
        // out counts from the start of the window, history included, and a slide keeps 32768
        // bytes, so a permitted distance still reaches its source.
        if (dist > out) {
            failure = kBadSymbol;  // before the start of the data
            break;
        }
        uint8_t* dst = w + out;
        const uint8_t* src = dst - dist;
        // Copying in blocks of eight needs source and target at least eight bytes apart; otherwise
        // a block would read bytes not yet written.
        if (dist >= 8) {
            for (size_t i = 0; i < len; i += 8)
                std::memcpy(dst + i, src + i, 8);  // may run up to 7 bytes over: the window has slack
        } else if (dist == 1) {
            std::memset(dst, *src, len);
        } else {
            // Going byte by byte, the copy reads what it has just written: distance 3 and length 6
            // after "abc" give "abcabc".
            for (size_t i = 0; i < len; ++i)
                dst[i] = src[i];
        }
        out += len;
    }
    // give back the whole bytes still in the bit buffer
    in -= bc >> 3;
    bc &= 7;
    // These bits belong to bytes just given back. Clearing them restores the rule for the slower
    // readers that nothing is set above bitCount_.
    bb &= (uint64_t(1) << bc) - 1;
    inPos_ = size_t(in - in_.get());
    bitBuf_ = bb;
    bitCount_ = bc;
    out_ = out;
    // Errors are raised only after the members are up to date again. A bit pattern without a code
    // and a symbol that is not allowed have different messages.
    if (failure == kNoCode)
        throw Exception(kHuffmanError);
    if (failure)
        dataError();
    if (blockEnd)
        state_ = sHeader;
}

void TDeflateStream::slowSymbol()
{
    uint8_t* const w = window_.get();
    // Does the work of fastLoop for one symbol when fewer than eight input bytes are buffered. It
    // asks for bytes singly, so the end of the data can be reached without demanding more.
    const uint32_t e = decodeSlow(lenTable_.data(), kLitRoot);
    switch (entryKind(e)) {
    case kLiteral:
        w[out_++] = uint8_t(entryValue(e));
        return;
    case kEndOfBlock:
        state_ = sHeader;
        return;
    case kNoCode:
        throw Exception(kHuffmanError);
    case kLength:
        break;
    default:
        dataError();
    }
    const size_t len = entryValue(e) + takeBits(int(entryExtra(e)));
    const uint32_t d = decodeSlow(distTable_.data(), kDistRoot);
    if (entryKind(d) == kNoCode)
        throw Exception(kHuffmanError);
    if (entryKind(d) != kDistance)
        dataError();
    const size_t dist = entryValue(d) + takeBits(int(entryExtra(d)));
    if (dist > out_)
        dataError();
    // Must run forwards byte by byte, since the source may overlap the target.
    for (size_t i = 0; i < len; ++i)
        w[out_ + i] = w[out_ + i - dist];
    out_ += len;
}

void TDeflateStream::decodeHuffman()
{
    while (state_ == sHuffman && out_ <= kWindowCap - 258) {
        // slowSymbol may trigger a refill of the input, after which the fast path takes over
        // again.
        if (inEnd_ - inPos_ >= 8)
            fastLoop();
        else
            slowSymbol();
    }
}

void TDeflateStream::decodeSome()
{
    while (state_ != sDone) {
        if (state_ == sHeader) {
            // The final flag belongs to the block just completed, so it is looked at before
            // another header is read.
            if (lastBlock_) {
                state_ = sDone;
                break;
            }
            readBlockHeader();
        } else if (state_ == sStored) {
            if (out_ >= kWindowCap)
                break;
            copyStored();
        } else {
            // Huffman blocks pause while there is still room for less than one longest match;
            // stored blocks can fill the window to the brim.
            if (out_ > kWindowCap - 258)
                break;
            decodeHuffman();
        }
    }
}

int64_t TDeflateStream::Read(void* buffer, int64_t count)
{
    if (compress_)
        throw EInOutError("Stream not open for read");
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        if (deliver_ < out_) {
            const size_t n = size_t(std::min<int64_t>(count - done, int64_t(out_ - deliver_)));
            std::memcpy(dst + done, window_.get() + deliver_, n);
            deliver_ += n;
            done += int64_t(n);
            continue;
        }
        if (state_ == sDone)
            break;
        // Reached only when everything decoded has been delivered, so just the last 32 KB, which
        // later matches may refer to, have to stay. decodeSome stops close to the end of the
        // window, so this always makes room after a pause.
        if (out_ >= 2 * kHistory) {
            std::memmove(window_.get(), window_.get() + out_ - kHistory, kHistory);
            out_ = deliver_ = kHistory;
        }
        decodeSome();
    }
    position_ += done;
    return checkRead(done, count);
}

std::vector<uint8_t> TDeflateStream::UnusedInput() const
{
    // Input is read in blocks, so bytes that follow the deflate data may already have been taken
    // from the source. They are handed over here once the end is reached; before that the result
    // is empty.
    if (compress_ || state_ != sDone)
        return {};
    return std::vector<uint8_t>(in_.get() + inPos_, in_.get() + inEnd_);
}

// ---- compression ----

void TDeflateStream::putBits(uint64_t value, int count)
{
    // value must have no bits set above count. At most 31 bits wait here, and the longest item, a
    // distance code with its extra bits, has 28, so 64 bits are enough.
    outBits_ |= value << outBitCount_;
    outBitCount_ += count;
    if (outBitCount_ >= 32) {
        const uint32_t word = uint32_t(outBits_);
        std::memcpy(outBuf_.get() + outLen_, &word, 4);
        outLen_ += 4;
        outBits_ >>= 32;
        outBitCount_ -= 32;
        // Tested after storing, so outLen_ can pass kOutCap by a few bytes; the spare room behind
        // the buffer takes them.
        if (outLen_ >= kOutCap)
            emitOutput(false);
    }
}

void TDeflateStream::alignOutput()
{
    if (outBitCount_ & 7)
        putBits(0, 8 - (outBitCount_ & 7));
    // putBits moves 32 bits at a time, so up to three whole bytes may still be waiting after the
    // padding.
    while (outBitCount_ >= 8) {
        outBuf_[outLen_++] = uint8_t(outBits_);
        outBits_ >>= 8;
        outBitCount_ -= 8;
    }
}

void TDeflateStream::emitOutput(bool force)
{
    // Forced output also moves the whole bytes out of the bit buffer. Up to seven bits stay, as a
    // byte cannot be sent in part.
    if (force) {
        while (outBitCount_ >= 8) {
            outBuf_[outLen_++] = uint8_t(outBits_);
            outBits_ >>= 8;
            outBitCount_ -= 8;
        }
    }
    if (outLen_ > 0) {
        next_.WriteBuffer(outBuf_.get(), int64_t(outLen_));
        outLen_ = 0;
    }
}

int64_t TDeflateStream::Write(const void* buffer, int64_t count)
{
    if (!compress_)
        throw EInOutError("Stream not open for write");
    if (finished_)
        throw EInOutError("Stream not open for write");
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    // A stored block holds up to 65535 bytes. Otherwise 32767 waiting bytes and 32768 of history
    // fit the buffer together.
    const int32_t maxWait = BlockKind == bkStored ? 65535 : 32767;
    while (left > 0) {
        if (end_ - pos_ >= maxWait) {
            if (BlockKind == bkStored)
                writeStoredBlocks(false, false);
            else
                processInput(false);
        }
        if (end_ == kDataCap) {
            // Slide: the 32 KB of history before the next byte to process and the bytes after it
            // stay. Processing first (which does not change what it produces) leaves room.
            if (BlockKind != bkStored)
                processInput(false);
            // With pos_ at 65300 and end_ at 65536 the shift is 32532, which leaves pos_ at 32768
            // and end_ at 33004. Stored data needs no history, so it keeps just what is waiting.
            const int32_t shift = BlockKind == bkStored ? pos_ : pos_ - 32768;
            std::memmove(data_.get(), data_.get() + shift, size_t(end_ - shift));
            pos_ -= shift;
            end_ -= shift;
            if (BlockKind != bkStored) {
                slideDown(prev_.get(), 65536, uint16_t(shift), false);
                slideDown(head3_.get(), kHash3Size, uint16_t(shift), false);
                // positions sit in the first of each pair, counts in the second
                slideDown(keys_.get(), 2 * 65536, uint16_t(shift), true);
                slideDown(links_.get(), 2 * 65536, uint16_t(shift), true);
                // This is a buffer position as well and has to move with the data.
                if (unchained_ >= 0)
                    unchained_ -= shift;
            }
        }
        // The steps above leave this above 0, so each round takes in at least one byte.
        const int32_t room = std::min(maxWait - (end_ - pos_), kDataCap - end_);
        const int32_t n = int32_t(std::min<int64_t>(left, room));
        std::memcpy(data_.get() + end_, src, size_t(n));
        end_ += n;
        src += n;
        left -= n;
    }
    position_ += count;
    return count;
}

namespace {

// Of the bytes p[0..2]; the fourth byte loaded is shifted out. The hash decides only which
// positions share a chain, never the output.
inline uint32_t hash3(const uint8_t* p) { return ((load32(p) << 8) * 2654435761u) >> (32 - kHash3Bits); }

// Candidates from other 3-byte strings (hash collisions) skipped before the search falls back to
// the plain walk; only absurd inputs get there.
constexpr int kMaxCollisions = 64;

bool gPlainSearch = false;

} // namespace

// The switch chooses between two searches that give the same output. It is a plain global shared
// by the streams, so change it only while no other thread compresses.
void DeflateUsePlainSearch(bool plain) { gPlainSearch = plain; }

// Takes the longest match it finds at each position, or a literal if none has three bytes, and
// does not look whether waiting one byte would do better. Then it records the consumed positions
// for later searches.
void TDeflateStream::processInput(bool all)
{
    const SymbolTables& T = symbolTables();
    uint8_t* const d = data_.get();
    uint16_t* const keys = keys_.get();
    uint16_t* const prev = prev_.get();
    uint16_t* const head3 = head3_.get();
    uint16_t* const links = links_.get();
    // head and count of a 2-byte key side by side, and a position's 3-byte chain link beside its
    // rank: each pair is read together, so it costs one cache miss instead of two
    auto head = [keys](uint32_t key) -> uint16_t& { return keys[2 * key]; };
    auto count = [keys](uint32_t key) -> uint16_t& { return keys[2 * key + 1]; };
    auto prev3 = [links](size_t s) -> uint16_t& { return links[2 * s]; };
    auto rank = [links](size_t s) -> uint16_t& { return links[2 * s + 1]; };
    int32_t pos = pos_;
    const int32_t end = end_;
    // Tables indexed per position use the absolute position (modulo 65536), which a slide of the
    // buffer does not change; base is the absolute position of d[0].
    const int64_t base = processed_ - pos;
    // At buffer position 65300 with base 0 the slot is 65300. After a slide by 32532 the position
    // is 32768 and base 32532, which is the same slot, so per-position tables need no moving, only
    // their values do.
    auto slot = [&](int32_t p) { return size_t(uint64_t(base + p) & 0xFFFF); };
    // The key recorded last and its count; another key is looked up in the tables.
    uint32_t runKey = 0xFFFFFFFF;
    uint16_t runCount = 0;
    // Puts position p (its three bytes are there) on the chain of its 3-byte string.
    uint32_t runHash = 0xFFFFFFFF;
    auto chain3 = [&](int32_t p) {
        const uint32_t h = hash3(d + p);
        // When the hash repeats, the last chained position is p - 1, whose entry is p.
        prev3(slot(p)) = h == runHash ? uint16_t(p) : head3[h];
        head3[h] = uint16_t(p + 1);
        runHash = h;
    };
    // The last position of the previous call still lacked its third byte. It must join its chain
    // before newer positions do, or the chain would not run from new to old.
    if (unchained_ >= 0 && pos < end) {
        chain3(unchained_);
        unchained_ = -1;
    }
    while (pos < end) {
        const int32_t waiting = end - pos;
        // A full-length match needs 258 bytes ahead. Going on with fewer would make the output
        // depend on how the caller split its writes.
        if (!all && waiting <= 257)
            break;
        const int32_t maxLen = std::min(waiting, 258);
        int32_t bestLen = 2, bestDist = 0;
        // Tries the candidate at cand; false once the best length is the most there can be.
        auto consider = [&](int32_t cand, int32_t dist) {
            // A longer match has to agree at this byte, so most poor candidates are dropped after
            // one comparison.
            if (d[cand + bestLen] != d[pos + bestLen])
                return true;
            const uint8_t* a = d + cand;
            const uint8_t* b = d + pos;
            // Both searches offer only candidates whose first two bytes match.
            int32_t len = 2;
            while (len + 8 <= maxLen) {
                const uint64_t x = load64(a + len) ^ load64(b + len);
                if (x) {
                    // The lowest set bit lies in the first byte that differs: for x = 0x10000 it
                    // is bit 16, so two more bytes agree.
                    len += __builtin_ctzll(x) >> 3;
                    goto matched;
                }
                len += 8;
            }
            while (len < maxLen && a[len] == b[len])
                ++len;
        matched:
            // On equal length the earlier candidate stays, which is the nearer one.
            if (len > bestLen) {
                bestLen = len;
                bestDist = dist;
                if (len >= maxLen)
                    return false;
            }
            return true;
        };
        if (maxLen >= 3) {
            // The candidates are the latest 64 positions of the 2-byte key within reach, newest
            // first. Only those that share the third byte can give a match of 3 or more, so they are
            // found on the chain of the 3-byte string instead; a position's rank among its key's
            // positions tells whether it is one of the latest 64.
            const uint32_t key = d[pos] | (uint32_t(d[pos + 1]) << 8);
            // The plain walk over the key's positions, newest first.
            auto plainWalk = [&] {
                // Starts afresh because the walk may take over from a search that was given up
                // half-way.
                bestLen = 2;
                bestDist = 0;
                int32_t c = head(key) - 1;
                for (int n = 0; n < 64 && c >= 0 && pos - c <= 32768; ++n, c = prev[slot(c)] - 1)
                    if (!consider(c, pos - c))
                        break;
            };
            const uint16_t newest = count(key);
            const uint32_t want = load32(d + pos) & 0xFFFFFF;
            int collisions = 0;
            if (gPlainSearch)
                plainWalk();
            else
                for (int32_t cand = head3[hash3(d + pos)] - 1; cand >= 0; cand = prev3(slot(cand)) - 1) {
                    const int32_t dist = pos - cand;
                    // Chains run from new to old, so the rest is out of reach too.
                    if (dist > 32768)
                        break;
                    if ((load32(d + cand) & 0xFFFFFF) != want) {
                        if (++collisions > kMaxCollisions) {
                            plainWalk();
                            break;
                        }
                        continue;
                    }
                    // The newest position has the rank count(key). With a count of 100, rank 37 is
                    // 63 back and still allowed, rank 36 is not. The difference is taken in 16
                    // bits, so it stays right after the counter wraps: 5 against 65500 gives 41.
                    if (uint16_t(newest - rank(slot(cand))) >= 64)
                        break;
                    if (!consider(cand, dist))
                        break;
                }
        }
        int32_t consumed;
        if (bestLen >= 3) {
            const int ls = T.lenSym[bestLen];
            const int ds = T.distSymbol(bestDist);
            // Bit 31 marks a match, bits 16 to 24 hold the length and the low 16 bits the distance
            // less 1. Length 10 at distance 300 is 0x800A012B.
            symbols_.push_back(0x80000000u | (uint32_t(bestLen) << 16) | uint32_t(bestDist - 1));
            litFreq_[257 + ls]++;
            distFreq_[ds]++;
            // Counts the symbols plus the extra values they carry, so a match adds 2 to 4. This
            // count decides where a block ends.
            entries_ += 2 + (kLenExtra[ls] ? 1 : 0) + (kDistExtra[ds] ? 1 : 0);
            consumed = bestLen;
        } else {
            symbols_.push_back(d[pos]);
            litFreq_[d[pos]]++;
            entries_ += 1;
            consumed = 1;
        }
        // record the key that ends at each consumed byte (the first byte of the data has none)
        for (int32_t i = std::max<int64_t>(pos, base == 0 ? 1 : 0); i < pos + consumed; ++i) {
            // The key belongs to position i - 1, so recording lags one byte behind and the nearest
            // candidate a search can meet is two bytes back.
            const uint32_t key = d[i - 1] | (uint32_t(d[i]) << 8);
            // A stretch of one repeated byte (flat picture areas): its key and 3-byte string stay
            // those recorded last, so only the per-position entries are written on the way and the
            // per-key ones once at its end.
            if (key == runKey && (key & 0xFF) == (key >> 8) && i + 1 < end && d[i + 1] == d[i]) {
                // Stops one byte early because the comparison looks at the byte after j.
                const int32_t stop = std::min(pos + consumed, end - 1);
                uint16_t number = runCount;
                int32_t j = i;
                for (; j < stop && d[j + 1] == d[j]; ++j) {
                    const size_t s = slot(j - 1);
                    ++number;
                    // The position before, j - 2, stored as position + 1.
                    prev[s] = uint16_t(j - 1);
                    prev3(s) = uint16_t(j - 1);
                    rank(s) = number;
                }
                head(key) = uint16_t(j - 1);
                count(key) = number;
                head3[runHash] = uint16_t(j - 1);
                runCount = number;
                // The loop's own increment then goes on at j, the first byte not handled here.
                i = j - 1;
                continue;
            }
            // Inside a run of one key (flat picture areas) the tables' last entries are known
            // already: no need to wait for the store just made to be read back.
            uint16_t latest, number;
            if (key == runKey) {
                latest = uint16_t(i - 1);
                number = uint16_t(runCount + 1);
            } else {
                latest = head(key);
                number = uint16_t(count(key) + 1);
            }
            runKey = key;
            runCount = number;
            // latest was read before head is overwritten below; it links this position to the
            // previous one with the same key.
            prev[slot(i - 1)] = latest;
            head(key) = uint16_t(i); // position + 1
            rank(slot(i - 1)) = number;
            count(key) = number;
            // The 3-byte string needs the byte after the key, which at the end of what was written
            // so far has not arrived yet.
            if (i + 1 < end)
                chain3(i - 1);
            else
                unchained_ = i - 1;
        }
        pos += consumed;
        processed_ += consumed;
        // Blocks are cut between symbols, so the count can reach 65530. The match tables are kept,
        // and matches may reach back into earlier blocks.
        if (entries_ > 65526) {
            pos_ = pos;
            writeBlock(false);
        }
    }
    pos_ = pos;
}

void TDeflateStream::writeBlock(bool last)
{
    const SymbolTables& T = symbolTables();
    // The end mark appears once per block and must be counted, or it would get no code.
    litFreq_[256]++;
    THuffmanCode lit[288], dist[32];
    if (BlockKind == bkFixed) {
        std::copy(T.fixedLit, T.fixedLit + 288, lit);
        std::copy(T.fixedDist, T.fixedDist + 32, dist);
        putBits(uint32_t(last) | (1u << 1), 3);
    } else {
        BuildHuffmanLengths(lit, litFreq_, 286, 15);
        BuildHuffmanLengths(dist, distFreq_, 30, 15);
        // Zero lengths at the end are left out, but the format asks for at least 257 and 1.
        // Without matches a single distance length of 0 is sent.
        int hlit = 257, hdist = 1;
        for (int i = 257; i < 286; ++i)
            if (lit[i].Length)
                hlit = i + 1;
        for (int i = 0; i < 30; ++i)
            if (dist[i].Length)
                hdist = i + 1;
        uint8_t lens[288 + 32];
        for (int i = 0; i < hlit; ++i)
            lens[i] = lit[i].Length;
        for (int i = 0; i < hdist; ++i)
            lens[hlit + i] = dist[i].Length;
        const int total = hlit + hdist;
        // run-length coding of the code lengths: (symbol, extra value)
        uint16_t rle[320][2];
        int rleCount = 0;
        uint32_t clFreq[19] = {};
        auto add = [&](int sym, int extra) {
            rle[rleCount][0] = uint16_t(sym);
            rle[rleCount][1] = uint16_t(extra);
            ++rleCount;
            clFreq[sym]++;
        };
        for (int i = 0; i < total;) {
            const uint8_t v = lens[i];
            int run = 1;
            while (i + run < total && lens[i + run] == v)
                ++run;
            i += run;
            if (v == 0) {
                // A run of 150 zeros becomes 138 + 12, a run of 140 becomes 138 and two single
                // zeros.
                while (run >= 11) {
                    const int r = std::min(run, 138);
                    add(18, r - 11);
                    run -= r;
                }
                if (run >= 3) {
                    add(17, run - 3);
                    run = 0;
                }
                while (run-- > 0)
                    add(0, 0);
            } else {
                // The length has to be sent once before 16 can repeat it. Nine times 8 becomes 8,
                // a repeat of 6, then 8 and 8.
                add(v, 0);
                --run;
                while (run >= 3) {
                    const int r = std::min(run, 6);
                    add(16, r - 3);
                    run -= r;
                }
                while (run-- > 0)
                    add(v, 0);
            }
        }
        THuffmanCode cl[19];
        // The limit is 7 because these lengths are sent in three bits each.
        BuildHuffmanLengths(cl, clFreq, 19, 7);
        int hclen = 4;
        for (int i = 0; i < 19; ++i)
            if (cl[kCodeLengthOrder[i]].Length)
                hclen = i + 1;
        putBits(uint32_t(last) | (2u << 1), 3);
        putBits(uint32_t(hlit - 257), 5);
        putBits(uint32_t(hdist - 1), 5);
        putBits(uint32_t(hclen - 4), 4);
        for (int i = 0; i < hclen; ++i)
            putBits(cl[kCodeLengthOrder[i]].Length, 3);
        for (int i = 0; i < rleCount; ++i) {
            const int sym = rle[i][0];
            putBits(cl[sym].Code, cl[sym].Length);
            if (sym == 16)
                putBits(rle[i][1], 2);
            else if (sym == 17)
                putBits(rle[i][1], 3);
            else if (sym == 18)
                putBits(rle[i][1], 7);
        }
    }
    for (const uint32_t s : symbols_) {
        if (!(s & 0x80000000u)) {
            putBits(lit[s].Code, lit[s].Length);
            continue;
        }
        const int len = int((s >> 16) & 0x1FF);
        const int dst = int(s & 0xFFFF) + 1;
        const int ls = T.lenSym[len];
        const THuffmanCode& lc = lit[257 + ls];
        // The code takes the low bits and so goes out first, with the extra value directly above
        // it.
        putBits(lc.Code | (uint64_t(len - kLenBase[ls]) << lc.Length), lc.Length + kLenExtra[ls]);
        const int ds = T.distSymbol(dst);
        const THuffmanCode& dc = dist[ds];
        putBits(dc.Code | (uint64_t(dst - kDistBase[ds]) << dc.Length), dc.Length + kDistExtra[ds]);
    }
    putBits(lit[256].Code, lit[256].Length);
    symbols_.clear();
    entries_ = 0;
    std::fill(std::begin(litFreq_), std::end(litFreq_), 0u);
    std::fill(std::begin(distFreq_), std::end(distFreq_), 0u);
}

void TDeflateStream::writeStoredBlocks(bool all, bool last)
{
    uint8_t* const d = data_.get();
    for (;;) {
        const int32_t waiting = end_ - pos_;
        // Without all, data waits until it fills a block of the largest size.
        if (waiting < 65535 && !(all && waiting > 0))
            break;
        const int32_t n = std::min(waiting, 65535);
        const bool final = last && n == waiting;
        putBits(uint32_t(final), 3);
        alignOutput();
        // The header and data below bypass outBuf_, so what it holds has to go out first. After
        // the alignment no bits are left over.
        emitOutput(false);
        const uint8_t h[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
        next_.WriteBuffer(h, 4);
        next_.WriteBuffer(d + pos_, n);
        pos_ += n;
        processed_ += n;
        if (final)
            return;
    }
    // With nothing waiting and no history to keep, the buffer can start again at the front.
    if (pos_ == end_)
        pos_ = end_ = 0;
    if (last) {  // nothing waits: an empty final stored block
        putBits(1, 3);
        alignOutput();
        emitOutput(false);
        const uint8_t h[4] = {0, 0, 0xFF, 0xFF};
        next_.WriteBuffer(h, 4);
    }
}

void TDeflateStream::Flush()
{
    if (!compress_ || finished_)
        return;
    if (BlockKind == bkStored) {
        writeStoredBlocks(true, false);
    } else {
        processInput(true);
        // Ends the current block so that the data so far goes out, but writes no empty block. Up
        // to seven bits may stay behind until more output or Finish.
        if (!symbols_.empty())
            writeBlock(false);
    }
    emitOutput(true);
}

void TDeflateStream::Finish()
{
    if (!compress_ || finished_)
        return;
    // Set first, so that after an error the destructor does not try again and further writes are
    // refused.
    finished_ = true;
    if (BlockKind == bkStored) {
        writeStoredBlocks(true, true);
    } else {
        processInput(true);
        // Written even without any symbols, because the data must end with a block marked final.
        writeBlock(true);
    }
    alignOutput();
    emitOutput(true);
}
