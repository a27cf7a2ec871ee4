/*
 * Converts between GIF LZW image data and pixel rows in memory. Decoding pulls variable-width
 * codes out of length-prefixed sub-blocks, expands each code into a string of pixels on a stack,
 * and unloads that stack into the frame row by row. Encoding grows the longest string already in
 * its hash dictionary, emits that string's code and packs the bits into sub-blocks. Both
 * directions must change code width after the same code, because nothing in the stream marks the
 * change.
 */
#include "imaging/GIFLZW.h"

#include <algorithm>
#include <cstring>
#include <memory>

void RaiseGIFError(const std::string& message)
{
    throw GIFException(message);
}

size_t TGIFReader::Read(void* buffer, size_t n)
{
    n = std::min(n, Left());
    // memcpy wants valid pointers even for zero bytes, so an empty read must not reach it.
    if (n > 0)
        std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
}

void TGIFReader::ReadExactly(void* buffer, size_t n)
{
    // Checked before copying, so a failed read leaves both the position and the buffer untouched.
    if (Left() < n)
        RaiseGIFError("Premature end of data");
    Read(buffer, n);
}

std::vector<int> GIFRowOrder(int height, bool interlaced)
{
    std::vector<int> rows;
    if (height <= 0)
        return rows;
    rows.reserve(size_t(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    // Each row turns up in exactly one pass: height 10 gives 0 8, then 4, then 2 6, then 1 3 5 7
    // 9.
    static constexpr int start[4] = {0, 4, 2, 1};
    static constexpr int step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass])
            rows.push_back(y);
    return rows;
}

namespace {

constexpr int kTableSize = 4096;
constexpr int kStackSize = 8192;

// The bit window over the sub-blocks; codes are taken least significant bit first.
class TCodeReader {
public:
    TCodeReader(TGIFReader& reader, const TGIFWarningHandler& warn) : reader_(reader), warn_(warn) {}

    bool ZeroBlockRead() const { return zeroBlockRead_; }

    // Returns -1 once fewer than width bits can be gathered. At most 11 bits are pending when a
    // byte is added for a 12-bit code, so the window stays far below 64 bits.
    int ReadCode(int width)
    {
        // Sub-blocks may be shorter than a code, so keep refilling until the code is whole.
        while (bitCount_ < width) {
            if (blockLeft_ > 0) {
                bits_ |= uint64_t(*block_++) << bitCount_;
                bitCount_ += 8;
                --blockLeft_;
            } else if (noMoreData_ || !Refill()) {
                break;
            }
        }
        if (bitCount_ < width) {
            if (bitCount_ == 0 && !underrunReported_) {
                underrunReported_ = true;
                Warn("Decoder bit buffer under-run");
            }
            return -1;
        }
        int code = int(bits_ & ((uint64_t(1) << width) - 1));
        bits_ >>= width;
        bitCount_ -= width;
        return code;
    }

    // Skips the sub-blocks left before the terminator.
    void SkipRemainingBlocks()
    {
        // The terminator may already be consumed, by Refill or by an earlier call; reading on
        // would eat bytes of whatever follows the image data.
        if (zeroBlockRead_)
            return;
        // The reader already stands behind the current block, so dropping its unread bytes is
        // enough to reach the next length byte.
        blockLeft_ = 0;
        for (;;) {
            int len = reader_.GetByte();
            if (len <= 0)
                break;
            if (size_t(len) > reader_.Left()) {
                reader_.Skip(reader_.Left());
                break;
            }
            reader_.Skip(size_t(len));
        }
        zeroBlockRead_ = noMoreData_ = true;
    }

private:
    bool Refill()
    {
        int len = reader_.GetByte();
        if (len < 0) {
            noMoreData_ = true;
            return false;
        }
        if (len == 0) {
            zeroBlockRead_ = noMoreData_ = true;
            return false;
        }
        size_t n = size_t(len);
        // A block cut short by the end of the data is still decoded as far as it goes; noMoreData_
        // then stops the next refill.
        if (n > reader_.Left()) {
            Warn("Premature end of data");
            n = reader_.Left();
            noMoreData_ = true;
        }
        // The block is used in place, not copied, so the reader's memory must outlive the
        // decoding. The reader itself moves on to the next length byte at once.
        block_ = reader_.Current();
        blockLeft_ = int(n);
        reader_.Skip(n);
        return n > 0;
    }

