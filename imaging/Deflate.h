// The program's own deflate engine (RFC 1951) with the two checksums PNG and MNG need:
// CRC-32 (TCRC32Stream), bit-level streams and Huffman helpers, the compressing and
// decompressing TDeflateStream, and Adler-32. The PNG/MNG loader uses it; zlib serves the
// other codecs.
#pragma once

#include "platform/filestreams/Streams.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// ---- CRC-32 (reflected, polynomial 0xEDB88320) -------------------------------------------

// Updates a CRC register (start 0xFFFFFFFF; the CRC is the register's complement).
uint32_t CRC32Update(uint32_t reg, const void* data, size_t count);
// The CRC-32 of a block.
inline uint32_t CRC32(const void* data, size_t count) { return ~CRC32Update(0xFFFFFFFFu, data, count); }

// Pass-through filter that keeps the CRC-32 of every byte read or written.
class TCRC32Stream : public TFilterStream {
public:
    explicit TCRC32Stream(TStream& stream) : TFilterStream(stream) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    void Reset() { reg_ = 0xFFFFFFFFu; }
    uint32_t CRC() const { return ~reg_; }
    void Flush() {}

private:
    uint32_t reg_ = 0xFFFFFFFFu;
};

// ---- Bit streams and Huffman codes -----------------------------------------------------

// Bit-level reading and writing, least significant bit first, through a one-byte buffer.
class TBitStream : public TFilterStream {
public:
    using TFilterStream::TFilterStream;
    // Appends count (<= 32) bits of value; every completed byte goes to the target at once.
    void WriteBits(uint32_t value, int count);
    // Reads count bits into successive bytes of at most 8 bits each; returns the bits read.
    int ReadBits(uint8_t* buffer, int count);
    // 0 or 1; EInOutError "Read less than expected" at the end of the source.
    int ReadBit();
    // Writing: writes a partial byte (high bits zero). Reading: drops the rest of the byte.
    void Flush();

protected:
    uint8_t bitBuffer_ = 0;
    int writeCount_ = 0;  // bits held for writing
    int readPos_ = 8;     // next bit of bitBuffer_ to read; 8 = empty
};

// One entry of a code table: the code stored bit-reversed (ready for LSB-first output).
struct THuffmanCode {
    uint16_t Code = 0;
    uint8_t Length = 0;
};

// Binary decode tree: node 0 is the root; a child >= 0 is a node index, -1 - symbol a leaf,
// kNoSymbol a missing branch.
struct THuffmanTree {
    static constexpr int32_t kNoSymbol = INT32_MIN;
    std::vector<int32_t> Child;  // 2 entries per node
};

class THuffmanBitStream : public TBitStream {
public:
    using TBitStream::TBitStream;
    // Walks the tree one bit at a time; "Invalid Huffman code" when it reaches no symbol.
    int DecodeSymbol(const THuffmanTree& tree);
};

// Canonical codes from the lengths in table[0..count): shorter codes first, then by symbol.
// An over-subscribed set raises "Error in compressed data".
void BuildCanonicalCodes(THuffmanCode* table, int count, int maxLength);
// All count symbols get codes of the same length (the fixed distance code: 32 x 5 bits).
void BuildFixedCodes(THuffmanCode* table, int count, int bits);
// Lengths limited to maxLength from symbol frequencies, then canonical codes.
void BuildHuffmanLengths(THuffmanCode* table, const uint32_t* frequencies, int count, int maxLength);
THuffmanTree BuildDecodeTree(const THuffmanCode* table, int count);

// ---- Adler-32 ----------------------------------------------------------------------------

struct TAdler32 {
    uint32_t S1 = 1;
    uint32_t S2 = 0;
};
inline void Adler32Init(TAdler32& state) { state = TAdler32{}; }
void Adler32Update(TAdler32& state, const void* buffer, size_t count);
void Adler32Byte(TAdler32& state, uint8_t value);
// s2 x 65536 + s1; streams store it most significant byte first.
inline uint32_t Adler32Final(const TAdler32& state) { return (state.S2 << 16) | state.S1; }

// Tests: true makes the compressor walk every 2-byte key's positions instead of going through the
// 3-byte strings (the output is the same).
void DeflateUsePlainSearch(bool plain);

// ---- The deflate stream ------------------------------------------------------------------

