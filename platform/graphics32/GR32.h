// graphics32 stand-in: the 32-bit colour `TColor32` and the working bitmap `TBitmap32`.
// Pixels are straight (not premultiplied) ARGB words, rows top to bottom without padding, so the
// bits are a QImage::Format_ARGB32 picture on a little-endian machine and View() needs no copy.
#pragma once

#include "platform/classlib/Graphics.h"
#include "platform/classlib/PixelMemory.h"
#include "platform/classlib/Types.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <vector>

// Alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
using TColor32 = uint32_t;

constexpr TColor32 clBlack32 = 0xFF000000, clWhite32 = 0xFFFFFFFF, clTransparent32 = 0x00000000;

constexpr TColor32 Color32(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0xFF)
{
    return (TColor32(a) << 24) | (TColor32(r) << 16) | (TColor32(g) << 8) | TColor32(b);
}
// A class-library colour as an opaque TColor32; system colours are resolved first.
TColor32 Color32(TColor color);
// The colour part of a TColor32 as a class-library colour ($00BBGGRR); alpha is dropped.
TColor WinColor(TColor32 color);

constexpr uint8_t AlphaComponent(TColor32 c) { return uint8_t(c >> 24); }
constexpr uint8_t RedComponent(TColor32 c) { return uint8_t(c >> 16); }
constexpr uint8_t GreenComponent(TColor32 c) { return uint8_t(c >> 8); }
constexpr uint8_t BlueComponent(TColor32 c) { return uint8_t(c); }
constexpr TColor32 SetAlpha(TColor32 c, uint8_t a) { return (c & 0x00FFFFFF) | (TColor32(a) << 24); }
// Luminance with the weights 61, 174, 21 (sum 256, as the ADA alpha plane is read), so a grey
// pixel gives its own level.
constexpr uint8_t Intensity(TColor32 c)
{
    return uint8_t((RedComponent(c) * 61 + GreenComponent(c) * 174 + BlueComponent(c) * 21) >> 8);
}
constexpr TColor32 Gray32(uint8_t intensity, uint8_t a = 0xFF) { return Color32(intensity, intensity, intensity, a); }

// Hue, saturation and lightness in 0..1 (single precision). HSLtoRGB takes the hue modulo 1.
void RGBtoHSL(TColor32 color, float& h, float& s, float& l);
TColor32 HSLtoRGB(float h, float s, float l, uint8_t a = 0xFF);

// dmOpaque copies the source pixels; dmBlend combines them with the target by the combine mode.
enum TDrawMode : uint8_t { dmOpaque, dmBlend };
// cmBlend lays the source over the target as over opaque paint (the target's alpha does not weigh
// its colour); cmMerge is the straight-alpha "over" of two translucent pictures.
enum TCombineMode : uint8_t { cmBlend, cmMerge };
// The resampler used when a bitmap is drawn stretched or transformed.
enum TStretchFilter : uint8_t { sfNearest, sfLinear, sfSpline, sfLanczos, sfMitchell };

class TBitmap32 {
public:
    TBitmap32() = default;
    TBitmap32(int width, int height) { SetSize(width, height); }

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    TRect BoundsRect() const { return TRect{0, 0, width_, height_}; }
    // A new size gives zeroed pixels (transparent black); the same size keeps them. A width or
    // height of 0 or less empties the bitmap; more than kMaxPictureBytes raises EOutOfMemory.
    void SetSize(int width, int height);
    // The same with pixels that are not cleared, for a caller that writes every one.
    void SetSizeForOverwrite(int width, int height);
    // The same pixels in rows of another width, without copying; width x height must be the
    // pixel count.
    void Reshape(int width, int height);

    TColor32* Bits()
    {
        Touch();
        return bits_.data();
    }
    const TColor32* Bits() const { return bits_.data(); }
    TColor32* ScanLine(int y)
    {
        Touch();
        return bits_.data() + size_t(y) * size_t(width_);
    }
    const TColor32* ScanLine(int y) const { return bits_.data() + size_t(y) * size_t(width_); }
    TColor32* PixelPtr(int x, int y) { return ScanLine(y) + x; }
    const TColor32* PixelPtr(int x, int y) const { return ScanLine(y) + x; }
    // Unchecked access; the caller keeps x and y inside the bitmap.
    TColor32 Pixel(int x, int y) const { return ScanLine(y)[x]; }
    void SetPixel(int x, int y, TColor32 c) { ScanLine(y)[x] = c; }
    // Checked access: reads outside give OuterColor, writes outside are dropped.
    TColor32 PixelS(int x, int y) const;
    void SetPixelS(int x, int y, TColor32 c);

