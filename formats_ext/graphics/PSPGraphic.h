// Paintshop Pro images (major version 3 and above): the first raster layer, at 1, 4 or 8 bits
// indexed or grey, or 24-bit colour with its transparency, stored raw, run-length or deflated.
#pragma once

#include "formats_ext/graphics/ExtendedGraphics.h"

class TPSPGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "TPSPGraphic"; }
    bool CanLoadStream(TStream& stream) override;
    // Reads the file header and the general image attributes and goes to the end of their block;
    // false for a wrong signature or a major version below 3.
    bool ReadImageHeader(TStream& stream, uint32_t index) override;
    void LoadFromStream(TStream& stream) override;

private:
    struct BlockHeader {
        uint16_t id = 0;
        int64_t end = 0;  // the position after the block
    };
    // Reads a block header; false at the end of the stream or when it does not begin with "~".
    bool readBlockHeader(TStream& stream, BlockHeader& header) const;
    // Loads the layer whose block header was just read; false when it is not a raster layer.
    bool loadLayer(TStream& stream);

    uint16_t major_ = 0;
    uint16_t compression_ = 0;
    std::vector<TRGBQuad> palette_;
};
