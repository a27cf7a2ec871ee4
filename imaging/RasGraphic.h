// Sun raster files: 8-bit (grey or with an RGB colour map), 24-bit and 32-bit, types old,
// standard and RGB order. Byte-encoded files and 1-bit images are refused.
#pragma once

#include "platform/classlib/Graphics.h"

class TRASGraphic : public TBitmap {
public:
    const char* ClassName() const override { return "TRASGraphic"; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
};

// Registers TRASGraphic with the picture registry for "ras".
void RegisterRasUnit();
void UnregisterRasUnit();
