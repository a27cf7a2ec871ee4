// JPEG files for the loader registry, through the class library's JPEG graphic.
#pragma once

#include "imaging/LinarBitmap.h"

class TJPEGLoader : public TExactBitmapLoader {
public:
    std::string GetLoadFilter() override;
    std::string GetSaveFilter() override;
    void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
    void SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;

protected:
    std::vector<std::string> LoadExtensions() const override { return {"JPG", "JPEG", "JPE"}; }
    std::vector<std::string> SaveExtensions() const override { return {"JPG", "JPEG"}; }

private:
    // Nothing sets these: with both 0 the saver uses the JPEG graphic's default quality. They
    // are constants so that the loader holds no state that threads could share.
    static constexpr int kQuality = 0;
    static constexpr int kMaxFileSize = 0;
};

// A 24-bit or 8-bit image becomes 8-bit with GrayPalette, index (2 R + 3 G + B + 3) div 6.
void ToGrayScale(TLinearBitmap& bitmap);

// Registers the loader (once).
void RegisterJPEGLoader();
