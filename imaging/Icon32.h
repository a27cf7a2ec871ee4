// Icons whose first image has 32 bits per pixel with alpha, read into ARGB pixels, and the
// writer of one-image 32-bit icons.
#pragma once

#include "platform/classlib/Graphics.h"
#include "platform/graphics32/GR32.h"

#include <cstdint>
#include <filesystem>
#include <vector>

class TIcon32 {
public:
    // True when the last file read had a 32-bit first image (then Bitmap holds it).
    bool IsAlpha = false;
    // The image with its straight alpha.
    TBitmap32 Bitmap;

    void LoadFromFile(const std::filesystem::path& file);
    void LoadFromStream(TStream& stream);
    void LoadFromBytes(std::vector<uint8_t> bytes);
    bool IsEmpty() const { return bytes_.empty(); }
    // How many images the last file read lists (0 when it is no icon file): its directory's
    // count, at most the entries the file holds.
    int ImageCount() const { return imageCount_; }
    // The image as a 32-bit class-library bitmap (blue, green, red, alpha).
    void AssignTo(TBitmap& target) const;

private:
    void parse();
    std::vector<uint8_t> bytes_;
    int imageCount_ = 0;
};

// Sizes a one-image 32-bit icon may have.
inline constexpr int kIcon32Sizes[] = {16, 22, 32, 48, 64, 128};
inline constexpr const char* kInvalidIconSizeMessage =
    "Invalid icon size!\nSupported: [16,22,32,48,64,128] pixels";

// Writes a one-image 32-bit icon of a square bitmap of a supported size; returns false and writes
// nothing for any other size. A bitmap without alpha (24 bits or fewer) is written opaque.
bool SaveIcon32File(const std::filesystem::path& file, const TBitmap& bitmap);
// The file's bytes, as SaveIcon32File writes them; empty for an unsupported size.
std::vector<uint8_t> EncodeIcon32(const TBitmap& bitmap);

// The class library's icon graphic for the picture registry: the first image of an icon file,
// 32-bit with alpha where the file has it.
class TIcon : public TBitmap {
public:
    const char* ClassName() const override { return "TIcon"; }
    void LoadFromStream(TStream& stream) override;
};
