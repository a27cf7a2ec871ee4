// Formats with planar or raw rows: SGI images (1 to 4 channels of 8 or 16 bits, plain or
// run-length), Alias/Wavefront run-length images and Autodesk Animator cels and pictures.
#pragma once

#include "formats_ext/graphics/ExtendedGraphics.h"

class TSGIGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "TSGIGraphic"; }
    bool CanLoadStream(TStream& stream) override;
    bool ReadImageHeader(TStream& stream, uint32_t index) override;
    void LoadFromStream(TStream& stream) override;
};

class TRLAGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "TRLAGraphic"; }
    bool CanLoadStream(TStream& stream) override;
    // False for "xyz" images, whose colours this reader does not convert.
    bool ReadImageHeader(TStream& stream, uint32_t index) override;
    void LoadFromStream(TStream& stream) override;
};

class TAutodeskGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "TAutodeskGraphic"; }
    bool CanLoadStream(TStream& stream) override;
    bool ReadImageHeader(TStream& stream, uint32_t index) override;
    void LoadFromStream(TStream& stream) override;
};
