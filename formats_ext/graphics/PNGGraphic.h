// PNG images read into a class-library bitmap: chunks with their CRC-32, zlib image data, the five
// row filters and Adam7 interlacing. Saving PNG is TPNGObject's job, not this reader's.
#pragma once

#include "formats_ext/graphics/ExtendedGraphics.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TLZ77Decoder;

class TPNGGraphic : public TExtendedGraphic {
public:
    TPNGGraphic();
    ~TPNGGraphic() override;
    const char* ClassName() const override { return "TPNGGraphic"; }
    bool CanLoadStream(TStream& stream) override;
    bool ReadImageHeader(TStream& stream, uint32_t index) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream&) override {}

    // The alpha values of an indexed image's tRNS chunk (255 where none is given). With such a
    // chunk the picture is 32-bit, each pixel's alpha taken from here.
    const std::array<uint8_t, 256>& Transparency() const { return transparency_; }
    TColor BackgroundColor() const { return backgroundColor_; }

private:
    struct ChunkHeader {
        uint32_t Length = 0;
        char Type[4] = {};
    };

    void readChunkHeader();
    void readChunkData();
    void skipChunk();
    bool isChunk(const char* type) const;
    // Configures the colour manager and the bitmap for the header's colour type and depth and
    // returns the filter distance in bytes.
    int setUpColours();
    void loadImageData();
    void inflateRow(uint8_t* row, int64_t size);
    void fillBackground(int fromRow);
    void readBackground();
    void readTransparency();

    std::unique_ptr<TLZ77Decoder> decoder_;
    std::vector<uint8_t> chunkBuffer_;
    const uint8_t* currentSource_ = nullptr;
    ChunkHeader header_;
    uint32_t runningCRC_ = 0;
    int sourceBPP_ = 1;
    uint8_t colorType_ = 0;
    uint8_t bitDepth_ = 0;
    std::vector<TRGBQuad> palette_;
    bool hasPalette_ = false;
    std::vector<TRGBQuad> plte_;  // the PLTE entries as stored, for 32-bit indexed pictures
    std::array<uint8_t, 256> transparency_{};
    bool hasTransparencyTable_ = false;
    TColor backgroundColor_ = clWhite;
    TColor transparentColor_ = clNone;
    int64_t streamSize_ = 0;
    int64_t inputLeft_ = 0;  // bytes of the chunk buffer not yet inflated
};