    void Warn(const std::string& message)
    {
        if (warn_)
            warn_(message);
    }

    TGIFReader& reader_;
    const TGIFWarningHandler& warn_;
    const uint8_t* block_ = nullptr;
    int blockLeft_ = 0;
    uint64_t bits_ = 0;
    int bitCount_ = 0;
    bool zeroBlockRead_ = false;
    bool noMoreData_ = false;
    bool underrunReported_ = false;
};

struct TDecoderTables {
    uint16_t prefix[kTableSize];
    uint16_t suffix[kTableSize];
    uint16_t stack[kStackSize];
};

}  // namespace

void DecodeGIFImageData(TGIFReader& reader, uint8_t* pixels, int width, int height, bool interlaced,
                        const TGIFWarningHandler& warn)
{
    int codeSize = reader.GetByte();
    if (codeSize < 0)
        return;  // no data: the pre-filled frame stands
    // Codes are at most 12 bits wide, so the root alphabet must leave room for the two control codes.
    if (codeSize > 11)
        RaiseGIFError("Invalid LZW code size: " + std::to_string(codeSize) + " bits");

    TCodeReader codes(reader, warn);
    auto tables = std::make_unique<TDecoderTables>();
    uint16_t* prefix = tables->prefix;
    uint16_t* suffix = tables->suffix;
    uint16_t* stack = tables->stack;

    const int clearCode = 1 << codeSize;
    const int endCode = clearCode + 1;
    int codeWidth = codeSize + 1;
    // First code value that no longer fits codeWidth; the two are changed together.
    int limit = 2 * clearCode;
    int freeCode = clearCode + 2;
    int previous = 0, firstPixel = 0;
    int sp = 0;
    bool ended = false;

    auto resetTables = [&] {
        std::memset(prefix, 0, sizeof(tables->prefix));
        for (int i = 0; i < kTableSize; ++i)
            suffix[i] = i < clearCode ? uint16_t(i) : 0;
        codeWidth = codeSize + 1;
        limit = 2 * clearCode;
        freeCode = clearCode + 2;
    };

    // Processes one code; returns false when the data ends (negative code, end code, bad code).
    // The string of a data code is left on the stack, last pixel first.
    auto processCode = [&](int code) -> bool {
        if (code < 0)
            return false;
        if (code == clearCode) {
            resetTables();
            // Repeated clear codes are swallowed here, so the code that follows is the first data
            // code of a fresh table. It has no predecessor and therefore adds no entry.
            do
                code = codes.ReadCode(codeWidth);
            while (code == clearCode);
            if (code < 0)
                return false;
            if (code == endCode) {
                codes.SkipRemainingBlocks();
                ended = true;
                return false;
            }
            if (code > endCode) {
                // Nothing is defined right after a clear; treat the rest as lost.
                if (warn)
                    warn("Invalid GIF data");
                return false;
            }
            previous = firstPixel = code;
            stack[sp++] = uint16_t(code);
            return true;
        }
        if (code == endCode) {
            codes.SkipRemainingBlocks();
            ended = true;
            return false;
        }
        const int incoming = code;
        // The code may name the entry that is only now being made: the previous string plus its
        // own first pixel. With code size 2, the codes 4 1 6 reach this with previous 1 and
        // firstPixel 1, giving pixels 1 1 and entry 6 = (1, 1).
        if (code >= freeCode) {
            stack[sp++] = uint16_t(firstPixel);
            code = previous;
        }
        // Follows the prefix links down to a root code, which is the string's first pixel. The
        // bound of kStackSize - 1 keeps one slot for the push after the loop.
        while (code >= clearCode) {
            // A valid chain is never longer than the table; anything longer loops.
            if (sp >= kStackSize - 1 || code >= kTableSize || prefix[code] == code)
                RaiseGIFError("Circular decoder table entry");
            stack[sp++] = suffix[code];
            code = prefix[code];
        }
        stack[sp++] = uint16_t(code);
        firstPixel = code;
        // A full table stops growing but stays in use, at 12 bits, until a clear code comes.
        if (freeCode <= 4095) {
            prefix[freeCode] = uint16_t(previous);
            suffix[freeCode] = uint16_t(firstPixel);
            ++freeCode;
            // With code size 8, storing entry 511 makes freeCode 512, so the next code is read
            // with 10 bits. At limit 4096 the width stays at 12.
            if (freeCode >= limit && limit <= 4095) {
                limit *= 2;
                ++codeWidth;
            }
        }
        previous = incoming;
        return true;
    };

    const int64_t total = int64_t(width) * height;
    if (total > 0) {
        // Rows in data order; interlaced frames walk the passes.
        int pass = 0, y = 0, step = interlaced ? 8 : 1;
        static constexpr int passStart[4] = {0, 4, 2, 1};
        static constexpr int passStep[4] = {8, 8, 4, 2};
        uint8_t* row = pixels;
        int x = 0;
        bool full = false;
        bool first = true;
        while (!full) {
            if (sp == 0) {
                // The first round pretends a clear code was read, so the tables are set up even
                // for data that doesn't begin with one.
                int code = first ? clearCode : codes.ReadCode(codeWidth);
                first = false;
                if (!processCode(code))
                    break;
            }
            // Copy the string to the frame, row by row.
            while (sp > 0) {
                row[x++] = uint8_t(stack[--sp]);
                if (x == width) {
                    x = 0;
                    y += step;
                    if (interlaced) {
                        // Small frames have empty passes, hence a loop: with height 3, row 0 is
                        // followed by pass 1 starting at 4, which is skipped, then row 2, then row
                        // 1.
                        while (y >= height && pass < 3) {
                            ++pass;
                            y = passStart[pass];
                            step = passStep[pass];
                        }
                    }
                    if (y >= height) {
                        full = true;
                        // Pixels of the last string that go beyond the frame are dropped.
                        sp = 0;
                        break;
                    }
                    row = pixels + int64_t(y) * width;
                }
            }
        }
        // One more code after the frame is full: normally the end code.
        if (full && !ended) {
            sp = 0;
            processCode(codes.ReadCode(codeWidth));
            sp = 0;
        }
    }
    // Whatever codes trail the frame, the next block starts after the terminator.
    codes.SkipRemainingBlocks();
}

