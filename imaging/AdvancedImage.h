// The ADA image container: one "ION*" chunk holding a header and entries (a picture under a name
// and a four-character kind, with a descriptor that fixes size, colour model, channel size and
// codec). `TMultipleImage` puts a node record before every entry; the program's files all use it.
#pragma once

#include "imaging/VegeIFF.h"
#include "platform/classlib/Graphics.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

// Colour models.
constexpr int32_t adaGrayScale = 1, adaPaletted = 2, adaRGB = 3, adaCMY = 4, adaCMYK = 5, adaYCbCr = 6, adaYUV = 7;
// Codecs.
constexpr int32_t adaStandard = 2, adaHuffman = 3, adaDelta = 4, adaJPEG = 5;

struct TIONHeader {
    int32_t Version = 1;
    uint8_t Reserved[13] = {};
};

// The 66-byte packed little-endian entry descriptor.
struct TIONDescriptor {
    std::array<uint8_t, 66> Bytes{};

    static constexpr int CodecOffset = 0, WidthOffset = 20, HeightOffset = 24, ModelOffset = 36, BitsOffset = 44,
                         FlagOffset = 57, RowLengthOffset = 62;
    int32_t Get(int offset) const
    {
        int32_t v;
        std::memcpy(&v, Bytes.data() + offset, 4);
        return v;
    }
    void Set(int offset, int32_t v) { std::memcpy(Bytes.data() + offset, &v, 4); }
    int32_t Codec() const { return Get(CodecOffset); }
    int32_t Width() const { return Get(WidthOffset); }
    int32_t Height() const { return Get(HeightOffset); }
    int32_t ColorModel() const { return Get(ModelOffset); }
    int32_t BitsPerChannel() const { return Get(BitsOffset); }
    int32_t RowLength() const { return Get(RowLengthOffset); }
    uint8_t Flag() const { return Bytes[FlagOffset]; }
    // The container's own defaults: codec 2, 300 x 300, RGB, 8 bits.
    static TIONDescriptor Default();
};

struct TNode {
    uint8_t Kind = 0;
    std::string LinkText;
    std::string EntryName;
    std::string EntryKind;
};

class TIONImage {
public:
    TIONImage();
    virtual ~TIONImage();
    TIONImage(const TIONImage&) = delete;
    TIONImage& operator=(const TIONImage&) = delete;

    TBitmap Bitmap;
    TIONHeader Header;
    TIONDescriptor Descriptor;
    uint8_t JPEGQuality = 90;
    bool JPEGProgressive = false;
    uint8_t DeltaQuantization = 0;
    uint8_t EntryFlag = 0;

    void Reset();
    void SetBitmap(const TBitmap& bitmap) { Bitmap = bitmap; }
    void AddNormalImage(const std::string& name) { AddImage(name, "NORI"); }
    void AddAlphaImage(const std::string& name);
    void SaveToStream(TStream& stream);
    bool LoadFromStream(TStream& stream);
    bool OpenFile(const std::filesystem::path& fileName);
    bool Closed() const { return closed_; }
    tChunk& Chunk() { return chunk_; }

    virtual void Rewind();
    virtual bool FindEntry(const std::string& name, const std::string& kind);
    virtual void AddImage(const std::string& name, const std::string& kind);
    virtual int CountEntries(const std::string& kind, std::string& lastName);
    virtual bool LoadImage(const std::string& name, const std::string& kind);
    virtual void AfterEntry() {}
    virtual std::string GetEntryName(int n, const std::string& kind);
    virtual bool LoadNextFrame();

protected:
    // Reads the entry at the read position (after its kind and name) into Bitmap.
    void decodeEntry(const std::string& kind);
    void skipEntry(const std::string& kind);
    void readEntryHeader(std::string& kind, std::string& name);
    // Walks the entries from the first, handing each kind and name to visit until it returns true.
    template <class Visit> void walkEntries(Visit visit);

    tChunk chunk_;
    bool closed_ = true;
    bool rewindNeeded_ = false;
    bool writingAlpha_ = false;
    int32_t savedModel_ = 0;
    bool pending_ = false;
    std::string pendingKind_, pendingName_;
};

class TMultipleImage : public TIONImage {
public:
    void WriteNode(const TNode& node);
    void ReadNode(TNode& node);

    void Rewind() override;
    void AddImage(const std::string& name, const std::string& kind) override;
    int CountEntries(const std::string& kind, std::string& lastName) override;
    bool LoadImage(const std::string& name, const std::string& kind) override;
    void AfterEntry() override;
    std::string GetEntryName(int n, const std::string& kind) override;
    bool LoadNextFrame() override;

private:
    void readNodeRecord(TNode& node);
    void dropNodeInFront();
    bool nodeWritten_ = false;
    bool nodeRead_ = false;
};

// Writes a bitmap as an ADA file's bytes the way the program saves it: a "NORI" entry "MAIN" and,
// when withAlpha is set and the bitmap has 32 bits, its alpha bytes as an "ALPI" entry "MAIN".
void WriteADAStream(TStream& stream, const TBitmap& bitmap, const std::array<uint8_t, 66>& descriptor,
                    uint8_t jpegQuality, bool jpegProgressive, bool withAlpha);
// Reads an ADA file's first picture; when its next entry is the alpha plane of the same name, the
// result has 32 bits with that alpha, otherwise 24 bits. False when the container did not open.
bool ReadADAStream(TStream& stream, TBitmap& picture);
