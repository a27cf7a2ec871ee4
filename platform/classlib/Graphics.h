// Class-library stand-in: colours, the device-independent bitmap `TBitmap` with BMP/DIB as its
// stream format, the graphic base `TGraphic`, `TPicture` and the picture registry.
// Painting goes through QPainter on QImage (never QPixmap), so all of it runs off the GUI thread.
#pragma once

#include "platform/classlib/PixelMemory.h"
#include "platform/classlib/SysUtils.h"
#include "platform/classlib/Types.h"
#include "platform/filestreams/Streams.h"

class QImage;
class QRect;

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMimeData;
class QPainter;

// $00BBGGRR; a top byte of $FF names a system colour (its low byte the index), resolved by ColorToRGB.
using TColor = int32_t;
constexpr TColor clBlack = 0x000000, clWhite = 0xFFFFFF, clRed = 0x0000FF, clLime = 0x00FF00,
                 clBlue = 0xFF0000, clGray = 0x808080, clSilver = 0xC0C0C0, clFuchsia = 0xFF00FF,
                 clNone = 0x1FFFFFFF, clDefault = 0x20000000;
constexpr TColor clSystemColor = int32_t(0xFF000000);
constexpr TColor clBtnFace = clSystemColor | 15, clWindow = clSystemColor | 5,
                 clWindowText = clSystemColor | 8, clHighlight = clSystemColor | 13,
                 clHighlightText = clSystemColor | 14, clBtnShadow = clSystemColor | 16,
                 clBtnHighlight = clSystemColor | 20;
// Resolves system colours to plain $00BBGGRR values.
TColor ColorToRGB(TColor color);
inline uint8_t GetRValue(TColor c) { return uint8_t(c); }
inline uint8_t GetGValue(TColor c) { return uint8_t(c >> 8); }
inline uint8_t GetBValue(TColor c) { return uint8_t(c >> 16); }
inline TColor RGB(uint8_t r, uint8_t g, uint8_t b) { return TColor(r | (g << 8) | (b << 16)); }

enum TPixelFormat : uint8_t { pfDevice = 0, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
// Bits per pixel of a pixel format (pfDevice counts as 24, pfCustom as 0).
int BitsOfPixelFormat(TPixelFormat pf);

struct TRGBQuad {
    uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};

class TBitmap;

// The class library's graphic progress notification: a stage, the percentage done, whether the
// part given by the rectangle may be drawn now, and a text such as "Loading...".
enum TProgressStage : uint8_t { psStarting, psRunning, psEnding };
using TProgressEvent = std::function<void(TProgressStage stage, uint8_t percent, bool redraw, const TRect& rect,
                                          const std::string& message)>;
// The observer of the graphics that have no handler of their own. It hears only graphics working on
// the thread that set it (the GUI thread), so the thumbnail worker's loads stay silent. An empty
// function removes it.
void SetGraphicProgressHook(TProgressEvent hook);

class TGraphic {
public:
    virtual ~TGraphic() = default;
    virtual const char* ClassName() const = 0;
    virtual void Draw(QPainter& painter, const QRect& rect) const = 0;
    virtual bool Empty() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetWidth(int w) = 0;
    virtual void SetHeight(int h) = 0;
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    virtual void LoadFromFile(const std::filesystem::path& file);
    virtual void SaveToFile(const std::filesystem::path& file);
    // Copies another graphic; the default refuses with "Cannot assign <source> to <target>".
    virtual void Assign(const TGraphic& source);
    // Hands this graphic to a target bitmap; the default draws it onto a 24-bit bitmap of its size.
    virtual void AssignTo(TBitmap& target) const;
    virtual bool Transparent() const { return transparent_; }
    virtual void SetTransparent(bool t) { transparent_ = t; }
    // The colour table of a palette picture; empty for true colour.
    virtual std::vector<TRGBQuad> GetPalette() { return {}; }
    // The clipboard pair over the platform's clipboard data. By default both go through a bitmap:
    // saving places the picture as an image; loading takes an image and assigns it, and raises
    // EInvalidGraphic "Unsupported clipboard format" when the data holds none.
    virtual void SaveToClipboardFormat(QMimeData& data);
    virtual void LoadFromClipboardFormat(const QMimeData& data);

    TProgressEvent OnProgress;
    // Reports to OnProgress, else to the progress hook (see SetGraphicProgressHook).
    void Progress(TProgressStage stage, uint8_t percent, bool redraw, const TRect& rect, const std::string& message);
    void Progress(TProgressStage stage, int percent, const std::string& message)
    {
        Progress(stage, uint8_t(std::clamp(percent, 0, 100)), false, TRect{}, message);
    }

protected:
    bool transparent_ = false;
};

// Reports the starting stage at once and the ending stage when it goes out of scope: 100 after
// success, 0 while an exception is leaving.
class TProgressScope {
public:
    TProgressScope(TGraphic& graphic, std::string message);
    ~TProgressScope();
    TProgressScope(const TProgressScope&) = delete;
    TProgressScope& operator=(const TProgressScope&) = delete;
    void Report(int percentDone) { graphic_.Progress(psRunning, percentDone, message_); }

private:
    TGraphic& graphic_;
    std::string message_;
    int exceptions_;
};

// A device-independent bitmap: rows top to bottom, each padded to 4 bytes, in one of the
// class library's pixel formats, with up to 256 palette entries.
class TBitmap : public TGraphic {
public:
    TBitmap() = default;
    TBitmap(const TBitmap& other) = default;
    TBitmap& operator=(const TBitmap& other) = default;
    // Moving hands the pixels over without copying; the source is left empty.
    TBitmap(TBitmap&& other) noexcept;
    TBitmap& operator=(TBitmap&& other) noexcept;
    const char* ClassName() const override { return "TBitmap"; }