void THashTable::Clear()
{
    // All bits set marks an empty cell. Real cells stay below 0xFFFFF000 because EncodePixels
    // stores codes up to 4094, so the largest key is 4094 x 256 + 255 = 0xFFEFF.
    std::memset(cells_, 0xFF, sizeof(cells_));
}

// Multiplicative hashing spreads the keys of long runs (prefix x 256 + same pixel) evenly, so that
// linear probing stays short; the table is never much more than half full between clears.
static inline int HashSlot(uint32_t key)
{
    return int((key * 0x9E3779B1u) >> (32 - THashTable::kBits));
}

// Doesn't look for an equal key; EncodePixels inserts only after Lookup has failed.
void THashTable::Insert(uint32_t key, int code)
{
    int slot = HashSlot(key);
    while (cells_[slot] < 0xFFFFF000u)
        slot = (slot + 1) & (kSize - 1);
    cells_[slot] = (key << 12) | uint32_t(code);
}

int THashTable::Lookup(uint32_t key) const
{
    int slot = HashSlot(key);
    // Ends only at a match or an empty cell, so the table must never fill up.
    for (;;) {
        uint32_t cell = cells_[slot];
        if (cell >= 0xFFFFF000u)
            return -1;
        if ((cell >> 12) == key)
            return int(cell & 0xFFF);
        slot = (slot + 1) & (kSize - 1);
    }
}

void TGIFWriter::Flush()
{
    if (fill_ <= 1)
        return;
    // Byte 0 is reserved for the length, which is why fill_ starts at 1 and a full buffer of 256
    // carries 255 data bytes.
    buffer_[0] = uint8_t(fill_ - 1);
    target_.insert(target_.end(), buffer_, buffer_ + fill_);
    fill_ = 1;
}

