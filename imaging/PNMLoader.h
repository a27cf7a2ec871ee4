// Portable bitmaps, grey maps and pixel maps (".pnm", ".pgm", ".ppm") for the loader registry:
// reading only, through the extended portable-map reader.
#pragma once

#include "imaging/LinarBitmap.h"

class TPNMLoader : public TExactBitmapLoader {
public:
    std::string GetLoadFilter() override;
    std::string GetSaveFilter() override { return {}; }
    void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;

protected:
    std::vector<std::string> LoadExtensions() const override { return {"PNM", "PGM", "PPM"}; }
    std::vector<std::string> SaveExtensions() const override { return {}; }
};

// Registers the loader (once).
void RegisterPNMLoader();
