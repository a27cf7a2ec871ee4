// The metafile loader: reads WMF and EMF files by rendering them at 96 dpi on white, and writes a
// picture wrapped in a metafile. Also the metafile graphic of the picture registry.
#pragma once

#include "imaging/LinarBitmap.h"
#include "imaging/Metafile.h"

#include <cstdint>
#include <string>
#include <vector>

class TWMFLoader : public TExactBitmapLoader {
public:
    std::string GetLoadFilter() override { return "Windows metafile (*.wmf,*.emf)|*.wmf;*.emf"; }
    std::string GetSaveFilter() override
    {
        return "Windows metafile (*.wmf)|*.wmf|Windows enhanced metafile (*.emf)|*.emf";
    }
    void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
    // An extension starting with "E" writes an enhanced metafile, anything else a placeable WMF.
    void SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;

protected:
    std::vector<std::string> LoadExtensions() const override { return {"WMF", "EMF"}; }
    std::vector<std::string> SaveExtensions() const override { return {"WMF", "EMF"}; }
};

// The unit's one loader instance.
TWMFLoader& WMFLoader();
// Registers the loader and the metafile graphic for "wmf" and "emf" (called once at start-up).
void RegisterWMFLoaderUnit();

// Turns a 24-bit image of at most 256 distinct colours into an 8-bit image holding exactly those
// colours in first-seen order. Other images are left as they are.
void ReduceToPalette(TLinearBitmap& bitmap);
// Distinct colours of a 24-bit image, counting stops at limit.
int CountColors24(const TLinearBitmap& bitmap, int limit);

// Encodes an image as a metafile: enhanced when enhanced is set, else placeable WMF.
std::vector<uint8_t> WriteMetafile(const TLinearBitmap& bitmap, bool enhanced);

// The class library's metafile graphic: keeps the file's bytes and plays them when drawn.
class TMetafile : public TGraphic {
public:
    const char* ClassName() const override { return "TMetafile"; }
    void Draw(QPainter& painter, const QRect& rect) const override;
    bool Empty() const override { return data_.empty(); }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void SetWidth(int w) override { width_ = w; }
    void SetHeight(int h) override { height_ = h; }
    // Reads the rest of the stream; EMetafileError when it is no valid metafile.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void Assign(const TGraphic& source) override;
    bool Enhanced() const { return enhanced_; }
    const std::vector<uint8_t>& Data() const { return data_; }
    void SetData(std::vector<uint8_t> data);

private:
    std::vector<uint8_t> data_;
    int width_ = 0, height_ = 0;
    bool enhanced_ = false;
};
