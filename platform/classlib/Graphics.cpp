/*
 * Keeps pictures as rows of pixels in memory, converts them between pixel formats, reads and
 * writes them as BMP, draws them through Qt and picks a graphic class by file extension. Rows sit
 * in bits_, stride_ bytes each with the top row first, so the BMP code flips bottom-up files on
 * the way in and writes rows in reverse. New pixel buffers are sized by newBits, and resizing,
 * converting and loading fill a separate buffer or bitmap that is taken over last, so a failure
 * leaves the old picture in place. Other graphics become bitmaps through AssignTo. The format
 * registry and the progress hook are shared between threads and guarded by locks.
 */
#include "platform/classlib/Graphics.h"
#include "platform/filestreams/ByteOrder.h"

#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

// System colours as a desktop theme shows them; resolved once, never from the widget style,
// so that core code stays headless.
TColor ColorToRGB(TColor color)
{
    // A system colour has the clSystemColor bits set and its index in the low byte. Any other
    // value is a plain colour and just loses its top byte.
    if ((color & clSystemColor) != clSystemColor)
        return color & 0xFFFFFF;
    switch (color & 0xFF) {
    case 5: return clWhite;            // window
    case 8: return clBlack;            // window text
    case 13: return RGB(0x33, 0x99, 0xFF); // highlight
    case 14: return clWhite;           // highlight text
    case 15: return RGB(0xF0, 0xF0, 0xF0); // button face
    case 16: return RGB(0xA0, 0xA0, 0xA0); // button shadow
    case 20: return clWhite;           // button highlight
    default: return RGB(0xC0, 0xC0, 0xC0);
    }
}

// The 15-bit format counts as 16 because its pixels take two bytes. Formats without a case,
// pfCustom among them, give 0, which makes the row size computed in newBits 0 as well.
int BitsOfPixelFormat(TPixelFormat pf)
{
    switch (pf) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit:
    case pfDevice: return 24;
    case pf32bit: return 32;
    default: return 0;
    }
}

// --- TGraphic ---

namespace {
// Guards both the hook and the thread id, which belong together.
std::mutex progressHookMutex;
TProgressEvent progressHook;
std::thread::id progressHookThread;
} // namespace

// Replaces the previous hook and ties the new one to the calling thread: graphics loaded on other
// threads do not reach it. An empty hook turns the reports off.
void SetGraphicProgressHook(TProgressEvent hook)
{
    std::lock_guard lock(progressHookMutex);
    progressHook = std::move(hook);
    progressHookThread = std::this_thread::get_id();
}

void TGraphic::Progress(TProgressStage stage, uint8_t percent, bool redraw, const TRect& rect,
                        const std::string& message)
{
    // A handler on the graphic itself takes the report, and the shared hook is then not called.
    if (OnProgress) {
        OnProgress(stage, percent, redraw, rect, message);
        return;
    }
    // The hook is copied under the lock and called after its release, so it may load another
    // graphic or call SetGraphicProgressHook without waiting on a mutex its own thread holds.
    TProgressEvent hook;
    {
        std::lock_guard lock(progressHookMutex);
        if (!progressHook || progressHookThread != std::this_thread::get_id())
            return;
        hook = progressHook;
    }
    hook(stage, percent, redraw, rect, message);
}

// The number of exceptions in flight is noted here for the destructor to compare with. If a
// handler throws from the psStarting report, construction fails and no psEnding follows.
TProgressScope::TProgressScope(TGraphic& graphic, std::string message)
    : graphic_(graphic), message_(std::move(message)), exceptions_(std::uncaught_exceptions())
{
    graphic_.Progress(psStarting, 0, message_);
}

TProgressScope::~TProgressScope()
{
    try {
        // More exceptions in flight than at the start mean the scope is being left by a throw,
        // reported as 0 percent instead of 100. Comparing counts keeps this right for a scope
        // opened during the unwinding of an earlier exception.
        graphic_.Progress(psEnding, std::uncaught_exceptions() > exceptions_ ? 0 : 100, message_);
    } catch (...) {
        // A handler must not turn the end of a load into a second exception.
    }
}

void TGraphic::SaveToClipboardFormat(QMimeData& data)
{
    TBitmap bitmap;
    AssignTo(bitmap);
    bitmap.SaveToClipboardFormat(data);
}

// The image passes through a temporary bitmap, so the class must have an Assign that takes a
// TBitmap; the base Assign raises EConvertError.
void TGraphic::LoadFromClipboardFormat(const QMimeData& data)
{
    TBitmap bitmap;
    bitmap.LoadFromClipboardFormat(data);
    Assign(bitmap);
}

// The buffer reads through the file stream and is declared after it, so it is destroyed first.
void TGraphic::LoadFromFile(const std::filesystem::path& file)
{
    TFileStream s(file, fmOpenRead);
    TBufferedStream b(s);
    LoadFromStream(b);
}

void TGraphic::SaveToFile(const std::filesystem::path& file)
{
    TFileStream s(file, fmCreate);
    SaveToStream(s);
}

// Reached when a class has no rule of its own for the source; the message names both classes.
void TGraphic::Assign(const TGraphic& source)
{
    throw EConvertError(std::string("Cannot assign ") + source.ClassName() + " to " + ClassName());
}

// Default conversion: the graphic draws itself at its own size on a white 24-bit bitmap, so
// transparent parts come out white.
void TGraphic::AssignTo(TBitmap& target) const
{
    target.SetPixelFormat(pf24bit);
    // Going through 0 x 0 drops the old pixels. Without it SetSize would return at once for an
    // equal size, or copy the overlapping part of the old picture.
    target.SetSize(0, 0);
    target.SetSize(Width(), Height());
    if (target.Empty())
        return;
    // For 24 bits View wraps the target's own bytes, so what the painter draws lands in the target
    // without copying back.
    QImage view = target.View();
    view.fill(Qt::white);
    QPainter p(&view);
    Draw(p, QRect(0, 0, Width(), Height()));
}

// --- TBitmap ---