    // Clear() paints opaque black, as the class library's bitmap does.
    void Clear() { Clear(clBlack32); }
    void Clear(TColor32 color);
    // Rectangles exclude their right and bottom edges and are clipped to the bitmap; pixels are
    // written as given (no blending).
    void FillRect(int x1, int y1, int x2, int y2, TColor32 color) { FillRectS(x1, y1, x2, y2, color); }
    void FillRectS(int x1, int y1, int x2, int y2, TColor32 color);
    void FillRectS(const TRect& r, TColor32 color) { FillRectS(r.Left, r.Top, r.Right, r.Bottom, color); }
    // A one-pixel outline along the inside of the rectangle.
    void FrameRectS(int x1, int y1, int x2, int y2, TColor32 color);
    void FrameRectS(const TRect& r, TColor32 color) { FrameRectS(r.Left, r.Top, r.Right, r.Bottom, color); }

    TDrawMode DrawMode() const { return drawMode_; }
    void SetDrawMode(TDrawMode mode) { drawMode_ = mode; }
    TCombineMode CombineMode() const { return combineMode_; }
    void SetCombineMode(TCombineMode mode) { combineMode_ = mode; }
    // Scales the source alpha in blend draw mode (255 leaves it).
    uint8_t MasterAlpha() const { return masterAlpha_; }
    void SetMasterAlpha(uint8_t alpha) { masterAlpha_ = alpha; }
    TColor32 OuterColor() const { return outerColor_; }
    void SetOuterColor(TColor32 color) { outerColor_ = color; }
    TStretchFilter StretchFilter() const { return stretchFilter_; }
    void SetStretchFilter(TStretchFilter filter) { stretchFilter_ = filter; }

    // Draws src into this bitmap with src's draw mode, combine mode and master alpha; the
    // stretched form resamples with src's stretch filter. Everything is clipped to both bitmaps.
    void Draw(int dstX, int dstY, const TBitmap32& src);
    void Draw(const TRect& dstRect, const TRect& srcRect, const TBitmap32& src);
    void DrawTo(TBitmap32& dst, int dstX, int dstY) const { dst.Draw(dstX, dstY, *this); }
    void DrawTo(TBitmap32& dst, const TRect& dstRect) const { dst.Draw(dstRect, BoundsRect(), *this); }

    // Quarter turns clockwise (90), half turn, three quarter turns, mirror images; in place.
    void Rotate90();
    void Rotate180();
    void Rotate270();
    void FlipHorz();
    void FlipVert();

    // A copy of pixels and settings.
    void Assign(const TBitmap32& src) { *this = src; }
    // Takes src's pixels and size without copying them and keeps this bitmap's settings; src is
    // left empty.
    void TakePixels(TBitmap32& src);
    // Takes a class-library picture: 32-bit bitmaps keep their fourth byte as alpha (unless it is 0
    // in every pixel, which means the file had no alpha: then opaque), other formats become opaque
    // (palette formats through their palette) except that a bitmap marked transparent gives its
    // transparent colour alpha 0; other graphics are drawn.
    void Assign(const TGraphic& src);
    // Hands the pixels to a class-library bitmap of 32 bits per pixel, alpha kept.
    void AssignTo(TBitmap& target) const;

    // A QImage of Format_ARGB32 over the bits without copying; valid until the size changes.
    // The const form is read-only (Qt copies it before any change).
    QImage View();
    QImage View() const;
    // Takes a copy of any QImage, converted to straight ARGB.
    void FromQImage(const QImage& image);

    // Grows whenever the pixels may change through this object (a non-const pixel access, an
    // assignment, a move from it), so a view that keeps a resampled picture can tell whether it is
    // still that of this bitmap without comparing pixels.
    uint64_t ChangeStamp() const { return stamp_.Read(); }

private:
    // Pixel writers run on several threads at once: a change only clears a flag (a plain load
    // once it is clear, so the threads do not fight over the line), and the next reader of the
    // stamp moves it on.
    struct Stamp {
        mutable std::atomic<uint64_t> value{0};
        mutable std::atomic<bool> read{false};  // value handed out, nothing changed since
        Stamp() = default;
        Stamp(const Stamp&) {}
        Stamp(Stamp&& from) noexcept { from.Changed(); }
        Stamp& operator=(const Stamp&)
        {
            Changed();
            return *this;
        }
        Stamp& operator=(Stamp&& from) noexcept
        {
            Changed();
            from.Changed();
            return *this;
        }
        void Changed()
        {
            if (read.load(std::memory_order_relaxed))
                read.store(false, std::memory_order_relaxed);
        }
        uint64_t Read() const
        {
            if (!read.exchange(true, std::memory_order_relaxed))
                value.fetch_add(1, std::memory_order_relaxed);
            return value.load(std::memory_order_relaxed);
        }
    };
    void Touch() { stamp_.Changed(); }
    Stamp stamp_;
    int width_ = 0, height_ = 0;
    using Pixels = std::vector<TColor32, TPixelAllocator<TColor32>>;
    Pixels bits_;
    TDrawMode drawMode_ = dmOpaque;
    TCombineMode combineMode_ = cmBlend;
    uint8_t masterAlpha_ = 0xFF;
    TColor32 outerColor_ = 0;
    TStretchFilter stretchFilter_ = sfNearest;
};
