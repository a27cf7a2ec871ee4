/*
 * Keeps a picture as one unpadded block of 32-bit ARGB words and sizes, fills, draws, turns and
 * converts it. The unscaled Draw clips here and feeds rows to a TPixelCombiner, while the
 * stretched Draw goes on to StretchTransfer; in both, the source bitmap's settings decide how
 * pixels combine. Code that changes pixels must reach Touch, either directly or through the
 * non-const ScanLine and PixelPtr, because ChangeStamp relies on it. Size changes throw before the
 * old picture is altered.
 */
#include "platform/graphics32/GR32.h"

#include "platform/graphics32/GR32_Blend.h"
#include "platform/graphics32/GR32_Resamplers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

TColor32 Color32(TColor color)
{
    const TColor c = ColorToRGB(color);
    return Color32(GetRValue(c), GetGValue(c), GetBValue(c));
}

TColor WinColor(TColor32 color)
{
    return RGB(RedComponent(color), GreenComponent(color), BlueComponent(color));
}

void RGBtoHSL(TColor32 color, float& h, float& s, float& l)
{
    const float r = RedComponent(color) / 255.0f, g = GreenComponent(color) / 255.0f,
                b = BlueComponent(color) / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    l = (mx + mn) / 2;
    // Greys leave here because the hue below divides by mx - mn, which would be 0.
    if (mx == mn) {
        h = 0;
        s = 0;
        return;
    }
    const float d = mx - mn;
    // The divisor is the widest spread possible at this lightness, so s stays in 0..1. For (255,
    // 128, 0), l is 0.5, s is 1 and h is 0.502 / 6 = 0.084.
    s = l <= 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
    if (mx == r)
        h = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g)
        h = (b - r) / d + 2;
    else
        h = (r - g) / d + 4;
    h /= 6;
}

namespace {

// One channel as a function of hue: it climbs from m1 to m2 over the first sixth, holds m2 up to a
// half, falls back by two thirds and then stays at m1. Callers pass h within a third of 0..1, so a
// single wrap is enough.
float HueToChannel(float m1, float m2, float h)
{
    if (h < 0)
        h += 1;
    else if (h > 1)
        h -= 1;
    if (6 * h < 1)
        return m1 + (m2 - m1) * h * 6;
    if (2 * h < 1)
        return m2;
    if (3 * h < 2)
        return m1 + (m2 - m1) * (2.0f / 3 - h) * 6;
    return m1;
}

uint8_t UnitToByte(float v) { return uint8_t(std::clamp(std::lround(v * 255.0f), 0L, 255L)); }

} // namespace

TColor32 HSLtoRGB(float h, float s, float l, uint8_t a)
{
    // Wraps the hue in both directions: -0.25 becomes 0.75, and 1 becomes 0, which is the same
    // red.
    h = h - std::floor(h);
    s = std::clamp(s, 0.0f, 1.0f);
    l = std::clamp(l, 0.0f, 1.0f);
    if (s == 0)
        return Gray32(UnitToByte(l), a);
    // The channels read the same curve a third of a turn apart. With h = 0, s = 1, l = 0.5, m2 is
    // 1 and m1 is 0, giving red 255, green 0 and blue 0.
    const float m2 = l <= 0.5f ? l * (1 + s) : l + s - l * s, m1 = 2 * l - m2;
    return Color32(UnitToByte(HueToChannel(m1, m2, h + 1.0f / 3)), UnitToByte(HueToChannel(m1, m2, h)),
                   UnitToByte(HueToChannel(m1, m2, h - 1.0f / 3)), a);
}

void TBitmap32::SetSize(int width, int height)
{
    // One bad dimension zeroes both, so an empty bitmap is always 0 x 0 and no negative value
    // reaches the unsigned casts below.
    if (width <= 0 || height <= 0)
        width = height = 0;
    if (width == width_ && height == height_)
        return;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * sizeof(TColor32);
    if (bytes > kMaxPictureBytes)
        throw EOutOfMemory("Bitmap too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    const size_t count = size_t(width) * size_t(height);
    Touch();
    // Memory is reused only while the new count lies between half the capacity and all of it. With
    // room for 1000 pixels, 600 stay in place, but 400 get a smaller block so that the large one
    // is released.
    if (count <= bits_.capacity() && count >= bits_.capacity() / 2) {
        // A view resized by a few pixels keeps its memory instead of faulting in a new block.
        bits_.assign(count, 0);
    } else {
        // The new block is allocated before the old one is given up, so a failed allocation leaves
        // the pixels and size as they were.
        Pixels bits(count, 0);
        bits_.swap(bits);
    }
    width_ = width;
    height_ = height;
}

void TBitmap32::SetSizeForOverwrite(int width, int height)
{
    if (width <= 0 || height <= 0)
        width = height = 0;
    if (width == width_ && height == height_) {
        // Unlike SetSize, an unchanged size still counts as a change, since the caller is about to
        // overwrite the pixels.
        Touch();
        return;
    }
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * sizeof(TColor32);
    if (bytes > kMaxPictureBytes)
        throw EOutOfMemory("Bitmap too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    const size_t count = size_t(width) * size_t(height);
    Touch();
    if (count <= bits_.capacity() && count >= bits_.capacity() / 2) {
        bits_.resize(count); // the memory stays; nothing is written
    } else {
        Pixels bits(count);
        bits_.swap(bits);
    }
    width_ = width;
    height_ = height;
}

void TBitmap32::Reshape(int width, int height)
{
    // The product is taken in 64 bits so it cannot wrap to a matching count. Only the row breaks
    // move: when 6 x 4 becomes 8 x 3, pixel (0, 1) at index 6 becomes (6, 0).
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) != bits_.size())
        throw Exception("Bitmap cannot be reshaped to " + std::to_string(width) + " x " + std::to_string(height));
    Touch();
    width_ = width;
    height_ = height;
}