void TBitmap::SaveToClipboardFormat(QMimeData& data)
{
    // An empty bitmap leaves the clipboard data untouched. ToQImage hands over a deep copy, so the
    // data does not depend on this bitmap's lifetime.
    if (!Empty())
        data.setImageData(ToQImage());
}

void TBitmap::LoadFromClipboardFormat(const QMimeData& data)
{
    if (!data.hasImage())
        throw EInvalidGraphic("Unsupported clipboard format");
    // The cast gives a null image when the stored value does not convert to a QImage, hence the
    // second check.
    const QImage image = qvariant_cast<QImage>(data.imageData());
    if (image.isNull())
        throw EInvalidGraphic("Unsupported clipboard format");
    FromQImage(image);
}

namespace {

// One pixel in the byte order of the 24- and 32-bit rows.
struct Bgra {
    uint8_t b, g, r, a;
};

std::vector<TRGBQuad> halftonePalette()
{
    // RRRGGGBB, the same fixed palette the packed bitmap model uses.
    std::vector<TRGBQuad> pal(256);
    // Spreads three bits of red and green over 0 to 255 with rounding: level 3 gives (3 * 255 + 3)
    // / 7 = 109 and level 7 gives 255. Two bits of blue step by 85. The layout must match the
    // index that writePixel packs for 8-bit pixels.
    for (int i = 0; i < 256; ++i) {
        pal[i].rgbRed = uint8_t((((i >> 5) & 7) * 255 + 3) / 7);
        pal[i].rgbGreen = uint8_t((((i >> 2) & 7) * 255 + 3) / 7);
        pal[i].rgbBlue = uint8_t((i & 3) * 85);
    }
    return pal;
}

std::vector<TRGBQuad> vgaPalette()
{
    static const uint8_t c[16][3] = {{0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0}, {0, 0, 128},
                                     {128, 0, 128}, {0, 128, 128}, {192, 192, 192}, {128, 128, 128},
                                     {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255},
                                     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    std::vector<TRGBQuad> pal(16);
    // The table lists red, green, blue while TRGBQuad starts with blue, so the columns are taken
    // in reverse.
    for (int i = 0; i < 16; ++i)
        pal[i] = TRGBQuad{c[i][2], c[i][1], c[i][0], 0};
    return pal;
}

// Returns the pixel in 8-bit channels, with alpha 255 for every format but 32-bit. Nothing checks
// x, so the caller must keep it within the row.
Bgra readPixel(const uint8_t* row, int x, TPixelFormat pf, const std::vector<TRGBQuad>& pal)
{
    // An index past the end of the palette reads as black.
    auto fromPal = [&](int idx) {
        if (idx < int(pal.size()))
            return Bgra{pal[idx].rgbBlue, pal[idx].rgbGreen, pal[idx].rgbRed, 255};
        return Bgra{0, 0, 0, 255};
    };
    switch (pf) {
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 7 - 2 = 5.
    case pf1bit: return fromPal((row[x >> 3] >> (7 - (x & 7))) & 1);
    // Two pixels share a byte, the even one in the high half.
    case pf4bit: return fromPal((x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4));
    case pf8bit: return fromPal(row[x]);
    case pf15bit: {
        uint16_t v = uint16_t(row[2 * x] | (row[2 * x + 1] << 8));
        int r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        // The top bits of a channel are repeated in its low bits, so the full range is reached: 31
        // becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132.
        return Bgra{uint8_t((b << 3) | (b >> 2)), uint8_t((g << 3) | (g >> 2)), uint8_t((r << 3) | (r >> 2)), 255};
    }
    case pf16bit: {
        uint16_t v = uint16_t(row[2 * x] | (row[2 * x + 1] << 8));
        int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        // Green has six bits here and is filled with its top two: 63 becomes 252 | 3 = 255.
        return Bgra{uint8_t((b << 3) | (b >> 2)), uint8_t((g << 2) | (g >> 4)), uint8_t((r << 3) | (r >> 2)), 255};
    }
    case pf32bit: return Bgra{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    default: return Bgra{row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
    }
}

// Smallest squared distance over blue, green and red; alpha is ignored. Equal distances keep the
// lower index, and an empty palette gives 0. The largest distance, 3 * 255 * 255 = 195075, fits an
// int easily.
int nearestIndex(const std::vector<TRGBQuad>& pal, Bgra c)
{
    int best = 0, bestD = INT32_MAX;
    for (int i = 0; i < int(pal.size()); ++i) {
        int db = pal[i].rgbBlue - c.b, dg = pal[i].rgbGreen - c.g, dr = pal[i].rgbRed - c.r;
        int d = db * db + dg * dg + dr * dr;
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

// Stores the colour as closely as the format allows. For 1 and 4 bits the neighbours in the same
// byte are kept, and pal must have no more than 2 or 16 entries, or the index would not fit its
// bits.
void writePixel(uint8_t* row, int x, TPixelFormat pf, Bgra c, const std::vector<TRGBQuad>& pal)
{
    switch (pf) {
    case pf1bit: {
        int idx = nearestIndex(pal, c);
        // x = 10 gives the mask 0x80 >> 2 = 0x20 in byte 1, the same bit readPixel looks at.
        uint8_t m = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = idx ? (row[x >> 3] | m) : (row[x >> 3] & ~m);
        break;
    }
    case pf4bit: {
        int idx = nearestIndex(pal, c);
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? uint8_t((b & 0xF0) | idx) : uint8_t((b & 0x0F) | (idx << 4));
        break;
    }
    case pf8bit:
        // The index is packed as RRRGGGBB without a search, so pal is not consulted and the result
        // is right only with halftonePalette. Red 200, green 100, blue 50 give 192 | 12 | 0 = 204,
        // which that palette shows as 219, 109, 0.
        row[x] = uint8_t((c.r & 0xE0) | ((c.g >> 3) & 0x1C) | (c.b >> 6));
        break;
    case pf15bit: {
        // Low bits are cut off, not rounded, and the top bit stays 0.
        uint16_t v = uint16_t(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
        break;
    }
    case pf16bit: {
        uint16_t v = uint16_t(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
        break;
    }
    case pf32bit:
        row[4 * x] = c.b, row[4 * x + 1] = c.g, row[4 * x + 2] = c.r, row[4 * x + 3] = c.a;
        break;
    default:
        row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
        break;
    }
}

} // namespace

TBitmap::TBitmap(TBitmap&& other) noexcept { *this = std::move(other); }

// Takes over the pixels and the transparency settings and leaves the other bitmap at 0 x 0 with no
// bytes or palette, so its size still agrees with its buffer. OnProgress is not moved.
TBitmap& TBitmap::operator=(TBitmap&& other) noexcept
{
    if (this == &other)
        return *this;
    transparent_ = other.transparent_;
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    stride_ = std::exchange(other.stride_, 0);
    pixelFormat_ = other.pixelFormat_;
    bits_ = std::move(other.bits_);
    other.bits_.clear();
    palette_ = std::move(other.palette_);
    other.palette_.clear();
    transparentColor_ = other.transparentColor_;
    return *this;
}

// Checks the size, allocates the rows and returns the row length through stride. With zeroed false
// the contents are not set, and the caller has to write them.
TPixelBytes TBitmap::newBits(int w, int h, TPixelFormat pf, int& stride, bool zeroed)
{
    if (w < 0 || h < 0)
        throw EInvalidGraphic("Invalid bitmap size");
    // Rows are rounded up to 4 bytes, as BMP needs: 5 pixels of 24 bits are 120 bits, giving (120
    // + 31) / 32 * 4 = 16 bytes. The 64-bit arithmetic keeps a large width from overflowing before
    // the limit is checked.
    int64_t s = ((int64_t(w) * BitsOfPixelFormat(pf) + 31) / 32) * 4;
    if (uint64_t(s) * uint64_t(h) > kMaxPictureBytes)
        throw EOutOfMemory("Bitmap too large: " + std::to_string(w) + " x " + std::to_string(h));
    TPixelBytes bits = zeroed ? TPixelBytes(size_t(s) * size_t(h), 0) : TPixelBytes(size_t(s) * size_t(h));
    stride = int(s);
    return bits;
}

// For decoders that write every pixel themselves. The old pixels and palette are gone afterwards,
// so an indexed picture needs its palette set after this call.
void TBitmap::AllocateForOverwrite(int w, int h, TPixelFormat pf)
{
    int stride = 0;
    TPixelBytes bits = newBits(w, h, pf, stride, false);
    // The bits that pad each row to 4 bytes are not the decoder's: they are cleared, since rows are
    // written out whole (BMP) and must not carry an earlier picture's bytes. That takes in the
    // last pixel byte when the row ends inside it (a decoder writes only its pixels' bits there).
    const size_t used = size_t(w) * size_t(BitsOfPixelFormat(pf)) / 8;
    // Example: 5 pixels of 4 bits are 20 bits, so used is 2 and the stride 4. Bytes 2 and 3 are
    // cleared, byte 2 being the one that holds the fifth pixel.
    if (used < size_t(stride))
        for (int y = 0; y < h; ++y)
            std::memset(bits.data() + size_t(y) * size_t(stride) + used, 0, size_t(stride) - used);
    width_ = w;
    height_ = h;
    pixelFormat_ = pf;
    stride_ = stride;
    bits_ = std::move(bits);
    palette_.clear();
}

// Unlike SetSize this carries no old pixels over and leaves palette_ alone; the loaders set the
// palette themselves.
void TBitmap::allocate(int w, int h, TPixelFormat pf)
{
    int stride = 0;
    TPixelBytes bits = newBits(w, h, pf, stride);
    width_ = w;
    height_ = h;
    pixelFormat_ = pf;
    stride_ = stride;
    bits_ = std::move(bits);
}

// Keeps the part of the picture that fits, anchored at the top-left corner, and keeps the pixel
// format.
void TBitmap::SetSize(int w, int h)
{
    if (w == width_ && h == height_)
        return;
    TPixelFormat pf = pixelFormat_;
    int stride = 0;
    TPixelBytes bits = newBits(w, h, pf, stride);
    // Rounded up to whole bytes so that a last byte shared by several pixels is taken too: 5
    // pixels of 4 bits are 20 bits, or 3 bytes.
    int copyBits = int(std::min(width_, w)) * BitsOfPixelFormat(pf);
    size_t copyBytes = size_t((copyBits + 7) / 8);
    // Old and new rows can differ in length, so each row is copied by itself.
    for (int y = 0; y < std::min(height_, h); ++y)
        std::memcpy(bits.data() + size_t(y) * stride, bits_.data() + size_t(y) * stride_, copyBytes);
    // An indexed bitmap needs colours before it can be drawn or converted; a palette that is
    // already there is kept.
    if ((pf == pf1bit || pf == pf4bit || pf == pf8bit) && palette_.empty())
        palette_ = pf == pf1bit ? std::vector<TRGBQuad>{{0, 0, 0, 0}, {255, 255, 255, 0}}
                  : pf == pf4bit ? vgaPalette() : halftonePalette();
    width_ = w;
    height_ = h;
    stride_ = stride;
    bits_ = std::move(bits);
}

// Converts the pixels through their colours, not their indexes. An indexed target gets its fixed
// palette and loses what that cannot show; other targets end with no palette.
void TBitmap::SetPixelFormat(TPixelFormat pf)
{
    if (pf == pfDevice)
        pf = pf24bit;
    if (pf == pfCustom)
        throw EInvalidGraphicOperation("Invalid pixel format");
    if (pf == pixelFormat_)
        return;
    const TPixelFormat oldPf = pixelFormat_;
    // A reference, not a copy: palette_ must stay unchanged until the loop has read the last
    // pixel, which is why the new palette grows in pal and is moved in at the end.
    const std::vector<TRGBQuad>& oldPal = palette_;
    int stride = 0;
    TPixelBytes bits = newBits(width_, height_, pf, stride);
    std::vector<TRGBQuad> pal;
    if (pf == pf1bit)
        pal = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    else if (pf == pf4bit)
        pal = vgaPalette();
    else if (pf == pf8bit)
        pal = halftonePalette();
    for (int y = 0; y < height_; ++y) {
        const uint8_t* src = bits_.data() + size_t(y) * stride_;
        uint8_t* dst = bits.data() + size_t(y) * stride;
        // The three direct branches give the same colours as the general one without a call per
        // pixel.
        if (oldPf == pf24bit && pf == pf32bit) {
            // The alpha byte starts at 0, as in the general branch below. Draw ignores it.
            for (int x = 0; x < width_; ++x)
                dst[4 * x] = src[3 * x], dst[4 * x + 1] = src[3 * x + 1], dst[4 * x + 2] = src[3 * x + 2], dst[4 * x + 3] = 0;
        } else if (oldPf == pf32bit && pf == pf24bit) {
            for (int x = 0; x < width_; ++x)
                dst[3 * x] = src[4 * x], dst[3 * x + 1] = src[4 * x + 1], dst[3 * x + 2] = src[4 * x + 2];
        } else if (oldPf == pf8bit && (pf == pf24bit || pf == pf32bit)) {
            const int n = pf == pf24bit ? 3 : 4;
            for (int x = 0; x < width_; ++x) {
                // An index beyond the palette becomes black, as in readPixel.
                const TRGBQuad q = src[x] < oldPal.size() ? oldPal[src[x]] : TRGBQuad{};
                dst[n * x] = q.rgbBlue, dst[n * x + 1] = q.rgbGreen, dst[n * x + 2] = q.rgbRed;
            }
        } else {
            for (int x = 0; x < width_; ++x) {
                // A pfDevice bitmap stores 24-bit rows, so it is read as such.
                Bgra c = readPixel(src, x, oldPf == pfDevice ? pf24bit : oldPf, oldPal);
                if (pf == pf32bit && oldPf != pf32bit)
                    c.a = 0;
                writePixel(dst, x, pf, c, pal);
            }
        }
    }
    pixelFormat_ = pf;
    stride_ = stride;
    bits_ = std::move(bits);
    palette_ = std::move(pal);
}

// Row 0 is the top. The pointer leads into bits_ and dies when the buffer is replaced, as by
// SetSize, SetPixelFormat or a load.
uint8_t* TBitmap::ScanLine(int row)
{
    if (row < 0 || row >= height_)
        throw EInvalidGraphicOperation("Scan line index out of range");
    return bits_.data() + size_t(row) * stride_;
}

const uint8_t* TBitmap::ScanLine(int row) const
{
    if (row < 0 || row >= height_)
        throw EInvalidGraphicOperation("Scan line index out of range");
    return bits_.data() + size_t(row) * stride_;
}

TColor TBitmap::TransparentColor() const
{
    // A colour that was set explicitly wins. An empty bitmap has no corner pixel to read, so it
    // returns clDefault itself.
    if (transparentColor_ != clDefault || Empty())
        return transparentColor_;
    // The class library's default: the colour of the bottom-left pixel.
    Bgra c = readPixel(ScanLine(height_ - 1), 0, pixelFormat_ == pfDevice ? pf24bit : pixelFormat_, palette_);
    return RGB(c.r, c.g, c.b);
}

// Except for 4 bits the QImage uses this bitmap's bytes directly: painting on it changes the
// bitmap, and it must not outlive or outlast a change of the buffer.
QImage TBitmap::View()
{
    if (Empty())
        return QImage();
    auto colorTable = [&] {
        QList<QRgb> t;
        for (const auto& q : palette_)
            t.push_back(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
        return t;
    };
    QImage img;
    switch (pixelFormat_) {
    case pf1bit:
        img = QImage(bits_.data(), width_, height_, stride_, QImage::Format_Mono);
        img.setColorTable(colorTable());
        return img;
    case pf8bit:
        img = QImage(bits_.data(), width_, height_, stride_, QImage::Format_Indexed8);
        img.setColorTable(colorTable());
        return img;
    case pf4bit: {
        // Qt has no 4-bit format, so the indexes are unpacked to one byte each. This image is a
        // copy, and painting on it does not reach the bitmap.
        QImage out(width_, height_, QImage::Format_Indexed8);
        out.setColorTable(colorTable());
        for (int y = 0; y < height_; ++y) {
            const uint8_t* s = ScanLine(y);
            uint8_t* d = out.scanLine(y);
            for (int x = 0; x < width_; ++x)
                d[x] = (x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4);
        }
        return out;
    }
    case pf15bit: return QImage(bits_.data(), width_, height_, stride_, QImage::Format_RGB555);
    case pf16bit: return QImage(bits_.data(), width_, height_, stride_, QImage::Format_RGB16);
    // ARGB32 is a 32-bit word, which a little-endian machine stores as blue, green, red, alpha,
    // the order of the rows here.
    case pf32bit: return QImage(bits_.data(), width_, height_, stride_, QImage::Format_ARGB32);
    default: return QImage(bits_.data(), width_, height_, stride_, QImage::Format_BGR888);
    }
}

// The copy owns its pixels and may outlive the bitmap. The const_cast holds because the view is
// only read.
QImage TBitmap::ToQImage() const { return const_cast<TBitmap*>(this)->View().copy(); }

// An 8-bit indexed image keeps its indexes and palette. Any other format becomes 32-bit when it
// has an alpha channel and 24-bit otherwise, 1-bit images included.
void TBitmap::FromQImage(const QImage& image)
{
    TBitmap out;
    if (image.isNull()) {
        out.allocate(0, 0, pf24bit);
    } else if (image.format() == QImage::Format_Indexed8) {
        out.allocate(image.width(), image.height(), pf8bit);
        // Filled up to 256 entries so that each possible index has a colour even when the image's
        // table is shorter; the alpha of table entries is dropped.
        out.palette_.resize(256);
        auto table = image.colorTable();
        for (int i = 0; i < int(table.size()) && i < 256; ++i)
            out.palette_[i] = TRGBQuad{uint8_t(qBlue(table[i])), uint8_t(qGreen(table[i])), uint8_t(qRed(table[i])), 0};
        for (int y = 0; y < out.height_; ++y)
            std::memcpy(out.ScanLine(y), image.constScanLine(y), size_t(out.width_));
    } else {
        bool alpha = image.hasAlphaChannel();
        QImage src = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
        out.allocate(src.width(), src.height(), alpha ? pf32bit : pf24bit);
        // Only the bytes of the pixels are copied, row by row, so the row padding of the two
        // images need not agree.
        size_t rowBytes = size_t(out.width_) * (alpha ? 4 : 3);
        for (int y = 0; y < out.height_; ++y)
            std::memcpy(out.ScanLine(y), src.constScanLine(y), rowBytes);
    }
    // Only the pixels are taken; the transparency settings stay.
    takePixels(out);
}

void TBitmap::Draw(QPainter& painter, const QRect& rect) const
{
    if (Empty())
        return;
    QImage img = const_cast<TBitmap*>(this)->View();
    // Alpha bytes are ignored when drawing; otherwise the zero alpha that SetPixelFormat writes
    // would make the picture vanish.
    if (pixelFormat_ == pf32bit)
        img = img.convertToFormat(QImage::Format_RGB32);
    if (transparent_) {
        // The conversion makes a new image, so clearing pixels below does not touch bits_.
        img = img.convertToFormat(QImage::Format_ARGB32);
        TColor tc = ColorToRGB(TransparentColor());
        QRgb key = qRgb(GetRValue(tc), GetGValue(tc), GetBValue(tc));
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            // Every pixel of the key colour becomes fully transparent wherever it lies, not just
            // at the border. The top byte is masked off so that only the colour counts.
            for (int x = 0; x < img.width(); ++x)
                if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                    line[x] = 0;
        }
    }
    painter.drawImage(rect, img);
}

// Another TBitmap is copied directly, and assigning a bitmap to itself does nothing. Other
// graphics write themselves into this one through AssignTo.
void TBitmap::Assign(const TGraphic& source)
{
    if (auto* b = dynamic_cast<const TBitmap*>(&source)) {
        if (b != this)
            *this = *b;
        return;
    }
    source.AssignTo(*this);
}

// --- BMP stream format ---

namespace {


[[noreturn]] void badBitmap(const std::string& what)
{
    throw EInvalidGraphic("Bitmap image is not valid: " + what);
}

// Extracts a channel from a bit-field pixel, scaled to 8 bits.
struct Field {
    uint32_t mask = 0;
    int shift = 0, bits = 0;
    // Finds the position and width of the mask's lowest run of set bits: 0x07E0 gives shift 5 and
    // bits 6. A zero mask returns early, since the search for its first set bit would not end.
    explicit Field(uint32_t m = 0) : mask(m)
    {
        if (!m)
            return;
        while (!((m >> shift) & 1))
            ++shift;
        // The test against 32 comes first because shifting a 32-bit value by 32 is undefined; a
        // mask reaching the top bit depends on it.
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1))
            ++bits;
    }
    uint8_t get(uint32_t v) const
    {
        // A channel without a mask reads as 0.
        if (!mask)
            return 0;
        uint32_t x = (v & mask) >> shift;
        uint32_t maxv = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
        // Scales with rounding: 16 out of 31 gives (16 * 255 + 15) / 31 = 132. A 32-bit channel
        // times 255 needs the 64-bit product.
        return uint8_t((uint64_t(x) * 255 + maxv / 2) / maxv);
    }
};

// Run-length decoding straight into the rows of a bottom-up 4- or 8-bit bitmap of width x height;
// pixels that runs or deltas place outside the picture are dropped.
void decodeRle(const uint8_t* data, size_t size, bool rle4, TBitmap& out)
{
    // The bitmap must have at least one row, or the ScanLine call below raises; loadDib rejects
    // empty sizes beforehand.
    const int width = out.Width(), height = out.Height();
    size_t p = 0;
    // y counts rows from the bottom, as the file does, and row points at the matching line of the
    // top-down buffer.
    int x = 0, y = 0;
    uint8_t* row = out.ScanLine(height - 1);
    auto put = [&](uint8_t v) {
        if (x < width && y < height) {
            if (!rle4)
                row[x] = v;
            else if (x & 1)
                row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 15));
            else
                row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | (v << 4));
        }
        ++x;
    };
    // Clamping y to the height ends the main loop, and row is then left on its last valid line.
    auto toRow = [&](int64_t next) {
        y = int(std::min<int64_t>(next, height));
        if (y < height)
            row = out.ScanLine(height - 1 - y);
    };
    while (y < height) {
        // Each packet starts with two bytes. Data may stop without an end code only once the last
        // row has been closed.
        if (p + 2 > size)
            badBitmap("run-length data ends early");
        uint8_t n = data[p], c = data[p + 1];
        p += 2;
        if (n > 0) {
            // A run repeats c; with 4 bits its two halves alternate, so the bytes 05 12 give 1, 2,
            // 1, 2, 1. The rest of a run that passes the right edge is skipped.
            for (int i = 0; i < n && x < width; ++i)
                put(rle4 ? ((i & 1) ? (c & 15) : (c >> 4)) : c);
            continue;
        }
        if (c == 0) { // end of line
            x = 0;
            toRow(int64_t(y) + 1);
        } else if (c == 1) { // end of bitmap
            break;
        } else if (c == 2) { // delta
            if (p + 2 > size)
                badBitmap("run-length data ends early");
            // A delta moves right and up without writing, so the pixels it passes keep the value
            // they had. Moving past the right edge parks x at the width, where put drops pixels.
            x = int(std::min<int64_t>(int64_t(x) + data[p], int64_t(width)));
            toRow(int64_t(y) + data[p + 1]);
            p += 2;
        } else { // absolute run of c pixels, padded to 16 bits
            // Five 4-bit pixels take 3 bytes, and p then moves on by 4 to stay on a 16-bit
            // boundary. Pixels beyond the edge are dropped, but their bytes are still consumed.
            size_t bytes = rle4 ? (size_t(c) + 1) / 2 : c;
            if (p + bytes > size)
                badBitmap("run-length data ends early");
            for (int i = 0; i < c; ++i)
                put(rle4 ? ((i & 1) ? (data[p + i / 2] & 15) : (data[p + i / 2] >> 4)) : data[p + i]);
            p += (bytes + 1) & ~size_t(1);
        }
    }
}

} // namespace

// Takes everything from the current position to the end of the stream, whatever length the file
// header states, so nothing else can follow the bitmap there.
void TBitmap::LoadFromStream(TStream& stream)
{
    int64_t start = stream.Position();
    int64_t total = stream.Size() - start;
    if (total < 14 + 12)
        badBitmap("file too short");
    // One megabyte on top of the pixel limit leaves room for headers and palette. The check
    // precedes the allocation of the whole file.
    if (total > int64_t(kMaxPictureBytes) + (1 << 20))
        badBitmap("file too large");
    std::vector<uint8_t> file(static_cast<size_t>(total));
    stream.ReadBuffer(file.data(), total);
    if (file[0] != 'B' || file[1] != 'M')
        badBitmap("no BM signature");
    uint32_t offBits = GetLE32(&file[10]);
    // An offset of 0 counts as not given, and the pixels are then expected right after the
    // palette. 14 + 12 is the file header plus the smallest picture header.
    if (offBits != 0 && (offBits < 14 + 12 || offBits > file.size()))
        badBitmap("pixel offset outside the file");
    // loadDib counts from the picture header, so a file offset of 54 becomes 40.
    loadDib(file.data() + 14, file.size() - 14, offBits ? offBits - 14 : 0);
}

// There is no file header here, so the pixels follow the palette. With rawAlpha, 32-bit pixels
// whose fourth bytes are all zero keep them instead of becoming opaque.
void TBitmap::LoadFromDIB(const uint8_t* dib, size_t size, bool rawAlpha) { loadDib(dib, size, 0, rawAlpha); }

void TBitmap::loadDib(const uint8_t* dib, size_t size, size_t pixelOffset, bool rawAlpha)
{
    if (size < 12)
        badBitmap("header too short");
    uint32_t hdr = GetLE32(dib);
    // From here on fields inside the header can be read without further checks, because it lies
    // wholly within the data.
    if (hdr < 12 || hdr > size)
        badBitmap("bad header size");
    int64_t w, h;
    int bpp;
    uint32_t compression = 0, clrUsed = 0;
    bool core = hdr < 16;
    // The small header has 16-bit sizes and 3-byte palette entries; the height is read as signed,
    // so it can also mark a top-down picture.
    if (core) {
        w = GetLE16(dib + 4);
        h = int16_t(GetLE16(dib + 6));
        bpp = GetLE16(dib + 10);
    } else {
        if (hdr < 40 && hdr != 16 && hdr != 64)
            badBitmap("bad header size");
        w = int32_t(GetLE32(dib + 4));
        h = int32_t(GetLE32(dib + 8));
        bpp = GetLE16(dib + 14);
        // Fields that a shorter header does not reach keep their zero defaults: no compression and
        // a full palette.
        if (hdr >= 20)
            compression = GetLE32(dib + 16);
        if (hdr >= 36)
            clrUsed = GetLE32(dib + 32);
    }
    // A negative height means the first row in the file is the top one. Held in 64 bits, even the
    // lowest 32-bit value can be negated.
    bool topDown = h < 0;
    if (topDown)
        h = -h;
    if (w <= 0 || h <= 0 || w > 0x7FFFFFF || h > 0x7FFFFFF)
        badBitmap("invalid size " + std::to_string(w) + " x " + std::to_string(h));
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        badBitmap("unsupported bit count " + std::to_string(bpp));
    bool rle8 = compression == 1, rle4 = compression == 2, fields = compression == 3 || compression == 6;
    if (compression > 3 && compression != 6)
        badBitmap("unsupported compression " + std::to_string(compression));
    if ((rle8 && bpp != 8) || (rle4 && bpp != 4) || (fields && bpp != 16 && bpp != 32))
        badBitmap("compression does not fit the bit count");
    if ((rle8 || rle4) && topDown)
        badBitmap("run-length data must be bottom-up");

    // pos moves past the header, then the bit masks, then the palette, to where the pixels start.
    size_t pos = hdr;
    uint32_t masks[4] = {0, 0, 0, 0};
    if (fields) {
        int n = compression == 6 ? 4 : 3;
        // A header of at least 52 bytes (56 with four masks) contains the masks. After a shorter
        // one they follow as separate data, and pos has to step over them.
        if (hdr >= 40 + 4u * n) {
            for (int i = 0; i < n; ++i)
                masks[i] = GetLE32(dib + 40 + 4 * i);
        } else {
            if (pos + 4u * n > size)
                badBitmap("bit fields missing");
            for (int i = 0; i < n; ++i)
                masks[i] = GetLE32(dib + pos + 4 * i);
            pos += 4u * n;
        }
        if (hdr >= 56 && compression == 3)
            masks[3] = GetLE32(dib + 52);
    }
    std::vector<TRGBQuad> pal;
    if (bpp <= 8) {
        // A count of 0 stands for the full palette, 256 entries at 8 bits, and a larger count is
        // cut to that.
        uint32_t n = clrUsed ? clrUsed : (1u << bpp);
        if (n > (1u << bpp))
            n = 1u << bpp;
        int entry = core ? 3 : 4;
        if (pos + size_t(n) * entry > size)
            badBitmap("palette ends early");
        pal.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = dib + pos + size_t(i) * entry;
            pal[i] = TRGBQuad{e[0], e[1], e[2], 0};
        }
        pos += size_t(n) * entry;
    } else if (clrUsed && !core) {
        // Pictures of more than 8 bits may carry a palette too. It is skipped, and the limit keeps
        // pos inside the data.
        pos += std::min<size_t>(size_t(clrUsed) * 4, size - pos);
    }
    // A file header's pixel offset wins over "right after the palette" when it points past the header.
    if (pixelOffset >= hdr && pixelOffset <= size)
        pos = pixelOffset;
    // 16-bit pixels are taken as five bits per channel unless the masks below show six for green.
    TPixelFormat pf = bpp == 1 ? pf1bit : bpp == 4 ? pf4bit : bpp == 8 ? pf8bit
                    : bpp == 24 ? pf24bit : bpp == 32 ? pf32bit : pf15bit;
    if (bpp == 16 && fields && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
        pf = pf16bit;
    // Masks that match a layout the bitmap can hold let the rows be copied as they are. Other
    // masks, such as 32-bit pixels with red in the lowest byte, are unpacked pixel by pixel to 32
    // bits.
    bool convertFields = fields && !(bpp == 16 && (pf == pf16bit || (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)))
                         && !(bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF);
    if (convertFields)
        pf = pf32bit;
    const uint8_t* pixels = dib + pos;
    size_t avail = size - pos;
    int64_t srcStride = ((w * bpp + 31) / 32) * 4;
    // Checked before the picture is sized. A run packet gives at most 255 pixels for two bytes;
    // deltas and an early end leave pixels undescribed, so the data must at least be able to
    // describe half the picture, as for raw data.
    if ((rle8 || rle4) && uint64_t(avail) * 255 < uint64_t(w) * uint64_t(h))
        badBitmap("run-length data ends early");
    // A last row without its padding is accepted; anything shorter is a truncated file.
    int64_t need = srcStride * (h - 1) + (w * bpp + 7) / 8;
    if (!(rle8 || rle4) && int64_t(avail) < need)
        badBitmap("pixel data ends early");
    // Loaded into a bitmap of its own: a file that fails halfway leaves this one as it was.
    TBitmap out;
    out.allocate(int(w), int(h), pf);
    out.palette_ = std::move(pal);
    // A file may list fewer colours than its pixels can index; the missing ones are added as
    // black.
    if (bpp <= 8 && out.palette_.size() < (1u << bpp))
        out.palette_.resize(1u << bpp);

    if (rle8 || rle4) {
        decodeRle(pixels, avail, rle4, out);
        takePixels(out);
        return;
    }
    Field fr(masks[0]), fg(masks[1]), fb(masks[2]), fa(masks[3]);
    int64_t rowBytes = (w * bpp + 7) / 8;
    // The fourth byte of 32-bit pixels is alpha only when the header says so (an alpha mask) or
    // when some pixel uses it; plain RGB files that leave it zero are opaque.
    bool anyAlpha = false;
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* src = pixels + srcStride * y;
        // Bottom-up files are turned over here, since the buffer starts with the top row.
        uint8_t* dst = out.ScanLine(int(topDown ? y : h - 1 - y));
        if (!convertFields) {
            // Copies the pixel bytes without the padding, which the last row of the file may lack.
            std::memcpy(dst, src, size_t(rowBytes));
            // The search for a used alpha byte stops at the first one found.
            if (bpp == 32 && !anyAlpha)
                for (int64_t x = 0; x < w && !anyAlpha; ++x)
                    anyAlpha = dst[4 * x + 3] != 0;
            continue;
        }
        for (int64_t x = 0; x < w; ++x) {
            uint32_t v = bpp == 16 ? GetLE16(src + 2 * x) : GetLE32(src + 4 * x);
            dst[4 * x] = fb.get(v);
            dst[4 * x + 1] = fg.get(v);
            dst[4 * x + 2] = fr.get(v);
            // Without an alpha mask, unpacked pixels are opaque.
            dst[4 * x + 3] = masks[3] ? fa.get(v) : 255;
        }
    }
    // With bit fields the header decides: no alpha mask means opaque whatever the fourth bytes
    // hold. Without them the bytes decide, and all zero means opaque unless rawAlpha asks to keep
    // them.
    if (bpp == 32 && !convertFields && (fields ? masks[3] == 0 : !anyAlpha && !rawAlpha))
        for (int64_t y = 0; y < h; ++y) {
            uint8_t* row = out.ScanLine(int(y));
            for (int64_t x = 0; x < w; ++x)
                row[4 * x + 3] = 255;
        }
    takePixels(out);
}

// Takes size, format, rows and palette and leaves from at 0 x 0. Unlike the move assignment it
// does not touch transparent_ and transparentColor_, so a load keeps those settings.
void TBitmap::takePixels(TBitmap& from)
{
    width_ = std::exchange(from.width_, 0);
    height_ = std::exchange(from.height_, 0);
    stride_ = std::exchange(from.stride_, 0);
    pixelFormat_ = from.pixelFormat_;
    bits_ = std::move(from.bits_);
    palette_ = std::move(from.palette_);
}

void TBitmap::SaveToStream(TStream& stream)
{
    TPixelFormat pf = pixelFormat_ == pfDevice ? pf24bit : pixelFormat_;
    int bpp = BitsOfPixelFormat(pf);
    // Only the format with six green bits needs masks in the file; loadDib reads 16-bit pixels
    // without masks as 15-bit.
    bool fields = pf == pf16bit;
    uint32_t palCount = bpp <= 8 ? (1u << bpp) : 0;
    // An 8-bit picture has 14 + 40 + 256 * 4 = 1078 bytes before its pixels; this sum is also the
    // pixel offset written below and must match what is appended.
    uint32_t headerBytes = 14 + 40 + (fields ? 12 : 0) + palCount * 4;
    uint32_t imageBytes = uint32_t(stride_) * uint32_t(height_);
    std::vector<uint8_t> head;
    head.reserve(headerBytes);
    head.push_back('B');
    head.push_back('M');
    AppendLE32(head, headerBytes + imageBytes);
    AppendLE32(head, 0);
    AppendLE32(head, headerBytes);
    AppendLE32(head, 40);
    AppendLE32(head, uint32_t(width_));
    // A positive height announces bottom-up rows, which the loop at the end delivers.
    AppendLE32(head, uint32_t(height_));
    AppendLE16(head, 1);
    AppendLE16(head, uint16_t(bpp));
    AppendLE32(head, fields ? 3 : 0);
    AppendLE32(head, imageBytes);
    AppendLE32(head, 3780); // 96 dpi
    AppendLE32(head, 3780);
    AppendLE32(head, palCount);
    AppendLE32(head, 0);
    if (fields) {
        AppendLE32(head, 0xF800);
        AppendLE32(head, 0x07E0);
        AppendLE32(head, 0x001F);
    }
    for (uint32_t i = 0; i < palCount; ++i) {
        // The header promises a full palette, so missing entries are written as black.
        TRGBQuad q = i < palette_.size() ? palette_[i] : TRGBQuad{};
        head.push_back(q.rgbBlue);
        head.push_back(q.rgbGreen);
        head.push_back(q.rgbRed);
        head.push_back(0);
    }
    stream.WriteBuffer(head.data(), int64_t(head.size()));
    // stride_ already has BMP's 4-byte rounding, so rows go out whole. Alpha of 32-bit pixels is
    // included without a mask, and loadDib recognises it by a nonzero byte.
    for (int y = height_ - 1; y >= 0; --y)
        stream.WriteBuffer(bits_.data() + size_t(y) * stride_, stride_);
}

// --- TPicture and the registry ---

namespace {

struct Registry {
    std::shared_mutex lock;
    std::list<TGraphicFormat> formats; // stable addresses for FindFormat
    Registry()
    {
        // Present from the start and first in the list, so a later registration for "bmp" is found
        // before it.
        formats.push_back({"bmp", "Bitmaps", "TBitmap", [] { return std::make_unique<TBitmap>(); }});
    }
};

Registry& registry()
{
    // Built on the first call, so other units can register formats during their own start-up
    // whatever the order, and C++ makes that first call thread-safe.
    static Registry r;
    return r;
}

// "Photo.PNG" gives "png"; a name without an extension gives an empty string.
std::string extensionOf(const std::filesystem::path& file)
{
    std::string e = file.extension().string();
    if (!e.empty() && e[0] == '.')
        e.erase(0, 1);
    return LowerCase(e);
}

} // namespace

// A picture that holds another kind of graphic, or none, gets a new empty bitmap here. The old
// graphic is discarded, not converted.
TBitmap& TPicture::Bitmap()
{
    if (!dynamic_cast<TBitmap*>(graphic_.get()))
        graphic_ = std::make_unique<TBitmap>();
    return static_cast<TBitmap&>(*graphic_);
}

// The extension alone chooses the class. The new graphic is loaded completely before it replaces
// the old one, so a failed load leaves the picture as it was.
void TPicture::LoadFromFile(const std::filesystem::path& file)
{
    std::string ext = extensionOf(file);
    const TGraphicFormat* f = FindFormat(ext);
    if (!f)
        throw EInvalidGraphic("Unknown picture file extension (." + ext + ")");
    std::unique_ptr<TGraphic> g = f->create();
    g->LoadFromFile(file);
    graphic_ = std::move(g);
}

// The graphic writes its own format whatever the extension says, and a picture without a graphic
// creates no file.
void TPicture::SaveToFile(const std::filesystem::path& file)
{
    if (graphic_)
        graphic_->SaveToFile(file);
}

// A picture without a graphic gives an empty bitmap; the picture itself is left unchanged.
TBitmap CopyAsBitmap(const TPicture& picture)
{
    TBitmap bitmap;
    if (const auto* b = dynamic_cast<const TBitmap*>(picture.Graphic()))
        bitmap = *b;
    else if (picture.Graphic())
        picture.Graphic()->AssignTo(bitmap);
    return bitmap;
}

// The result holds a TBitmap or nothing: graphics of other classes are converted, so their class
// is not kept. The old graphic is replaced after the conversion has succeeded.
void TPicture::Assign(const TPicture& other)
{
    if (&other == this)
        return;
    if (!other.graphic_) {
        graphic_.reset();
        return;
    }
    if (auto* b = dynamic_cast<const TBitmap*>(other.graphic_.get())) {
        graphic_ = std::make_unique<TBitmap>(*b);
        return;
    }
    auto bmp = std::make_unique<TBitmap>();
    other.graphic_->AssignTo(*bmp);
    graphic_ = std::move(bmp);
}

// Entries for the same extension are not merged; FindFormat uses the one registered last.
void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const std::string& className,
                                  std::function<std::unique_ptr<TGraphic>()> create)
{
    Registry& r = registry();
    std::unique_lock l(r.lock);
    r.formats.push_back({LowerCase(extension), description, className, std::move(create)});
}

