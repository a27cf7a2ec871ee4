// HIPS images (the text-header format of the HIPS image-processing software): reading only.
#pragma once

#include "imaging/LinarBitmap.h"

class THIPSLoader : public TExactBitmapLoader {
public:
    std::string GetLoadFilter() override;
    std::string GetSaveFilter() override { return {}; }
    void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;

protected:
    std::vector<std::string> LoadExtensions() const override { return {"HIP", "HIPS"}; }
    std::vector<std::string> SaveExtensions() const override { return {}; }
};

// The picture-registry graphic for ".hip" and ".hips".
class THIPSGraphic : public TLinearGraphic {
public:
    const char* ClassName() const override { return "THIPSGraphic"; }
    void LoadFromStream(TStream& stream) override;
};

// Registers the loader and the graphic (once).
void RegisterHIPSLoader();
void RegisterHIPSGraphic();
void UnregisterHIPSGraphic();