TColor32 TBitmap32::PixelS(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return outerColor_;
    return Pixel(x, y);
}

void TBitmap32::SetPixelS(int x, int y, TColor32 c)
{
    if (x >= 0 && y >= 0 && x < width_ && y < height_)
        SetPixel(x, y, c);
}

void TBitmap32::Clear(TColor32 color)
{
    Touch();
    std::fill(bits_.begin(), bits_.end(), color);
}

void TBitmap32::FillRectS(int x1, int y1, int x2, int y2, TColor32 color)
{
    // Clipping has to come first because PixelPtr checks nothing.
    const TRect r = IntersectRect(TRect{x1, y1, x2, y2}, BoundsRect());
    for (int y = r.Top; y < r.Bottom; ++y)
        std::fill(PixelPtr(r.Left, y), PixelPtr(r.Right, y), color);
}

void TBitmap32::FrameRectS(int x1, int y1, int x2, int y2, TColor32 color)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    FillRectS(x1, y1, x2, y1 + 1, color);
    FillRectS(x1, y2 - 1, x2, y2, color);
    // The sides leave out the top and bottom rows already drawn. For (0, 0, 4, 3) they cover only
    // row 1, at columns 0 and 3.
    FillRectS(x1, y1 + 1, x1 + 1, y2 - 1, color);
    FillRectS(x2 - 1, y1 + 1, x2, y2 - 1, color);
}

void TBitmap32::Draw(int dstX, int dstY, const TBitmap32& src)
{
    // 64-bit sums: a far-off position must not wrap round into the bitmap.
    const int64_t left = std::max<int64_t>(dstX, 0), top = std::max<int64_t>(dstY, 0);
    // The clip is in target coordinates, right and bottom excluded. A source 10 wide drawn at dstX
    // = -3 covers target columns 0 to 6 and is read from its column 3 on, which is left - dstX.
    const int64_t right = std::min<int64_t>(int64_t(dstX) + src.width_, width_);
    const int64_t bottom = std::min<int64_t>(int64_t(dstY) + src.height_, height_);
    if (left >= right || top >= bottom)
        return;
    const TPixelCombiner combiner = TPixelCombiner::Of(src);
    const bool sameBitmap = &src == this;
    std::vector<TColor32> row;
    for (int64_t y = top; y < bottom; ++y) {
        const TColor32* s = src.PixelPtr(int(left - dstX), int(y - dstY));
        if (sameBitmap) {
            row.assign(s, s + (right - left));
            s = row.data();
        }
        combiner.Line(s, PixelPtr(int(left), int(y)), int(right - left));
    }
}

void TBitmap32::Draw(const TRect& dstRect, const TRect& srcRect, const TBitmap32& src)
{
    if (dstRect.IsEmpty() || srcRect.IsEmpty() || Empty() || src.Empty())
        return;
    if (src.DrawMode() == dmBlend && src.MasterAlpha() == 0)
        return; // fully faded: nothing to resample
    // StretchTransfer reads source pixels while it writes target rows, possibly on several
    // threads, so a bitmap drawn onto itself needs a separate source. The copy carries the filter
    // and combine settings along, and being another object it ends the recursion.
    if (&src == this) {
        const TBitmap32 copy(src);
        Draw(dstRect, srcRect, copy);
        return;
    }
    StretchTransfer(*this, dstRect, src, srcRect, src.StretchFilter(), TPixelCombiner::Of(src));
}

