// Kodak Photo-CD image packs, read at the Base resolution of 768 x 512 (512 x 768 upright).
#pragma once

#include "formats_ext/graphics/ExtendedGraphics.h"

class TPCDGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "TPCDGraphic"; }
    bool CanLoadStream(TStream& stream) override;
    // Reads the first 3 sectors; index is the resolution asked for (0 = 192 x 128, capped at 5).
    bool ReadImageHeader(TStream& stream, uint32_t index) override;
    void LoadFromStream(TStream& stream) override;
};

// Doubles a plane of width x height samples in place to 2 x width by 2 x height; rows lie stride
// bytes apart and the plane must hold 2 x height of them.
void UpsampleByTwo(int width, int height, int stride, uint8_t* plane);
