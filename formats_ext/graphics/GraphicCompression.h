// The decompressors of the extended graphics and the one compressor the Truevision writer uses.
// A reader creates the decoder its file calls for, starts it, hands it one packed block at a time
// with the size the unpacked data must fill, and finishes it (also when the load fails).
// Every decoder stays inside both sizes, whatever the data says.
#pragma once

#include "formats_ext/graphics/ExtendedGraphics.h"
#include "platform/classlib/Inflate.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

QN_DECLARE_EXCEPTION(EGraphicCompression, Exception)

class TJPEGDecompressor;

// Reverses the bit order of each byte (TIFF's fill order 2).
void ReverseBitOrder(uint8_t* data, size_t size);

class TDecoder {
public:
    virtual ~TDecoder() = default;
    // Unpacks packedSize bytes at source into unpackedSize bytes at target (pixels for Truevision).
    // Decoders that say so advance source past what they consumed.
    virtual void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) = 0;
    virtual void FinishDecoding() {}
    virtual void StartDecoding() {}
    virtual void Encode(const uint8_t* source, uint8_t* target, int64_t count, int64_t& bytesStored) { bytesStored = 0; }
};

// Truevision run-length packets; the unpacked size counts pixels. Advances source. A packet that
// runs past the pixels asked for goes on in the next call: writers that let packets cross rows
// (netpbm does) are read as they meant.
class TTargaRLEDecoder : public TDecoder {
public:
    explicit TTargaRLEDecoder(int colorDepth) : depth_(colorDepth) {}
    void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
    // Encodes one row of count pixels; target must hold twice the row's bytes.
    void Encode(const uint8_t* source, uint8_t* target, int64_t count, int64_t& bytesStored) override;
    int PixelSize() const;

private:
    int depth_;
    int64_t pending_ = 0;  // pixels of the current packet still to come
    bool pendingRun_ = false;
    uint8_t runPixel_[4] = {};
};

// PackBits (TIFF 32773, Photoshop).
class TPackbitsRLEDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
};

// ZSoft PCX.
class TPCXRLEDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
};

// SGI; a row ends at a zero count. 16-bit words are copied as stored.
class TSGIRLEDecoder : public TDecoder {
public:
    explicit TSGIRLEDecoder(int sampleSize) : sampleSize_(sampleSize) {}
    void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;

private:
    int sampleSize_;
};

// Dr. Halo: one row after its 2-byte length; advances source past the row.
class TCUTRLEDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
};

// Paintshop Pro.
class TPSPRLEDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
};

// Alias/Wavefront.
class TRLADecoder : public TDecoder {
public:
    void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
};

// ITU-T T.4 one-dimensional coding as TIFF uses it. Rows are ceil(width / 8) bytes, black = 1.
class TCCITTDecoder : public TDecoder {
public:
    TCCITTDecoder(uint32_t options, bool reversedBits, uint32_t width, bool wordAligned);

protected:
    struct Node {
        uint16_t child[2] = {0, 0};
        int32_t run = kInvalid;
    };
    static constexpr int32_t kEndOfLine = -1;
    static constexpr int32_t kBreak = -2;
    static constexpr int32_t kInvalid = -3;

    // Bits of the packed block, most significant first (after the fill-order table).
    struct Bits {
        const uint8_t* data;
        int64_t size;
        int64_t position = 0;  // in bits
        const std::array<uint8_t, 256>* order;
        bool left() const { return position < size * 8; }
        int peek() const;
    };
    int32_t readRun(Bits& bits, bool white) const;
    // Clears the output block and returns the bytes of one row (0: nothing to decode), and the
    // reader over the packed block in this decoder's fill order.
    int64_t clearRows(uint8_t* target, int64_t unpackedSize) const;
    Bits bitsOf(const uint8_t* source, int64_t packedSize) const;
    // Sets count black bits from column on in a row; white runs only move on.
    static void fillBlack(uint8_t* row, uint32_t column, uint32_t count);

    uint32_t options_;
    bool reversed_;
    uint32_t width_;
    bool wordAligned_;
    std::vector<Node> white_, black_;
};

// Group 3 with end-of-line codes (TIFF 3).
class TCCITTFax3Decoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;
    void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
};

// Modified Huffman, rows byte-aligned, word-aligned for TIFF 32771 (TIFF 2 and 32771).
class TCCITTMHDecoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;
    void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
};

// zlib's inflate over the program's one wrapper. With auto reset every Decode starts a new zlib
// stream. Advances source and target to where inflate stopped.
class TLZ77Decoder : public TDecoder {
public:
    TLZ77Decoder(int flushMode, bool autoReset) : flushMode_(flushMode), autoReset_(autoReset) {}
    void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
    void StartDecoding() override;
    void FinishDecoding() override;
    int64_t AvailableInput() const { return availableInput_; }
    int64_t AvailableOutput() const { return availableOutput_; }
    int ZLibResult() const { return result_; }

private:
    TInflater inflater_;
    int flushMode_;
    bool autoReset_;
    int result_ = 0;
    int64_t availableInput_ = 0, availableOutput_ = 0;
};

// JPEG-compressed TIFF strips through the program's one libjpeg decompressor. Rows come out
// blue, green, red.
class TTIFFJPEGDecoder : public TDecoder {
public:
    explicit TTIFFJPEGDecoder(const TImageProperties& properties);
    ~TTIFFJPEGDecoder() override;
    void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
    void StartDecoding() override;
    void FinishDecoding() override;

private:
    [[noreturn]] void fail(const char* fallback) const;
    const TImageProperties& properties_;
    std::unique_ptr<TJPEGDecompressor> jpeg_;
};

// ThunderScan 4-bit coding (TIFF 32809): 4-bit pixels, two to a byte, high nibble first.
class TThunderDecoder : public TDecoder {
public:
    explicit TThunderDecoder(uint32_t width) : width_(width) {}
    void Decode(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;

private:
    uint32_t width_;
};

// Photo-CD Huffman data: only the base image is read, so nothing decodes through it.
class TPCDDecoder : public TDecoder {
public:
    explicit TPCDDecoder(TStream& stream) : stream_(stream) {}
    void Decode(const uint8_t*&, uint8_t*&, int64_t, int64_t) override {}

private:
    [[maybe_unused]] TStream& stream_;
};
