// Truevision (Targa) images: types 1 to 3 and their run-length forms 9 to 11 at 8, 15, 16, 24 and
// 32 bits, any row order and either column order; grey images of 16 bits are grey with alpha. The
// writer always writes run-length data with the top row first.
#pragma once

#include "formats_ext/graphics/ExtendedGraphics.h"

class TTargaGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "TTargaGraphic"; }
    bool CanLoadStream(TStream& stream) override;
    bool ReadImageHeader(TStream& stream, uint32_t index) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override { WriteTarga(stream, true); }
    void WriteTarga(TStream& stream, bool runLength);

private:
    void keepOrDropAlpha(TStream& stream);
};