void TBitmap32::Rotate90()
{
    // Copying the whole bitmap gives a block of the right pixel count and also carries the draw
    // settings through the final move.
    TBitmap32 t(*this);
    std::swap(t.width_, t.height_);
    // Source (x, y) lands at (H - 1 - y, x): the top row becomes the right column.
    for (int y = 0; y < height_; ++y) {
        const TColor32* s = ScanLine(y);
        // Rows of t are height_ pixels long. In a 3 x 2 bitmap, source (0, 0) goes to index 0 * 2
        // + 1 = 1, which is (1, 0) of the 2 x 3 result.
        for (int x = 0; x < width_; ++x)
            t.bits_[size_t(x) * size_t(height_) + size_t(height_ - 1 - y)] = s[x];
    }
    *this = std::move(t);
}

void TBitmap32::Rotate180()
{
    Touch();
    // Without row padding, reversing the whole block is the half turn: index i moves to W * H - 1
    // - i, so both x and y are mirrored.
    std::reverse(bits_.begin(), bits_.end());
}

void TBitmap32::Rotate270()
{
    TBitmap32 t(*this);
    std::swap(t.width_, t.height_);
    // Source (x, y) lands at (y, W - 1 - x): the top row becomes the left column, read upwards.
    for (int y = 0; y < height_; ++y) {
        const TColor32* s = ScanLine(y);
        // In a 3 x 2 bitmap, source (0, 0) goes to index 2 * 2 + 0 = 4, which is (0, 2) of the 2 x
        // 3 result.
        for (int x = 0; x < width_; ++x)
            t.bits_[size_t(width_ - 1 - x) * size_t(height_) + size_t(y)] = s[x];
    }
    *this = std::move(t);
}

void TBitmap32::FlipHorz()
{
    for (int y = 0; y < height_; ++y)
        std::reverse(ScanLine(y), ScanLine(y) + width_);
}

void TBitmap32::FlipVert()
{
    // The two rows close in on each other; the middle row of an odd height stays put, and an empty
    // bitmap never enters the loop.
    for (int y = 0, z = height_ - 1; y < z; ++y, --z)
        std::swap_ranges(ScanLine(y), ScanLine(y) + width_, ScanLine(z));
}

namespace {

TColor32 QuadColor(const std::vector<TRGBQuad>& palette, unsigned index)
{
    // A pixel can hold an index past a short palette, such as 12 with 10 entries; it reads as
    // opaque black.
    if (index >= palette.size())
        return clBlack32;
    const TRGBQuad& q = palette[index];
    return Color32(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// 5-bit and 6-bit fields widened by repeating their top bits, so full intensity stays 255.
inline uint8_t Widen5(unsigned v) { return uint8_t((v << 3) | (v >> 2)); }
// For example, 63 gives 252 + 3 = 255 and 32 gives 128 + 2 = 130.
inline uint8_t Widen6(unsigned v) { return uint8_t((v << 2) | (v >> 4)); }

} // namespace

void TBitmap32::TakePixels(TBitmap32& src)
{
    Touch();
    src.Touch();
    bits_ = std::move(src.bits_);
    // A moved-from vector may hold anything valid, so src gets a fresh empty one to match its 0 x
    // 0 size.
    src.bits_ = Pixels();
    width_ = std::exchange(src.width_, 0);
    height_ = std::exchange(src.height_, 0);
}

void TBitmap32::Assign(const TGraphic& src)
{
    const TBitmap* bmp = dynamic_cast<const TBitmap*>(&src);
    if (!bmp) {
        // Other graphics are rendered into a plain bitmap first; the second call then finds a
        // TBitmap and goes no deeper.
        TBitmap tmp;
        src.AssignTo(tmp);
        Assign(tmp);
        return;
    }
    const int w = bmp->Width(), h = bmp->Height();
    const TPixelFormat pf = bmp->PixelFormat();
    if (pf == pfCustom) {
        // The pixels are taken over only once tmp is complete, so a conversion that throws leaves
        // this bitmap unchanged.
        TBitmap32 tmp;
        tmp.FromQImage(bmp->ToQImage());
        TakePixels(tmp);
        return;
    }
    SetSizeForOverwrite(w, h);
    if (Empty())
        return;
    const std::vector<TRGBQuad>& pal = bmp->Palette();
    // Every pixel is written below; a large picture is converted on several threads, which also
    // share the faulting-in of its fresh memory.
    ParallelRows(height_, int64_t(width_) * height_, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const uint8_t* s = bmp->ScanLine(y);
            // Plain access to bits_ is enough, since SetSizeForOverwrite has already called Touch.
            // Each worker writes only its own rows.
            TColor32* d = bits_.data() + size_t(y) * size_t(width_);
            switch (pf) {
            case pf1bit:
                // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 shifted right
                // by 5.
                for (int x = 0; x < w; ++x)
                    d[x] = QuadColor(pal, (s[x >> 3] >> (7 - (x & 7))) & 1);
                break;
            case pf4bit:
                // Even columns take the high half of the byte, odd ones the low half: 0xA3 holds
                // index 10, then 3.
                for (int x = 0; x < w; ++x)
                    d[x] = QuadColor(pal, (x & 1) ? s[x >> 1] & 0x0F : s[x >> 1] >> 4);
                break;
            case pf8bit:
                for (int x = 0; x < w; ++x)
                    d[x] = QuadColor(pal, s[x]);
                break;
            case pf15bit:
                for (int x = 0; x < w; ++x) {
                    // The word is put together low byte first, whatever the row's alignment.
                    // 0x7C00 has only the red field set, at 31, and becomes (255, 0, 0).
                    const unsigned v = s[2 * x] | (s[2 * x + 1] << 8);
                    d[x] = Color32(Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31));
                }
                break;
            case pf16bit:
                for (int x = 0; x < w; ++x) {
                    const unsigned v = s[2 * x] | (s[2 * x + 1] << 8);
                    d[x] = Color32(Widen5((v >> 11) & 31), Widen6((v >> 5) & 63), Widen5(v & 31));
                }
                break;
            case pf32bit:
                for (int x = 0; x < w; ++x)
                    d[x] = Color32(s[4 * x + 2], s[4 * x + 1], s[4 * x], s[4 * x + 3]);
                break;
            default: // pf24bit and pfDevice
                for (int x = 0; x < w; ++x)
                    d[x] = Color32(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
                break;
            }
        }
    });
    // Most 32-bit BMP files leave the fourth byte 0 because they carry no alpha at all; taken as
    // alpha, the picture would vanish when blended. A fourth byte that is 0 throughout means opaque.
    if (pf == pf32bit && std::none_of(bits_.begin(), bits_.end(), [](TColor32 c) { return AlphaComponent(c) != 0; }))
        for (TColor32& c : bits_)
            c |= 0xFF000000;
    // A bitmap marked transparent carries its transparency as one colour (a keyed PNG, an icon's
    // mask): that colour becomes alpha 0, so it is drawn as the 32-bit pictures' alpha is.
    if (bmp->Transparent() && pf != pf32bit) {
        // The key is built with alpha 255, as are the pixels converted above, so whole words can
        // be compared.
        const TColor32 key = Color32(bmp->TransparentColor());
        for (TColor32& c : bits_)
            if (c == key)
                c = SetAlpha(key, 0);
    }
}