// Works only while EncodePixels runs, since writer_ is null otherwise. Up to 7 bits wait in
// bucket_ between calls, and the end code pushes out the last partial byte.
void TLZWEncoder::EmitCode(int code)
{
    bucket_ |= uint32_t(code) << bucketBits_;
    bucketBits_ += width_;
    while (bucketBits_ > 7) {
        writer_->WriteByte(uint8_t(bucket_));
        bucket_ >>= 8;
        bucketBits_ -= 8;
    }
    if (code == endCode_ && bucketBits_ > 0) {
        writer_->WriteByte(uint8_t(bucket_));
        bucket_ = 0;
        bucketBits_ = 0;
    }
    // The clear code itself still went out at the old width; the start width applies from the next
    // code.
    if (clearFlag_) {
        width_ = initialWidth_;
        maxCode_ = (1 << width_) - 1;
        clearFlag_ = false;
    } else if (freeCode_ > maxCode_) {
        ++width_;
        maxCode_ = width_ == 12 ? 4096 : (1 << width_) - 1;
    }
}

void TLZWEncoder::StartOver()
{
    // Must be set before EmitCode, which resets the width on seeing it.
    clearFlag_ = true;
    EmitCode(clearCode_);
    hash_.Clear();
    freeCode_ = clearCode_ + 2;
}

void TLZWEncoder::EncodePixels(std::vector<uint8_t>& target, const uint8_t* pixels, int width, int height,
                               bool interlaced, int colorLimit, int bitsPerPixel)
{
    // With 1 bit, codes 2 and 3 would be the control codes and the first entry, 4, would not fit
    // the 2-bit start width.
    if (bitsPerPixel < 2)
        bitsPerPixel = 2;
    target.push_back(uint8_t(bitsPerPixel));
    initialWidth_ = bitsPerPixel + 1;
    clearCode_ = 1 << bitsPerPixel;
    endCode_ = clearCode_ + 1;
    width_ = initialWidth_;
    maxCode_ = (1 << width_) - 1;
    bucket_ = 0;
    bucketBits_ = 0;
    {
        TGIFWriter writer(target);
        writer_ = &writer;
        // Clears writer_ on an exception too, before the writer is destroyed. The writer's
        // destructor still flushes, so after a color error target keeps the partial output.
        struct Reset {
            TGIFWriter*& w;
            ~Reset() { w = nullptr; }
        } reset{writer_};
        // A frame without pixels still gets a clear and an end code: at 2 bits per pixel the
        // element is 02 01 2C 00.
        StartOver();
        const std::vector<int> rows =
            width > 0 ? GIFRowOrder(height, interlaced) : std::vector<int>();
        // The prefix carries over from row to row, as strings may span row ends.
        bool havePrefix = false;
        int prefix = 0;
        for (int y : rows) {
            const uint8_t* p = pixels + int64_t(y) * width;
            for (int x = 0; x < width; ++x) {
                int pixel = p[x];
                // colorLimit must not exceed 1 << bitsPerPixel, because pixels are emitted as root
                // codes and larger values would collide with the control codes.
                if (pixel >= colorLimit)
                    RaiseGIFError("Color not in color table");
                if (!havePrefix) {
                    prefix = pixel;
                    havePrefix = true;
                    continue;
                }
                uint32_t key = uint32_t(prefix) * 256 + uint32_t(pixel);
                int found = hash_.Lookup(key);
                if (found >= 0) {
                    prefix = found;
                    continue;
                }
                EmitCode(prefix);
                prefix = pixel;
                // Code 4094 is the last one assigned; at 4095 the dictionary is cleared instead,
                // so codes stay within 12 bits.
                if (freeCode_ > 4094)
                    StartOver();
                else
                    hash_.Insert(key, freeCode_++);
            }
        }
        if (havePrefix)
            EmitCode(prefix);
        EmitCode(endCode_);
        // The partial block must be in target before the terminator is appended; the destructor
        // then finds nothing left to write.
        writer.Flush();
    }
    target.push_back(0);
}
