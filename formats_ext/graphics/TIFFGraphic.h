// Baseline TIFF images (strips, the first image of the file) and the TIFF preview of DOS binary
// EPS files. ".TIF" files are read through libtiff elsewhere; this reader serves fax files and
// EPS previews through the picture registry.
#pragma once

#include "formats_ext/graphics/ExtendedGraphics.h"

#include <array>
#include <cstdint>
#include <vector>

// One 12-byte directory entry; the value field as stored, in the file's byte order.
struct TIFDEntry {
    uint16_t Tag = 0;
    uint16_t DataType = 0;
    uint32_t DataLength = 0;  // the count of values
    uint32_t Offset = 0;      // the value field read as a 32-bit offset
    uint8_t Field[4] = {};
};

class TTIFFGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "TTIFFGraphic"; }
    bool CanLoadStream(TStream& stream) override;
    // Describes image number index; the stream's position is the base of every offset.
    bool ReadImageHeader(TStream& stream, uint32_t index) override;
    void LoadFromStream(TStream& stream) override;
    // The reader does not write TIFF files.
    void SaveToStream(TStream&) override {}

protected:
    // Binary search in the sorted directory: true with the entry's position, or false with the
    // position where it would be inserted.
    bool FindTag(uint16_t tag, size_t& position) const;
    // The value of a single integer entry, the raw value field of an entry with another count,
    // or the default when the tag is absent.
    uint32_t ReadValue(uint16_t tag, uint32_t defaultValue);
    uint32_t ReadValueAndCount(uint16_t tag, uint32_t& count, uint32_t defaultValue);
    std::vector<uint32_t> ReadCardinals(uint16_t tag);
    std::vector<uint8_t> ReadBytes(uint16_t tag);
    std::vector<float> ReadFloats(uint16_t tag);
    float ReadFloat(uint16_t tag, float defaultValue);

private:
    bool readDirectory(uint32_t offset);
    // Up to count values of the entry (fewer when the stream ends first), each type-size bytes in
    // the file's order.
    std::vector<uint8_t> entryData(const TIFDEntry& entry, uint32_t maxCount);
    uint32_t valueAt(const TIFDEntry& entry, const uint8_t* data) const;
    // How the strips hold the picture: one run of strips of whole pixels, or (planar
    // configuration 2) one run per sample, each of rows of that sample alone.
    struct StripLayout {
        int planes = 1;
        size_t stripsPerPlane = 0;
        int64_t planeLine = 0;  // bytes of one row of one run
        // Subsampled YCbCr is stored in blocks of rows: data units of a block's luma samples
        // followed by its Cb and Cr, unitsPerRow units for each blockRows rows.
        int blockColumns = 1, blockRows = 1;
        int64_t unitsPerRow = 0;
        bool subsampled() const { return blockColumns * blockRows > 1; }
        // Bytes the strip data of `rows` rows of one plane takes.
        int64_t stored(int64_t rows) const
        {
            if (!subsampled())
                return rows * planeLine;
            return (rows + blockRows - 1) / blockRows * unitsPerRow * (blockColumns * blockRows + 2);
        }
    };
    // Whether the strips' data, unpacked at the coding's greatest ratio, can fill the picture:
    // checked before the picture is allocated, so a small file cannot claim a huge one.
    bool stripsHoldPicture(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& byteCounts,
                           const StripLayout& layout, bool packed);
    void readStrips(class TDecoder* decoder, const std::vector<uint32_t>& offsets,
                    const std::vector<uint32_t>& byteCounts, const StripLayout& layout, int64_t bytesPerLine);
    void undoPredictor(uint8_t* row, int64_t bytesPerLine) const;

    std::vector<TIFDEntry> IFD_;
    std::array<uint16_t, 768> colorMap_{};
    std::vector<float> yCbCrCoefficients_;
    uint32_t group3Options_ = 0;
    bool associatedAlpha_ = false;  // the first extra sample is alpha the colours are multiplied by
};

// DOS binary EPS: a 30-byte header, then the PostScript, metafile and TIFF sections; only the
// TIFF preview is read.
class TEPSGraphic : public TTIFFGraphic {
public:
    const char* ClassName() const override { return "TEPSGraphic"; }
    bool CanLoadStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
};