    void Draw(QPainter& painter, const QRect& rect) const override;
    bool Empty() const override { return width_ == 0 || height_ == 0; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void SetWidth(int w) override { SetSize(w, height_); }
    void SetHeight(int h) override { SetSize(width_, h); }
    // Keeps the overlapping pixels; new pixels are zero. Sizes are checked (EOutOfMemory over 1 GiB);
    // when the check or the allocation fails the bitmap is left as it was.
    void SetSize(int w, int h);
    TPixelFormat PixelFormat() const { return pixelFormat_; }
    // Converts the pixels to the new format (palette formats get the palette or a halftone one).
    // A failed allocation leaves the bitmap as it was.
    void SetPixelFormat(TPixelFormat pf);
    // Makes the bitmap w x h of format pf (no palette) with pixel memory that is not cleared (it may
    // hold an earlier picture's pixels): for a decoder that writes every row before any is read.
    void AllocateForOverwrite(int w, int h, TPixelFormat pf);
    uint8_t* ScanLine(int row);
    const uint8_t* ScanLine(int row) const;
    int BytesPerLine() const { return stride_; }

    std::vector<TRGBQuad>& Palette() { return palette_; }
    const std::vector<TRGBQuad>& Palette() const { return palette_; }
    TColor TransparentColor() const;
    void SetTransparentColor(TColor c) { transparentColor_ = c; }

    // BMP/DIB stream format: 1/4/8/16/24/32-bit, RLE4 and RLE8, bottom-up and top-down.
    // A file that fails to load leaves the bitmap as it was.
    void LoadFromStream(TStream& stream) override;
    // Writes a BMP file of the current pixel format.
    void SaveToStream(TStream& stream) override;
    // Reads a DIB (a BITMAPINFOHEADER and its pixels, no file header).
    // rawAlpha: the fourth byte of plain 32-bit pixels is alpha even when every pixel leaves it
    // zero (as metafile alpha blends read it); a BMP file treats such pixels as opaque.
    void LoadFromDIB(const uint8_t* data, size_t size, bool rawAlpha = false);

    void Assign(const TGraphic& source) override;
    void AssignTo(TBitmap& target) const override { target = *this; }
    std::vector<TRGBQuad> GetPalette() override { return palette_; }
    void SaveToClipboardFormat(QMimeData& data) override;
    void LoadFromClipboardFormat(const QMimeData& data) override;

    // A QImage over the pixels without copying where Qt has the format (1, 8, 15, 16, 24, 32 bits);
    // 4-bit pictures are converted. 32-bit pixels are shown as ARGB32 with their fourth byte.
    QImage View();
    QImage ToQImage() const;
    // Takes a copy of a QImage: 32-bit when it has alpha, else 24-bit (indexed stays 8-bit).
    void FromQImage(const QImage& image);

private:
    // Checks the size and returns pixel memory for it, zeroed unless asked otherwise; the bitmap
    // itself is not touched.
    static TPixelBytes newBits(int w, int h, TPixelFormat pf, int& stride, bool zeroed = true);
    void allocate(int w, int h, TPixelFormat pf);
    // Takes the pixels, size, format and palette of another bitmap (left empty), not its transparency.
    void takePixels(TBitmap& from);
    // pixelOffset: where the pixels start, counted from the header; 0 = right after the palette.
    void loadDib(const uint8_t* dib, size_t size, size_t pixelOffset, bool rawAlpha = false);
    int width_ = 0, height_ = 0, stride_ = 0;
    TPixelFormat pixelFormat_ = pfDevice;
    TPixelBytes bits_;
    std::vector<TRGBQuad> palette_;
    TColor transparentColor_ = clDefault;
};

// The picture registry: extension (lower case, no dot), description, class name and factory.
// The latest registration of an extension is the one found; unregistering a class brings the
// earlier registration of its extensions back.
struct TGraphicFormat {
    std::string extension;
    std::string description;
    std::string className;
    std::function<std::unique_ptr<TGraphic>()> create;
};

class TPicture {
public:
    TPicture() = default;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TGraphic* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> g) { graphic_ = std::move(g); }
    // The picture's bitmap; a graphic of another class is replaced by an empty bitmap first.
    TBitmap& Bitmap();
    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }
    // By the file's extension through the registry; EInvalidGraphic
    // "Unknown picture file extension (.ext)" when no class is registered for it.
    void LoadFromFile(const std::filesystem::path& file);
    void SaveToFile(const std::filesystem::path& file);
    void Assign(const TPicture& other);

    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   const std::string& className,
                                   std::function<std::unique_ptr<TGraphic>()> create);
    static void UnregisterGraphicClass(const std::string& className);
    // The latest registration of an extension (case-insensitive, without dot), or nullptr.
    static const TGraphicFormat* FindFormat(const std::string& extension);
    static std::vector<TGraphicFormat> Formats();

private:
    std::unique_ptr<TGraphic> graphic_;
};

// A copy of the picture as a bitmap; another graphic is drawn into one of its size.
TBitmap CopyAsBitmap(const TPicture& picture);
