// TPNGObject: a PNG image held as its list of chunks, encoded and decoded with zlib, drawn
// with its transparency. The program saves every ".png" file through it.
#pragma once

#include "platform/classlib/Graphics.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

QN_DECLARE_EXCEPTION(EPngError, Exception)
QN_DECLARE_EXCEPTION(EPNGInvalidFileHeader, EPngError)
QN_DECLARE_EXCEPTION(EPngUnexpectedEnd, EPngError)
QN_DECLARE_EXCEPTION(EPNGIHDRNotFirst, EPngError)
QN_DECLARE_EXCEPTION(EPNGUnknownCriticalChunk, EPngError)
QN_DECLARE_EXCEPTION(EPngInvalidCRC, EPngError)
QN_DECLARE_EXCEPTION(EPngInvalidIHDR, EPngError)
QN_DECLARE_EXCEPTION(EPNGSizeExceeds, EPngError)
QN_DECLARE_EXCEPTION(EPNGUnknownCompression, EPngError)
QN_DECLARE_EXCEPTION(EPNGUnknownInterlace, EPngError)
QN_DECLARE_EXCEPTION(EPNGMissingMultipleIDAT, EPngError)
QN_DECLARE_EXCEPTION(EPNGZLIBError, EPngError)
QN_DECLARE_EXCEPTION(EPNGInvalidPalette, EPngError)
QN_DECLARE_EXCEPTION(EPNGNoImageData, EPngError)
QN_DECLARE_EXCEPTION(EPNGHeaderNotPresent, EPngError)
QN_DECLARE_EXCEPTION(EPNGOutMemory, EPngError)

class TPNGObject;

// A chunk: its type, its data and its owner. Types without a class of their own are kept as
// plain TChunk objects.
class TChunk {
public:
    TChunk(TPNGObject* owner, std::string name) : Owner(owner), Name(std::move(name)) {}
    virtual ~TChunk() = default;
    TPNGObject* Owner;
    std::string Name;
    std::vector<uint8_t> Data;

    // Reads size bytes of data and the CRC; EPngInvalidCRC when the CRC differs.
    virtual void LoadFromStream(TStream& stream, uint32_t size);
    // Length, type, data and CRC.
    virtual void SaveToStream(TStream& stream);
    // Copies a chunk of the same class; EPngError "The chunks must be compatible to be assigned."
    virtual void Assign(const TChunk& source);
    virtual std::unique_ptr<TChunk> Clone(TPNGObject* owner) const;

protected:
    void writeChunk(TStream& stream, const uint8_t* data, size_t size);
};

class TChunkIHDR : public TChunk {
public:
    explicit TChunkIHDR(TPNGObject* owner) : TChunk(owner, "IHDR") {}
    uint32_t Width = 0, Height = 0;
    uint8_t BitDepth = 8, ColorType = 2, CompressionMethod = 0, FilterMethod = 0, InterlaceMethod = 0;
    // The image: 1, 4 or 8 bits per pixel for colour types 0, 3 and 4 (depth 2 held at 4,
    // 16 at 8), 24 bits (blue, green, red) for 2 and 6; rows top to bottom.
    TBitmap Image;
    // Colour types 4 and 6: width x height alpha bytes, top row first.
    std::vector<uint8_t> Alpha;

    void LoadFromStream(TStream& stream, uint32_t size) override;
    void SaveToStream(TStream& stream) override;
    void Assign(const TChunk& source) override;
    std::unique_ptr<TChunk> Clone(TPNGObject* owner) const override;
    // Sizes the image and the alpha plane for the header fields.
    void PrepareImage();
};

class TChunkPLTE : public TChunk {
public:
    explicit TChunkPLTE(TPNGObject* owner) : TChunk(owner, "PLTE") {}
    void LoadFromStream(TStream& stream, uint32_t size) override;
    void SaveToStream(TStream& stream) override;
    std::unique_ptr<TChunk> Clone(TPNGObject* owner) const override;
    int Count() const;
    // EPngError "There is no such palette entry." beyond the palette.
    TRGBQuad Item(int index) const;
};

class TChunktRNS : public TChunk {
public:
    explicit TChunktRNS(TPNGObject* owner) : TChunk(owner, "tRNS") { AlphaValues.fill(255); }
    std::array<uint8_t, 256> AlphaValues;
    bool BitTransparency = false;  // one transparent colour
    void LoadFromStream(TStream& stream, uint32_t size) override;
    void SaveToStream(TStream& stream) override;
    void Assign(const TChunk& source) override;
    std::unique_ptr<TChunk> Clone(TPNGObject* owner) const override;
    // The transparent colour ($00BBGGRR) of grey and RGB images, from the chunk data.
    TColor TransparentColor() const;
    // Rebuilds the data of a palette chunk from AlphaValues (count entries).
    void SetPaletteAlpha(int count);
};

class TChunkgAMA : public TChunk {
public:
    explicit TChunkgAMA(TPNGObject* owner) : TChunk(owner, "gAMA") { Data.assign(4, 0); }
    void LoadFromStream(TStream& stream, uint32_t size) override;
    std::unique_ptr<TChunk> Clone(TPNGObject* owner) const override;
    uint32_t Gamma() const;
    void SetGamma(uint32_t value);
};

