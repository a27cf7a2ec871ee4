// The PNG and MNG loader of the linear-bitmap registry, on the program's own deflate engine.
// MNG files are read as their first embedded image and written as one image with intra-pixel
// differencing (filter method 64).
#pragma once

#include "imaging/LinarBitmap.h"

#include <memory>
#include <string>
#include <vector>

// What one load reports besides the pixels, and what one save may take over from the picture
// being saved. It belongs to the call, so the thumbnail worker and the main thread never share it.
struct TPNGInfo {
    double Gamma = 0;              // gAMA value / 100000; 0 = none
    int32_t TransparentColor = -1; // grey sample, R + G x 256 + B x 65536, or palette index; -1 = none
    int32_t BitDepth = 0;          // bit depth of the header read
    std::vector<uint8_t> Palette;  // 768 bytes (blue, green, red): PLTE of a true-colour image (LoadAlpha)
    std::vector<uint8_t> AlphaTable;             // 256 bytes: palette alpha (LoadAlpha)
    std::unique_ptr<TLinearBitmap> AlphaBitmap;  // 8-bit alpha plane of colour types 4 and 6 (LoadAlpha)
};

class TPNGLoader : public TExactBitmapLoader {
public:
    // Settings. They are only read while loading or saving; nothing in the program changes them.
    bool LoadAlpha = false;
    // Row filter of the saver: 0..4 fixed, -1 per row by the smallest sum of absolute residuals,
    // -2 per row by most runs, -3 the smallest of whole streams written with -2..4.
    int32_t Filter = -1;
    // 0 = lossless; above 0 pixels may change within this tolerance for better compression.
    int32_t Tolerance = 0;

    std::string GetLoadFilter() override;
    std::string GetSaveFilter() override { return GetLoadFilter(); }

    void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
    // PNG, or MNG when ext is exactly "MNG". Writes no gAMA or tRNS: the bitmap carries none.
    void SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;

    void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap, TPNGInfo& info);
    // Gamma, TransparentColor and, for true colour, Palette are written when info holds them.
    void SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap, const TPNGInfo& info);

protected:
    std::vector<std::string> LoadExtensions() const override { return {"PNG", "MNG"}; }
    std::vector<std::string> SaveExtensions() const override { return {"PNG", "MNG"}; }

private:
    void writeStream(TStream& stream, const TLinearBitmap& bitmap, const TPNGInfo& info, bool mng, int filter);
};

// The picture-registry class for "mng": stream loading and saving go through the loader registry.
class TMNGGraphic : public TLinearGraphic {
public:
    const char* ClassName() const override { return "TMNGGraphic"; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
};

// The one loader object of the registry.
TPNGLoader& PNGLoader();
// Unit start-up: registers the loader (first in the loader registry) and TMNGGraphic for "mng".
void RegisterPNGLoaderUnit();
