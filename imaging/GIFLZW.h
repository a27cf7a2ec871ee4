// GIF image data: the LZW decoder and encoder with sub-block packing and interlaced row order.
// Both work on memory so that a frame is coded without a virtual call per byte.
#pragma once

#include "platform/classlib/SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The one exception class of the GIF unit.
QN_DECLARE_EXCEPTION(GIFException, EInvalidGraphic)
[[noreturn]] void RaiseGIFError(const std::string& message);

// Warnings never stop a read; an empty handler drops them.
using TGIFWarningHandler = std::function<void(const std::string& message)>;

// Byte reader over a GIF held in memory. Reads past the end return nothing, never overrun.
class TGIFReader {
public:
    TGIFReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t Position() const { return pos_; }
    void SetPosition(size_t pos) { pos_ = pos < size_ ? pos : size_; }
    size_t Size() const { return size_; }
    size_t Left() const { return size_ - pos_; }
    bool Eof() const { return pos_ >= size_; }
    // -1 at the end.
    int GetByte() { return pos_ < size_ ? data_[pos_++] : -1; }
    int PeekByte() const { return pos_ < size_ ? data_[pos_] : -1; }
    void Back(size_t n = 1) { pos_ = n <= pos_ ? pos_ - n : 0; }
    // Copies up to n bytes; returns how many.
    size_t Read(void* buffer, size_t n);
    // "Premature end of data" when fewer than n bytes are left.
    void ReadExactly(void* buffer, size_t n);
    const uint8_t* Current() const { return data_ + pos_; }
    void Skip(size_t n) { pos_ = n <= Left() ? pos_ + n : size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Decodes one frame's image data element (code-size byte, sub-blocks, terminator) into pixels,
// which the caller has allocated (width x height) and pre-filled. Rows go in the four interlace
// passes when interlaced. Truncated data keeps what was decoded and warns; a code size above 11,
// a circular table entry or a string longer than the table are refused with a GIFException.
void DecodeGIFImageData(TGIFReader& reader, uint8_t* pixels, int width, int height, bool interlaced,
                        const TGIFWarningHandler& warn);

// The encoder's dictionary: open addressing over 8192 32-bit cells, key x 4096 + code per cell
// (at most 4094 entries between clears).
class THashTable {
public:
    static constexpr int kBits = 13;
    static constexpr int kSize = 1 << kBits;
    THashTable() { Clear(); }
    void Clear();
    void Insert(uint32_t key, int code);
    // -1 when the key is absent.
    int Lookup(uint32_t key) const;

private:
    uint32_t cells_[kSize];
};

// Packs bytes into data sub-blocks of at most 255 bytes; Flush writes the pending partial block
// (never an empty one).
class TGIFWriter {
public:
    explicit TGIFWriter(std::vector<uint8_t>& target) : target_(target) {}
    ~TGIFWriter() { Flush(); }
    TGIFWriter(const TGIFWriter&) = delete;
    TGIFWriter& operator=(const TGIFWriter&) = delete;
    void WriteByte(uint8_t b)
    {
        buffer_[fill_++] = b;
        if (fill_ == 256)
            Flush();
    }
    void Flush();

private:
    std::vector<uint8_t>& target_;
    uint8_t buffer_[256];
    int fill_ = 1;
};

class TGIFEncoder {
public:
    virtual ~TGIFEncoder() = default;
    virtual void EmitCode(int code) = 0;
    virtual void StartOver() = 0;
    virtual void EncodePixels(std::vector<uint8_t>& target, const uint8_t* pixels, int width, int height,
                              bool interlaced, int colorLimit, int bitsPerPixel) = 0;
};

// Writes the image data element: the code-size byte max(bits, 2), the codes in sub-blocks, a 0.
// A pixel not below colorLimit raises "Color not in color table".
class TLZWEncoder : public TGIFEncoder {
public:
    void EmitCode(int code) override;
    void StartOver() override;
    void EncodePixels(std::vector<uint8_t>& target, const uint8_t* pixels, int width, int height,
                      bool interlaced, int colorLimit, int bitsPerPixel) override;

private:
    int initialWidth_ = 0;
    int clearCode_ = 0, endCode_ = 0, freeCode_ = 0;
    int width_ = 0, maxCode_ = 0;
    uint32_t bucket_ = 0;
    int bucketBits_ = 0;
    bool clearFlag_ = false;
    THashTable hash_;
    TGIFWriter* writer_ = nullptr;
};

// Rows of a frame in the order the data holds them (the four passes when interlaced).
std::vector<int> GIFRowOrder(int height, bool interlaced);