class TChunkIDAT : public TChunk {
public:
    explicit TChunkIDAT(TPNGObject* owner) : TChunk(owner, "IDAT") {}
    // Encodes the header's image as one or more IDAT chunks.
    void SaveToStream(TStream& stream) override;
    std::unique_ptr<TChunk> Clone(TPNGObject* owner) const override;
};

class TChunktIME : public TChunk {
public:
    explicit TChunktIME(TPNGObject* owner) : TChunk(owner, "tIME") { Data.assign(7, 0); }
    std::unique_ptr<TChunk> Clone(TPNGObject* owner) const override;
    int Year() const { return Data.size() >= 2 ? (Data[0] << 8) | Data[1] : 0; }
    void SetTime(int year, int month, int day, int hour, int minute, int second);
};

class TChunktEXt : public TChunk {
public:
    explicit TChunktEXt(TPNGObject* owner, std::string name = "tEXt") : TChunk(owner, std::move(name)) {}
    std::unique_ptr<TChunk> Clone(TPNGObject* owner) const override;
    std::string Keyword, Text;
    void LoadFromStream(TStream& stream, uint32_t size) override;
    void SaveToStream(TStream& stream) override;
};

class TChunkzTXt : public TChunktEXt {
public:
    explicit TChunkzTXt(TPNGObject* owner) : TChunktEXt(owner, "zTXt") {}
    std::unique_ptr<TChunk> Clone(TPNGObject* owner) const override;
    void LoadFromStream(TStream& stream, uint32_t size) override;
    void SaveToStream(TStream& stream) override;
};

class TChunkIEND : public TChunk {
public:
    explicit TChunkIEND(TPNGObject* owner) : TChunk(owner, "IEND") {}
    std::unique_ptr<TChunk> Clone(TPNGObject* owner) const override;
};

// The chunk list of one image, with the rules for adding chunks.
class TPNGList {
public:
    explicit TPNGList(TPNGObject* owner) : owner_(owner) {}
    int Count() const { return int(items_.size()); }
    TChunk* Item(int i) const { return items_[size_t(i)].get(); }
    TChunk* Find(const std::string& name) const;
    template <class T> T* ItemFromClass() const
    {
        for (const auto& c : items_)
            if (auto* p = dynamic_cast<T*>(c.get()))
                return p;
        return nullptr;
    }
    // Adds a chunk by the rules of the format (a second critical chunk, or any chunk while
    // the image is invalid, raises EPngError) and returns it.
    TChunk* Add(std::unique_ptr<TChunk> chunk);
    // Appends without the rules (loading and conversion build the list in file order).
    TChunk* Append(std::unique_ptr<TChunk> chunk);
    void Remove(TChunk* chunk);
    void Clear() { items_.clear(); }

private:
    TPNGObject* owner_;
    std::vector<std::unique_ptr<TChunk>> items_;
};

enum TFilter { pfNone = 1, pfSub = 2, pfUp = 4, pfAverage = 8, pfPaeth = 16 };

class TPNGObject : public TGraphic {
public:
    TPNGObject();
    ~TPNGObject() override;
    TPNGObject(const TPNGObject&) = delete;
    TPNGObject& operator=(const TPNGObject&) = delete;

    const char* ClassName() const override { return "TPNGObject"; }

    TPNGList Chunks{this};
    int Filters = pfSub;           // set of row filters to try
    int CompressionLevel = 7;      // zlib level
    int MaxIdatSize = 65535;       // largest IDAT chunk (at least 65535)
    int InterlaceMethod = 0;       // 0 none, 1 Adam7
    std::array<uint8_t, 256> GammaTable{}, InverseGamma{};

    void Assign(const TGraphic& source) override;
    void AssignTo(TBitmap& target) const override;
    void Draw(QPainter& painter, const QRect& rect) const override;
    bool Empty() const override { return Chunks.Count() == 0; }
    int Width() const override;
    int Height() const override;
    void SetWidth(int) override;
    void SetHeight(int) override;
    bool Transparent() const override;
    // The palette of a palette or grey image (its section's colour table); empty for true colour.
    std::vector<TRGBQuad> GetPalette() override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    // Colour type 0 becomes 4 and 2 becomes 6 with an opaque alpha plane; palette images get an
    // opaque tRNS chunk.
    void AddAlphaChannel();
    // The start of a row of the alpha plane, or nullptr when the colour type has none.
    uint8_t* AlphaScanline(int row);
    // The pixel pair.
    virtual TColor GetPixel(int x, int y) const;
    virtual void SetPixel(int x, int y, TColor color);

    TChunkIHDR* Header() const;
    // Gamma tables from a gAMA value (units of 1/100000); 0 leaves them as identity.
    void InitializeGamma(uint32_t gamma = 0);

private:
    void assignBitmap(const TBitmap& bitmap);
    QImage toImage() const;
};

// Unit start-up: registers TPNGObject for "png" in the picture registry.
void RegisterPNGImageUnit();
