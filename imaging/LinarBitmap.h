// The packed bitmap model, the loader interface and the loader registry.
#pragma once

#include "platform/classlib/Graphics.h"
#include "platform/filestreams/Streams.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

QN_DECLARE_EXCEPTION(ELinearBitmap, Exception)
QN_DECLARE_EXCEPTION(EUnsupportedFileFormat, Exception)

// Pixel-format codes: the class library's values for the same depths.
constexpr uint8_t pf8bitCode = 3;   // palette index, 768-byte palette blue, green, red
constexpr uint8_t pf16bitGray = 5;  // 16-bit grey little-endian
constexpr uint8_t pf24bitCode = 6;  // blue, green, red
constexpr uint8_t pf32bitCode = 7;  // blue, green, red, fourth byte
constexpr uint8_t pfNoImage = 8;

// Entry i is (i, i, i); read-only after start-up.
extern const uint8_t* const GrayPalette;

class TLinearBitmap {
public:
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t PixelFormat = pfNoImage;
    int32_t BytesPerLine = 0;
    int32_t PixelSize = 0;
    int32_t Size = 0;
    bool Present = false;
    uint8_t* Map = nullptr;      // Size + 1 bytes
    uint8_t* Palette = nullptr;  // 768 bytes for 8-bit images, else nullptr

    TLinearBitmap() = default;
    explicit TLinearBitmap(const TLinearBitmap& source) { Assign(source); }
    TLinearBitmap& operator=(const TLinearBitmap&) = delete;
    virtual ~TLinearBitmap();
    static TLinearBitmap CreateCopy(const TLinearBitmap& source) { return TLinearBitmap(source); }

    // Sizes are checked in 64 bits against the 1 GiB cap: ELinearBitmap "Invalid bitmap size".
    void New(int32_t width, int32_t height, uint8_t pixelFormat);
    virtual void Dispose();
    virtual void PackLines();
    void TakeOver(TLinearBitmap& other);
    void FillBytes(uint8_t value);
    void ClearColor(TColor color);
    uint8_t* ScanLine(int32_t row) { return Map + int64_t(row) * BytesPerLine; }
    const uint8_t* ScanLine(int32_t row) const { return Map + int64_t(row) * BytesPerLine; }
    bool IsGrayScale() const;
    void ResizeCanvas(int32_t newWidth, int32_t newHeight, int32_t offsetX, int32_t offsetY, TColor color);
    void ChangePixelFormat(uint8_t pixelFormat);

    virtual void Assign(const TLinearBitmap& source);
    void Assign(const TGraphic& source);
    void Assign(const TPicture& source);
    void AssignTo(TBitmap& target) const;
    void AssignTo(TPicture& target) const;
    void AssignTo(TLinearBitmap& target) const { target.Assign(*this); }

    // Paints the whole image into rect (no halftoning: nearest pixel).
    void PaintToCanvas(QPainter& painter, const QRect& rect, bool halftone = false) const;
    // A 32-bit (8-bit images through their palette) QImage copy, as the painting uses it.
    QImage ToQImage() const;

    void LoadFromFile(const std::filesystem::path& file);
    void SaveToFile(const std::filesystem::path& file);
    void LoadFromStream(TBaseStream& stream, const std::string& format);
    void SaveToStream(TBaseStream& stream, const std::string& format);

private:
    void CopyFromBitmap(const TBitmap& bitmap);
    void CopyToBitmap(TBitmap& bitmap) const;
};

class TBitmapLoader {
public:
    virtual ~TBitmapLoader() = default;
    // Default rule: "*." + upper-case Ext anywhere in the upper-cased filter (false when Ext is empty).
    virtual bool CanLoad(const std::string& ext);
    virtual bool CanSave(const std::string& ext);
    virtual std::string GetLoadFilter() = 0;
    virtual std::string GetSaveFilter() = 0;
    // Each default is defined through the other of its pair; a loader overrides at least one.
    virtual void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap);
    virtual void SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap);
    virtual void LoadFromFile(const std::filesystem::path& file, const std::string& ext, TLinearBitmap& bitmap);
    virtual void SaveToFile(const std::filesystem::path& file, const std::string& ext, TLinearBitmap& bitmap);
};

// Loader with exact extension matching, as the built-in loaders use.
class TExactBitmapLoader : public TBitmapLoader {
public:
    bool CanLoad(const std::string& ext) override;
    bool CanSave(const std::string& ext) override;

protected:
    // Upper-case extensions without dot.
    virtual std::vector<std::string> LoadExtensions() const = 0;
    virtual std::vector<std::string> SaveExtensions() const = 0;
};

class TBitmapLoaders {
public:
    std::vector<TBitmapLoader*> Items;
    int Count() const { return int(Items.size()); }
    void Add(TBitmapLoader* loader) { Items.push_back(loader); }
    void Remove(TBitmapLoader* loader);
    // First registered loader that accepts the upper-cased extension;
    // EUnsupportedFileFormat "Unsupported file format: EXT" otherwise.
    TBitmapLoader* FindLoader(const std::string& ext) const;
    TBitmapLoader* FindSaver(const std::string& ext) const;
};

// The one registry, written only while the format units register at start-up.
TBitmapLoaders& BitmapLoaders();
void RegisterLoader(TBitmapLoader* loader);

// The graphic that wraps a TLinearBitmap; its stream form is always BMP.
class TLinearGraphic : public TGraphic {
public:
    TLinearBitmap Image;
    const char* ClassName() const override { return "TLinearGraphic"; }
    void Draw(QPainter& painter, const QRect& rect) const override;
    bool Empty() const override { return !Image.Present; }
    int Width() const override { return Image.Width; }
    int Height() const override { return Image.Height; }
    void SetWidth(int w) override { Image.ResizeCanvas(w, Image.Height, 0, 0, 0); }
    void SetHeight(int h) override { Image.ResizeCanvas(Image.Width, h, 0, 0, 0); }
    void LoadFromFile(const std::filesystem::path& file) override { Image.LoadFromFile(file); }
    void SaveToFile(const std::filesystem::path& file) override { Image.SaveToFile(file); }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void Assign(const TGraphic& source) override;
    void AssignTo(TBitmap& target) const override { Image.AssignTo(target); }
};

// Upper-case extension without the dot after the last ".", "/", "\" or ":"; empty when the last
// of these is not a dot.
std::string GetExtension(const std::string& fileName);
uint32_t SwapRedBlue(uint32_t color);
void MakeGrayRamp(uint8_t* palette, int count);
// Exchanges the first and third byte of 256 three-byte entries (file RGB order to BGR and back).
void SwapPaletteOrder(const uint8_t* source, uint8_t* target);

// Checks width x height x bytes per pixel in 64 bits against the 1 GiB cap; false when too large
// or not positive.
bool PictureSizeOk(int64_t width, int64_t height, int64_t bytesPerPixel);
