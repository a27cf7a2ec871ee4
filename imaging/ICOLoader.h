// Icons and cursors for the loader registry: the first image of a file, masked pixels as a
// transparent colour, and back.
#pragma once

#include "imaging/IconList.h"

class TICOLoader : public TExactBitmapLoader {
public:
    // Magenta; nothing changes it.
    static constexpr TColor TransparentColor = 0xFF00FF;

    std::string GetLoadFilter() override;
    std::string GetSaveFilter() override { return GetLoadFilter(); }
    void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
    void SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;

    // The hotspot of the last cursor file loaded, written into the next file saved. It is kept
    // per thread: a cursor read by the thumbnail worker never changes what the main thread saves.
    static uint16_t HotspotX();
    static uint16_t HotspotY();
    static void SetHotspot(uint16_t x, uint16_t y);

protected:
    std::vector<std::string> LoadExtensions() const override { return {"ICO", "CUR"}; }
    std::vector<std::string> SaveExtensions() const override { return {"ICO", "CUR"}; }
};

void RegisterICOLoader();