// Removes every extension of the class, after which an earlier entry for the same extension is
// found again. Pointers that FindFormat returned for removed entries become invalid.
void TPicture::UnregisterGraphicClass(const std::string& className)
{
    Registry& r = registry();
    std::unique_lock l(r.lock);
    r.formats.remove_if([&](const TGraphicFormat& f) { return f.className == className; });
}

// Accepts the extension with or without a leading dot and in any case; an unknown one gives
// nullptr. The pointer is used after the lock is released, which holds because list entries stay
// put until they are unregistered.
const TGraphicFormat* TPicture::FindFormat(const std::string& extension)
{
    Registry& r = registry();
    std::shared_lock l(r.lock);
    std::string e = LowerCase(extension);
    if (!e.empty() && e[0] == '.')
        e.erase(0, 1);
    // Searching from the back lets the latest registration win.
    for (auto it = r.formats.rbegin(); it != r.formats.rend(); ++it)
        if (it->extension == e)
            return &*it;
    return nullptr;
}

// Returns a copy in order of registration, so the caller can walk it without holding the lock.
std::vector<TGraphicFormat> TPicture::Formats()
{
    Registry& r = registry();
    std::shared_lock l(r.lock);
    return std::vector<TGraphicFormat>(r.formats.begin(), r.formats.end());
}