// A compressor over a target stream or a decompressor over a source stream. It does its own
// buffered bit I/O (64-bit bit buffers, table-driven decoding) instead of going through
// TBitStream byte by byte; the result is the same bit stream.
class TDeflateStream : public TFilterStream {
public:
    enum TBlockKind { bkDynamic = 0, bkFixed = 1, bkStored = 2 };

    // mode -1 chooses from the stream (data left to read: decompressor, else compressor),
    // 1 compressor, 0 decompressor.
    explicit TDeflateStream(TStream& stream, int mode = -1);
    ~TDeflateStream() override;
    TDeflateStream(const TDeflateStream&) = delete;
    TDeflateStream& operator=(const TDeflateStream&) = delete;

    // Decompressor: inflated bytes; fewer than asked after the last block.
    int64_t Read(void* buffer, int64_t count) override;
    // Compressor: EInOutError "Stream not open for write" on a decompressor.
    int64_t Write(const void* buffer, int64_t count) override;
    // Only the position (bytes delivered or taken) can be asked.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t) override {}

    // Compressor: emits everything written so far as complete blocks (the last partial bits stay
    // until Finish). Decompressor: nothing.
    void Flush();
    // Compressor: the last block and the partial bit byte. Called by the destructor when not
    // called before (the destructor swallows write errors, so writers call it themselves).
    void Finish();

    bool Compressing() const { return compress_; }
    // Block kind of the compressor; set before the first Write.
    TBlockKind BlockKind = bkDynamic;

    // Decompressor: true once the last block has been read and everything delivered.
    bool Finished() const { return state_ == sDone && deliver_ == out_; }
    // Decompressor after the last block: the source bytes read ahead but not used, so that a
    // caller can go on with what follows the deflate data.
    std::vector<uint8_t> UnusedInput() const;

private:
    struct Tables;
    // decompression
    void decodeSome();
    void readBlockHeader();
    void readDynamicTables();
    void decodeHuffman();
    void copyStored();
    bool fillInput();
    uint8_t nextInputByte();
    void needBits(int n);
    uint32_t takeBits(int n);
    uint32_t decodeSlow(const uint32_t* table, int rootBits);
    void fastLoop();
    void slowSymbol();
    // compression
    void processInput(bool all);
    void writeBlock(bool last);
    void writeStoredBlocks(bool all, bool last);
    void putBits(uint64_t value, int count);
    void alignOutput();
    void emitOutput(bool force);

    bool compress_ = false;
    bool finished_ = false;
    int64_t position_ = 0;

    // decompressor
    enum { sHeader, sStored, sHuffman, sDone } state_ = sHeader;
    bool lastBlock_ = false;
    uint32_t storedLeft_ = 0;
    std::unique_ptr<uint8_t[]> in_;  // not cleared: only bytes read into it are used
    size_t inPos_ = 0, inEnd_ = 0;
    bool sourceEnded_ = false;
    uint64_t bitBuf_ = 0;
    int bitCount_ = 0;
    std::unique_ptr<uint8_t[]> window_;  // not cleared: matches only reach bytes written
    size_t out_ = 0, deliver_ = 0;
    std::vector<uint32_t> lenTable_, distTable_;

    // compressor
    std::unique_ptr<uint8_t[]> data_;
    int32_t pos_ = 0, end_ = 0;
    int64_t processed_ = 0;
    struct FreeDeleter {
        void operator()(void* p) const;
    };
    // Match index: per 2-byte key its latest buffer position + 1 (0 = none) and the count of its
    // positions (keys_, in pairs); per position the one before it with the same key (prev_); the
    // latest position of each 3-byte string (by hash, head3_); per position the one before it on
    // its 3-byte chain and its number in its key's count (links_, in pairs). Zeroed pages from
    // calloc cost nothing until touched.
    std::unique_ptr<uint16_t[], FreeDeleter> keys_, prev_, head3_, links_;
    // The position recorded last whose third byte had not arrived (-1: none).
    int32_t unchained_ = -1;
    std::vector<uint32_t> symbols_;
    int32_t entries_ = 0;
    uint32_t litFreq_[288] = {};
    uint32_t distFreq_[32] = {};
    std::unique_ptr<uint8_t[]> outBuf_;
    size_t outLen_ = 0;
    uint64_t outBits_ = 0;
    int outBitCount_ = 0;
};
