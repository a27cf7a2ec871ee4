// Photoshop images: the merged image that follows the layers, in bitmap, grey, duotone, indexed,
// RGB, multichannel, CMYK and L*a*b* modes at 1, 8 or 16 bits, stored raw or with PackBits.
#pragma once

#include "formats_ext/graphics/ExtendedGraphics.h"

class TPSDGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "TPSDGraphic"; }
    bool CanLoadStream(TStream& stream) override;
    // Reads the header and skips to the image data; false only for a wrong signature.
    bool ReadImageHeader(TStream& stream, uint32_t index) override;
    void LoadFromStream(TStream& stream) override;
};
