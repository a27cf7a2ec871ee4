// ZSoft PCX: 8 bits per plane, one plane with a 256-colour palette or three planes of true colour.
#pragma once

#include "imaging/LinarBitmap.h"

class TPCXLoader : public TExactBitmapLoader {
public:
    std::string GetLoadFilter() override;
    std::string GetSaveFilter() override;
    void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
    void SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;

protected:
    std::vector<std::string> LoadExtensions() const override { return {"PCX"}; }
    std::vector<std::string> SaveExtensions() const override { return {"PCX"}; }
};

// The picture-registry class for "pcx"; its stream form is PCX.
class TPCXGraphic : public TLinearGraphic {
public:
    const char* ClassName() const override { return "TPCXGraphic"; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
};

// The unit's one loader instance.
TPCXLoader& PCXLoader();
// Registers the loader with the loader registry and TPCXGraphic with the picture registry.
void RegisterPCXUnit();
void UnregisterPCXUnit();