void TBitmap32::AssignTo(TBitmap& target) const
{
    // Emptied first so that the format change has no pixels to convert.
    target.SetSize(0, 0);
    target.SetPixelFormat(pf32bit);
    target.SetSize(width_, height_);
    for (int y = 0; y < height_; ++y) {
        // Bytes go out in the blue, green, red, alpha order that Assign reads back. A picture
        // whose alpha is 0 throughout returns from Assign as opaque, though.
        uint8_t* d = target.ScanLine(y);
        const TColor32* s = ScanLine(y);
        for (int x = 0; x < width_; ++x) {
            d[4 * x] = BlueComponent(s[x]);
            d[4 * x + 1] = GreenComponent(s[x]);
            d[4 * x + 2] = RedComponent(s[x]);
            d[4 * x + 3] = AlphaComponent(s[x]);
        }
    }
}

QImage TBitmap32::View()
{
    // Painting on the returned image writes straight into bits_. The change is marked when the
    // view is made, not at each later write.
    Touch();
    if (Empty())
        return QImage();
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "TColor32 bits are viewed as little-endian ARGB32");
    return QImage(reinterpret_cast<uchar*>(bits_.data()), width_, height_, qsizetype(width_) * 4,
                  QImage::Format_ARGB32);
}

QImage TBitmap32::View() const
{
    if (Empty())
        return QImage();
    // The stamp is left alone, so looking at the bitmap does not make cached pictures of it stale.
    return QImage(reinterpret_cast<const uchar*>(bits_.data()), width_, height_, qsizetype(width_) * 4,
                  QImage::Format_ARGB32);
}

void TBitmap32::FromQImage(const QImage& image)
{
    if (image.isNull()) {
        SetSize(0, 0);
        return;
    }
    // Checked before Qt converts, so an absurd picture fails here and not inside Qt.
    const uint64_t bytes = uint64_t(image.width()) * uint64_t(image.height()) * sizeof(TColor32);
    if (bytes > kMaxPictureBytes)
        throw EOutOfMemory("Bitmap too large (" + std::to_string(image.width()) + " x " +
                           std::to_string(image.height()) + ")");
    const QImage argb = image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull())
        throw EOutOfMemory("Out of memory converting a picture");
    SetSize(argb.width(), argb.height());
    // Copied row by row because a QImage may have its own row stride, while rows here are packed.
    for (int y = 0; y < height_; ++y)
        std::memcpy(ScanLine(y), argb.constScanLine(y), size_t(width_) * 4);
}
