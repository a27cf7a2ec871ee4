// The GIF loader of the linear-bitmap registry: reads a GIF (its first frame on the logical screen)
// into a TLinearBitmap and writes a TLinearBitmap as a one-frame GIF with a 1-, 4- or 8-bit table.
#pragma once

#include "imaging/LinarBitmap.h"

#include <string>
#include <vector>

class TGIFLoader : public TExactBitmapLoader {
public:
    std::string GetLoadFilter() override;
    std::string GetSaveFilter() override { return GetLoadFilter(); }
    void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
    void SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;

protected:
    std::vector<std::string> LoadExtensions() const override { return {"GIF"}; }
    std::vector<std::string> SaveExtensions() const override { return {"GIF"}; }
};

// Creates and registers the one loader and sets the GIF unit's reduction defaults (octree with
// Burkes diffusion); idempotent. Called from InitializeImagingUnits.
void InitGIFLoaderUnit();
TGIFLoader& GIFLoader();

// The pixels a GIF written from this picture makes transparent, one byte per pixel, row by row:
// those of a 32-bit picture whose alpha is below 128. Empty when there are none, and for a
// picture whose alpha bytes are all 0 (it has no alpha).
std::vector<uint8_t> GIFTransparentPixels(const TBitmap& bitmap);

// Number of frames of a GIF file (an animation has more than one); reads the whole file.
int CountGIFFrames(const std::filesystem::path& file);
