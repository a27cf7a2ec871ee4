/*
 * Holds pictures as one block of pixel rows, converts them to and from the class library's bitmaps
 * and QImage, and finds the loader for a file extension. The geometry fields, the map and the
 * palette describe one another, so the methods that replace a buffer update them together, and
 * pixel access goes by the stride. A load or save asks the shared registry for a loader and calls
 * its file or stream method. The base versions of those two methods call each other, through a
 * temporary file in one direction, so a loader that overrides neither would recurse without end.
 */
#include "imaging/LinarBitmap.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

const std::array<uint8_t, 768> grayPaletteData = [] {
    std::array<uint8_t, 768> p{};
    for (int i = 0; i < 256; ++i)
        p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = uint8_t(i);
    return p;
}();

// Buffers come from malloc and are released with free throughout, so a map or palette set from
// elsewhere must come from malloc too. A failed allocation raises the same error as a bad size.
uint8_t* allocBytes(size_t n)
{
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    if (!p)
        throw ELinearBitmap("Invalid bitmap size");
    return p;
}

} // namespace

const uint8_t* const GrayPalette = grayPaletteData.data();

bool PictureSizeOk(int64_t width, int64_t height, int64_t bytesPerPixel)
{
    if (width < 1 || height < 1 || bytesPerPixel < 1 || width > INT32_MAX || height > INT32_MAX)
        return false;
    // Dividing the cap avoids a three-way product that could overflow; the two sides are at most
    // INT32_MAX, so their product fits. At 3 bytes per pixel the 1 GiB cap allows 357913941
    // pixels.
    return uint64_t(width) * uint64_t(height) <= kMaxPictureBytes / uint64_t(bytesPerPixel);
}

TLinearBitmap::~TLinearBitmap()
{
    std::free(Map);
    std::free(Palette);
}

// Sets up a map for the given size and format without clearing it. Callers have to write all
// pixels, and the palette too for an 8-bit image.
void TLinearBitmap::New(int32_t width, int32_t height, uint8_t pixelFormat)
{
    int32_t pixelSize;
    switch (pixelFormat) {
    case pf8bitCode: pixelSize = 1; break;
    case pf16bitGray: pixelSize = 2; break;
    case pf24bitCode: pixelSize = 3; break;
    case pf32bitCode: pixelSize = 4; break;
    default: throw ELinearBitmap("Unsupported pixel format");
    }
    if (width < 1 || height < 1 || !PictureSizeOk(width, height, pixelSize))
        throw ELinearBitmap("Invalid bitmap size");
    // A matching bitmap keeps its buffers, including the old pixels, palette and stride, so
    // repeated calls of one size cost no allocation.
    if (Present && Width == width && Height == height && PixelFormat == pixelFormat)
        return;
    int64_t size = int64_t(width) * pixelSize * height;
    // The new buffers are obtained before the old ones are released, so a failed allocation leaves
    // the previous picture intact.
    uint8_t* map = allocBytes(size_t(size) + 1);
    uint8_t* palette = nullptr;
    if (pixelFormat == pf8bitCode) {
        try {
            // An existing palette is reused with its old entries; a fresh one is uninitialised.
            palette = Palette ? Palette : allocBytes(768);
        } catch (...) {
            std::free(map);
            throw;
        }
    } else {
        std::free(Palette);
    }
    std::free(Map);
    Map = map;
    Palette = palette;
    Width = width;
    Height = height;
    PixelFormat = pixelFormat;
    PixelSize = pixelSize;
    BytesPerLine = width * pixelSize;
    // The size check above keeps this below 2^31, so the narrowing loses nothing.
    Size = int32_t(size);
    Present = true;
}

void TLinearBitmap::Dispose()
{
    std::free(Map);
    std::free(Palette);
    // Null pointers make a second Dispose, or the destructor, free nothing.
    Map = nullptr;
    Palette = nullptr;
    Present = false;
    Width = Height = Size = PixelSize = 0;
    PixelFormat = pfNoImage;
}

// Copies the rows into a map without padding when the stride is wider than the pixels: a 24-bit
// row of 5 pixels with stride 16 shrinks to 15 bytes. Code that walks Map across row ends depends
// on this layout.
void TLinearBitmap::PackLines()
{
    if (!Present || BytesPerLine == Width * PixelSize)
        return;
    int32_t line = Width * PixelSize;
    uint8_t* map = allocBytes(size_t(line) * Height + 1);
    for (int32_t y = 0; y < Height; ++y)
        std::memcpy(map + size_t(y) * line, ScanLine(y), size_t(line));
    // ScanLine still needed the old map and stride in the loop, so both are replaced only now.
    std::free(Map);
    Map = map;
    BytesPerLine = line;
    Size = line * Height;
}

void TLinearBitmap::TakeOver(TLinearBitmap& other)
{
    // Without this test Dispose would free the very buffers about to be taken.
    if (&other == this)
        return;
    Dispose();
    Width = other.Width;
    Height = other.Height;
    PixelFormat = other.PixelFormat;
    BytesPerLine = other.BytesPerLine;
    PixelSize = other.PixelSize;
    Size = other.Size;
    Present = other.Present;
    Map = other.Map;
    Palette = other.Palette;
    // Ownership has moved; clearing the pointers keeps the other bitmap's destructor from freeing
    // the same memory again.
    other.Present = false;
    other.Map = nullptr;
    other.Palette = nullptr;
}

void TLinearBitmap::FillBytes(uint8_t value)
{
    if (Map)
        std::memset(Map, value, size_t(Size));
}

void TLinearBitmap::ClearColor(TColor color)
{
    if (!Map)
        return;
    // Zero bytes are black in the true-colour and 16-bit formats and index 0 in an 8-bit image.
    if (color == 0) {
        std::memset(Map, 0, size_t(Size));
        return;
    }
    int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    if (PixelFormat == pf24bitCode) {
        for (int32_t y = 0; y < Height; ++y) {
            uint8_t* p = ScanLine(y);
            for (int32_t x = 0; x < Width; ++x, p += 3)
                p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
        }
        return;
    }
    // The other formats are filled with one grey byte: pure red gives 513 / 6 = 85. In an 8-bit
    // image this is an index and shows as that grey only under the grey ramp; in 16-bit grey both
    // bytes receive it.
    std::memset(Map, (2 * r + 3 * g + b + 3) / 6, size_t(Size));
}

bool TLinearBitmap::IsGrayScale() const
{
    if (!Present)
        return false;
    switch (PixelFormat) {
    // Only the exact ramp counts. A palette of greys in another order gives false, because callers
    // may then take an index for a brightness.
    case pf8bitCode:
        for (int i = 0; i < 256; ++i)
            if (Palette[3 * i] != i || Palette[3 * i + 1] != i || Palette[3 * i + 2] != i)
                return false;
        return true;
    case pf16bitGray: return true;
    case pf24bitCode:
        for (int32_t y = 0; y < Height; ++y) {
            const uint8_t* p = ScanLine(y);
            for (int32_t x = 0; x < Width; ++x, p += 3)
                if (p[0] != p[1] || p[1] != p[2])
                    return false;
        }
        return true;
    // A 32-bit image gives false without its pixels being examined.
    default: return false;
    }
}

// Places the old picture on a canvas of the new size without scaling. Positive offsets move it
// right and down, negative ones cut off its left and top, and uncovered areas get the colour. A
// size below 1 empties the bitmap.
void TLinearBitmap::ResizeCanvas(int32_t newWidth, int32_t newHeight, int32_t offsetX, int32_t offsetY, TColor color)
{
    if (newWidth < 1 || newHeight < 1) {
        Dispose();
        return;
    }
    if (!Present) {
        // With no picture to place, the result is a plain 8-bit grey canvas.
        New(newWidth, newHeight, pf8bitCode);
        std::memcpy(Palette, GrayPalette, 768);
        ClearColor(color);
        return;
    }
    if (newWidth == Width && newHeight == Height && offsetX == 0 && offsetY == 0)
        return;
    if (!PictureSizeOk(newWidth, newHeight, PixelSize))
        throw ELinearBitmap("Invalid bitmap size");
    int64_t oldLine = BytesPerLine;
    int32_t oldHeight = Height;
    uint8_t* oldMap = Map;
    int64_t line = int64_t(newWidth) * PixelSize;
    uint8_t* map = allocBytes(size_t(line) * newHeight + 1);
    int64_t sourceSkip = 0, targetSkip = 0;
    if (offsetX <= 0)
        sourceSkip = -int64_t(offsetX) * PixelSize;
    else
        targetSkip = int64_t(offsetX) * PixelSize;
    // Bytes per row that lie in both pictures. An 8-bit row of 10 placed on a width of 6 with
    // offset -2 skips 2 source bytes and copies min(8, 6) = 6; with offset 3 it skips 3 target
    // bytes and copies min(10, 3) = 3.
    int64_t count = std::min(oldLine - sourceSkip, line - targetSkip);
    int64_t first = std::max<int64_t>(0, -int64_t(offsetY));
    // Old rows first to last land on the canvas. Height 10 onto 6 with offset -2 gives rows 2 to
    // 7, which become rows 0 to 5.
    int64_t last = std::min<int64_t>(oldHeight - 1, int64_t(newHeight) - offsetY - 1);
    Map = map;
    Width = newWidth;
    Height = newHeight;
    BytesPerLine = int32_t(line);
    Size = int32_t(line * newHeight);
    // ClearColor works on the current fields, so the new map and geometry must already be in
    // place; the old map stays reachable through oldMap.
    ClearColor(color);
    // The count is zero or negative when the picture lies wholly beside the canvas, and first
    // exceeds last when it lies above or below.
    if (count > 0)
        for (int64_t r = first; r <= last; ++r)
            std::memcpy(Map + (r + offsetY) * line + targetSkip, oldMap + r * oldLine + sourceSkip, size_t(count));
    std::free(oldMap);
}

// Converts the pixels in place to 8, 24 or 32 bits; 16-bit grey is accepted as a source but not as
// a target. Conversions from 8 or 16 bits to 32, and from 32 to 8, pass through 24 bits.
void TLinearBitmap::ChangePixelFormat(uint8_t code)
{
    if (!Present || PixelFormat == code)
        return;
    if (code != pf8bitCode && code != pf24bitCode && code != pf32bitCode)
        throw ELinearBitmap("Unsupported pixel format");
    // Growing to more bytes per pixel is checked against the cap like any new picture.
    if (!PictureSizeOk(Width, Height, code == pf32bitCode ? 4 : code == pf24bitCode ? 3 : 1))
        throw ELinearBitmap("Invalid bitmap size");
    // Frees the old map, so it may run only after the last source pixel is read. The palette is
    // left to the caller.
    auto replaceMap = [&](uint8_t* map, uint8_t format, int32_t pixelSize) {
        std::free(Map);
        Map = map;
        PixelFormat = format;
        PixelSize = pixelSize;
        BytesPerLine = Width * pixelSize;
        Size = BytesPerLine * Height;
    };
    const int64_t pixels = int64_t(Width) * Height;
    // Also entered for a 32-bit target when the source is 8-bit or 16-bit grey; the result is then
    // the input of the next step.
    if (code == pf24bitCode || (code == pf32bitCode && PixelFormat != pf24bitCode && PixelFormat != pf32bitCode)) {
        uint8_t* map = allocBytes(size_t(pixels) * 3 + 1);
        uint8_t* d = map;
        for (int32_t y = 0; y < Height; ++y) {
            const uint8_t* s = ScanLine(y);
            for (int32_t x = 0; x < Width; ++x, d += 3) {
                switch (PixelFormat) {
                case pf8bitCode: std::memcpy(d, Palette + 3 * s[x], 3); break;
                // The samples are little-endian, so the odd byte is the high one: 0x1234 becomes
                // 0x12.
                case pf16bitGray: d[0] = d[1] = d[2] = s[2 * x + 1]; break;
                default: std::memcpy(d, s + 4 * x, 3); break;
                }
            }
        }
        // The loop read colours from the palette, so it can go only now; formats other than 8-bit
        // must have none.
        std::free(Palette);
        Palette = nullptr;
        replaceMap(map, pf24bitCode, 3);
        if (code == pf24bitCode)
            return;
    }
    if (code == pf32bitCode) {
        uint8_t* map = allocBytes(size_t(pixels) * 4 + 1);
        // The map is read as one run across row ends, which requires packed rows.
        const uint8_t* s = Map;
        for (int64_t i = 0; i < pixels; ++i) {
            map[4 * i] = s[3 * i];
            map[4 * i + 1] = s[3 * i + 1];
            map[4 * i + 2] = s[3 * i + 2];
            map[4 * i + 3] = 0;
        }
        std::free(Palette);
        Palette = nullptr;
        replaceMap(map, pf32bitCode, 4);
        return;
    }
    // To 8-bit.
    if (PixelFormat == pf32bitCode)
        ChangePixelFormat(pf24bitCode);
    uint8_t* map = allocBytes(size_t(pixels) + 1);
    uint8_t* palette = allocBytes(768);
    if (PixelFormat == pf16bitGray) {
        for (int64_t i = 0; i < pixels; ++i)
            map[i] = Map[2 * i + 1];
        std::memcpy(palette, GrayPalette, 768);
    } else {
        for (int64_t i = 0; i < pixels; ++i) {
            const uint8_t* s = Map + 3 * i;
            // Packs the top bits as rrrgggbb, without dithering. Red 200, green 100, blue 50 gives
            // 192 + 12 + 0 = index 204.
            map[i] = uint8_t((s[2] & 0xE0) | ((s[1] >> 3) & 0x1C) | (s[0] >> 6));
        }
        for (int i = 0; i < 256; ++i) {
            // Spreads the 3-bit and 2-bit levels back over 0 to 255, rounding the 3-bit ones.
            // Index 204 has red level 6, green 3 and blue 0, which become 219, 109 and 0.
            palette[3 * i + 2] = uint8_t((((i >> 5) & 7) * 255 + 3) / 7);
            palette[3 * i + 1] = uint8_t((((i >> 2) & 7) * 255 + 3) / 7);
            palette[3 * i] = uint8_t((i & 3) * 85);
        }
    }
    std::free(Palette);
    Palette = palette;
    replaceMap(map, pf8bitCode, 1);
}

void TLinearBitmap::Assign(const TLinearBitmap& source)
{
    if (&source == this)
        return;
    if (!source.Present) {
        Dispose();
        return;
    }
    New(source.Width, source.Height, source.PixelFormat);
    // Strides can differ when either bitmap has padded rows; then rows are copied singly, up to
    // the shorter stride.
    if (BytesPerLine == source.BytesPerLine)
        std::memcpy(Map, source.Map, size_t(Size));
    else
        for (int32_t y = 0; y < Height; ++y)
            std::memcpy(ScanLine(y), source.ScanLine(y), size_t(std::min(BytesPerLine, source.BytesPerLine)));
    if (PixelFormat == pf8bitCode)
        std::memcpy(Palette, source.Palette, 768);
}

// Tries the most direct route first: the wrapped linear image, then a bitmap of a supported depth,
// then a conversion through a temporary bitmap, and finally drawing.
void TLinearBitmap::Assign(const TGraphic& source)
{
    if (auto* lg = dynamic_cast<const TLinearGraphic*>(&source)) {
        Assign(lg->Image);
        return;
    }
    if (auto* b = dynamic_cast<const TBitmap*>(&source)) {
        TPixelFormat pf = b->PixelFormat();
        if (pf == pf8bit || pf == pf24bit || pf == pf32bit) {
            CopyFromBitmap(*b);
            return;
        }
    }
    TBitmap temp;
    try {
        temp.Assign(source);
        if (temp.PixelFormat() != pf8bit && temp.PixelFormat() != pf24bit && temp.PixelFormat() != pf32bit)
            temp.SetPixelFormat(pf24bit);
    } catch (const EOutOfMemory&) {
        // This handler stands before the general one, so running out of memory reaches the caller
        // instead of starting the drawing fallback.
        throw;
    } catch (const Exception&) {
        // The graphic cannot hand over its pixels: draw it instead.
        temp = TBitmap();
        // The qualified name calls the base class version and bypasses any override in the
        // graphic's own class.
        source.TGraphic::AssignTo(temp);
    }
    CopyFromBitmap(temp);
}

void TLinearBitmap::Assign(const TPicture& source)
{
    if (!source.Graphic()) {
        Dispose();
        return;
    }
    // A picture hands over its bitmap; only 8 and 24 bits are kept, 32-bit pixels lose their
    // fourth byte.
    TBitmap temp;
    if (auto* b = dynamic_cast<const TBitmap*>(source.Graphic()))
        temp = *b;
    else
        source.Graphic()->AssignTo(temp);
    if (temp.PixelFormat() != pf8bit && temp.PixelFormat() != pf24bit)
        temp.SetPixelFormat(pf24bit);
    CopyFromBitmap(temp);
}

void TLinearBitmap::CopyFromBitmap(const TBitmap& bitmap)
{
    if (bitmap.Width() == 0 || bitmap.Height() == 0) {
        Dispose();
        return;
    }
    TPixelFormat pf = bitmap.PixelFormat() == pfDevice ? pf24bit : bitmap.PixelFormat();
    // The format codes equal the class library's enum values, so a cast is enough. The device
    // format was mapped to 24 bits above.
    New(bitmap.Width(), bitmap.Height(), uint8_t(pf));
    for (int32_t y = 0; y < Height; ++y)
        std::memcpy(ScanLine(y), bitmap.ScanLine(y), size_t(BytesPerLine));
    if (pf == pf8bit) {
        const auto& pal = bitmap.Palette();
        if (pal.empty()) {
            std::memcpy(Palette, GrayPalette, 768);
        } else {
            // Entries past the end of a short palette stay black: 16 colours fill bytes 0 to 47
            // and the rest remains zero.
            std::memset(Palette, 0, 768);
            for (size_t i = 0; i < pal.size() && i < 256; ++i) {
                Palette[3 * i] = pal[i].rgbBlue;
                Palette[3 * i + 1] = pal[i].rgbGreen;
                Palette[3 * i + 2] = pal[i].rgbRed;
            }
        }
    }
}

void TLinearBitmap::AssignTo(TBitmap& target) const
{
    if (!Present)
        return;
    // 16-bit grey leaves as 8-bit with the grey ramp, losing its low byte. An empty image returns
    // above and leaves the target untouched.
    TPixelFormat pf = PixelFormat == pf16bitGray ? pf8bit : TPixelFormat(PixelFormat);
    target = TBitmap();
    target.SetPixelFormat(pf);
    if (pf == pf8bit) {
        const uint8_t* p = PixelFormat == pf8bitCode ? Palette : GrayPalette;
        auto& pal = target.Palette();
        pal.resize(256);
        for (int i = 0; i < 256; ++i)
            pal[i] = TRGBQuad{p[3 * i], p[3 * i + 1], p[3 * i + 2], 0};
    }
    target.SetSize(Width, Height);
    CopyToBitmap(target);
}

void TLinearBitmap::AssignTo(TPicture& target) const
{
    if (!Present)
        return;
    AssignTo(target.Bitmap());
}

// Expects a target that already has its size and depth. Besides equal depths it handles 8-bit to
// 24-bit and 16-bit grey to 8-bit; other pairs throw.
void TLinearBitmap::CopyToBitmap(TBitmap& bitmap) const
{
    if (!Present || Height == 0)
        return;
    TPixelFormat pf = bitmap.PixelFormat();
    if (pf == TPixelFormat(PixelFormat)) {
        for (int32_t y = 0; y < Height; ++y)
            std::memcpy(bitmap.ScanLine(y), ScanLine(y), size_t(BytesPerLine));
    } else if (PixelFormat == pf8bitCode && pf == pf24bit) {
        for (int32_t y = 0; y < Height; ++y) {
            const uint8_t* s = ScanLine(y);
            uint8_t* d = bitmap.ScanLine(y);
            for (int32_t x = 0; x < Width; ++x)
                std::memcpy(d + 3 * x, Palette + 3 * s[x], 3);
        }
    } else if (PixelFormat == pf16bitGray && pf == pf8bit) {
        for (int32_t y = 0; y < Height; ++y) {
            const uint8_t* s = ScanLine(y);
            uint8_t* d = bitmap.ScanLine(y);
            for (int32_t x = 0; x < Width; ++x)
                d[x] = s[2 * x + 1];
        }
    } else {
        throw ELinearBitmap("Unsupported pixel format");
    }
}

QImage TLinearBitmap::ToQImage() const
{
    if (!Present)
        throw Exception("Unsupported pixel format");
    QImage img(Width, Height, QImage::Format_RGB32);
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* s = ScanLine(y);
        auto* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int32_t x = 0; x < Width; ++x) {
            switch (PixelFormat) {
            case pf8bitCode: {
                const uint8_t* p = Palette + 3 * s[x];
                // Pixels are stored blue first while qRgb takes red first, hence the descending
                // indexes here and below.
                d[x] = qRgb(p[2], p[1], p[0]);
                break;
            }
            case pf16bitGray: d[x] = qRgb(s[2 * x + 1], s[2 * x + 1], s[2 * x + 1]); break;
            case pf24bitCode: d[x] = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]); break;
            default: d[x] = qRgb(s[4 * x + 2], s[4 * x + 1], s[4 * x]); break;
            }
        }
    }
    return img;
}

void TLinearBitmap::PaintToCanvas(QPainter& painter, const QRect& rect, bool halftone) const
{
    QImage img = ToQImage();
    // The saved state keeps the rendering hint from affecting what the caller paints next.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, halftone);
    painter.drawImage(rect, img);
    painter.restore();
}

void TLinearBitmap::LoadFromFile(const std::filesystem::path& file)
{
    std::string ext = GetExtension(file.string());
    TBitmapLoader* loader = BitmapLoaders().FindLoader(ext);
    // The loader is looked up first, so an unknown extension throws while the old picture is still
    // there. Once loading starts, the old picture is gone even if the load fails.
    Dispose();
    loader->LoadFromFile(file, ext, *this);
}

void TLinearBitmap::SaveToFile(const std::filesystem::path& file)
{
    std::string ext = GetExtension(file.string());
    // An extension without a saver throws here, before any file is opened.
    TBitmapLoader* saver = BitmapLoaders().FindSaver(ext);
    saver->SaveToFile(file, ext, *this);
}

void TLinearBitmap::LoadFromStream(TBaseStream& stream, const std::string& format)
{
    TBitmapLoader* loader = BitmapLoaders().FindLoader(format);
    Dispose();
    loader->LoadFromStream(stream, format, *this);
}

void TLinearBitmap::SaveToStream(TBaseStream& stream, const std::string& format)
{
    TBitmapLoader* saver = BitmapLoaders().FindSaver(format);
    saver->SaveToStream(stream, format, *this);
}

// --- TBitmapLoader ---

static bool filterHas(const std::string& filter, const std::string& ext)
{
    if (ext.empty())
        return false;
    // This also accepts the start of a listed extension: "JP" is found inside "*.JPG".
    // TExactBitmapLoader compares whole extensions instead.
    return UpperCase(filter).find("*." + UpperCase(ext)) != std::string::npos;
}

bool TBitmapLoader::CanLoad(const std::string& ext) { return filterHas(GetLoadFilter(), ext); }
bool TBitmapLoader::CanSave(const std::string& ext) { return filterHas(GetSaveFilter(), ext); }

namespace {

// A private folder for the loaders' temporary files, made on first use (again should it have been
// removed under us) and removed with everything in it when the program ends.
class PrivateTempFolder {
public:
    ~PrivateTempFolder()
    {
        std::error_code ec;
        // The overload with an error code reports failure without throwing, as a destructor at
        // program end must not.
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ec);
    }
    std::filesystem::path get()
    {
        // Loads on several threads may ask at once; the lock lets one of them create the folder
        // and the others reuse it.
        std::lock_guard lock(mutex_);
        std::error_code ec;
        if (folder_.empty() || !std::filesystem::is_directory(folder_, ec)) {
            std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
            if (ec)
                tmp = "/tmp";
            std::string base = (tmp / "lorvantica-XXXXXX").string();
            // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated
            // buffer. It creates the folder with access for the owner only.
            std::vector<char> buf(base.begin(), base.end());
            buf.push_back(0);
            if (!::mkdtemp(buf.data()))
                throw EInOutError(std::string("Cannot create a temporary folder: ") + std::strerror(errno));
            folder_ = buf.data();
        }
        return folder_;
    }

private:
    std::mutex mutex_;
    std::filesystem::path folder_;
};

std::filesystem::path privateTempFolder()
{
    static PrivateTempFolder folder;
    return folder.get();
}

// A unique temporary file whose extension keeps only letters and digits.
struct TempFile {
    std::filesystem::path path;
    explicit TempFile(const std::string& ext)
    {
        std::string clean;
        for (char c : ext)
            if (std::isalnum(static_cast<unsigned char>(c)) && clean.size() < 16)
                clean.push_back(c);
        std::string suffix = clean.empty() ? "" : "." + clean;
        std::string name = (privateTempFolder() / ("img-XXXXXX" + suffix)).string();
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back(0);
        // The second argument tells how many characters follow the X characters, 4 for ".jpg". The
        // call creates the file, which reserves the name after the descriptor is closed.
        int fd = ::mkstemps(buf.data(), int(suffix.size()));
        if (fd < 0)
            throw EInOutError(std::string("Cannot create a temporary file: ") + std::strerror(errno));
        ::close(fd);
        path = buf.data();
    }
    ~TempFile()
    {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

} // namespace

// For loaders that can only read files: spools the rest of the stream to a temporary file, then
// loads that. The extension is carried over to the file name.
void TBitmapLoader::LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap)
{
    TempFile temp(ext);
    {
        // The inner scope closes this file before LoadFromFile opens it.
        TFileStream out(temp.path, fmOpenWrite);
        TNoDataExceptGuard lenient(stream, false);
        std::vector<uint8_t> block(65536);
        for (;;) {
            int64_t n = stream.Read(block.data(), int64_t(block.size()));
            // A block that comes back partly filled is written as it is; only a result of zero or
            // less ends the copy.
            if (n <= 0)
                break;
            out.WriteBuffer(block.data(), n);
        }
    }
    LoadFromFile(temp.path, ext, bitmap);
}

void TBitmapLoader::SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap)
{
    TempFile temp(ext);
    // The saver finishes with the file before it is reopened for reading, and temp deletes it on
    // return or on an exception.
    SaveToFile(temp.path, ext, bitmap);
    TFileStream in(temp.path, fmOpenRead);
    stream.CopyFrom(in, 0);
}

void TBitmapLoader::LoadFromFile(const std::filesystem::path& file, const std::string& ext, TLinearBitmap& bitmap)
{
    TFileStream in(file, fmOpenRead);
    LoadFromStream(in, ext, bitmap);
}

void TBitmapLoader::SaveToFile(const std::filesystem::path& file, const std::string& ext, TLinearBitmap& bitmap)
{
    TFileStream out(file, fmCreate);
    SaveToStream(out, ext, bitmap);
}

bool TExactBitmapLoader::CanLoad(const std::string& ext)
{
    auto list = LoadExtensions();
    // Only the argument is raised to upper case, so the lists have to be upper case already.
    return std::find(list.begin(), list.end(), UpperCase(ext)) != list.end();
}

bool TExactBitmapLoader::CanSave(const std::string& ext)
{
    auto list = SaveExtensions();
    return std::find(list.begin(), list.end(), UpperCase(ext)) != list.end();
}

// --- TBitmapLoaders ---

TBitmapLoaders& BitmapLoaders()
{
    // Constructed on first use, so loaders can register during start-up whatever the order of
    // initialisation.
    static TBitmapLoaders loaders;
    return loaders;
}

void RegisterLoader(TBitmapLoader* loader) { BitmapLoaders().Add(loader); }

void TBitmapLoaders::Remove(TBitmapLoader* loader)
{
    // Removes all entries for this loader but does not delete it; the registry does not own its
    // loaders.
    Items.erase(std::remove(Items.begin(), Items.end(), loader), Items.end());
}

TBitmapLoader* TBitmapLoaders::FindLoader(const std::string& ext) const
{
    std::string e = UpperCase(ext);
    // The earliest registered match wins, so registration order decides between loaders that share
    // an extension. The result is never null, because no match throws.
    for (TBitmapLoader* l : Items)
        if (l->CanLoad(e))
            return l;
    throw EUnsupportedFileFormat("Unsupported file format: " + e);
}

TBitmapLoader* TBitmapLoaders::FindSaver(const std::string& ext) const
{
    std::string e = UpperCase(ext);
    for (TBitmapLoader* l : Items)
        if (l->CanSave(e))
            return l;
    throw EUnsupportedFileFormat("Unsupported file format: " + e);
}

// --- TLinearGraphic ---

void TLinearGraphic::Draw(QPainter& painter, const QRect& rect) const
{
    if (Image.Present)
        Image.PaintToCanvas(painter, rect, false);
}

void TLinearGraphic::LoadFromStream(TStream& stream)
{
    TBitmap bmp;
    bmp.LoadFromStream(stream);
    Image.Assign(bmp);
}

void TLinearGraphic::SaveToStream(TStream& stream)
{
    TBitmap bmp;
    // A 16-bit grey image is written as 8-bit, since AssignTo reduces it.
    Image.AssignTo(bmp);
    bmp.SaveToStream(stream);
}

void TLinearGraphic::Assign(const TGraphic& source) { Image.Assign(source); }

// --- free functions ---

std::string GetExtension(const std::string& fileName)
{
    // Searching for separators as well as the dot stops a folder's dot from counting:
    // "dir.v2/readme" gives an empty string, "a.tar.gz" gives "GZ".
    size_t p = fileName.find_last_of(".\\:/");
    if (p == std::string::npos || fileName[p] != '.')
        return "";
    return UpperCase(fileName.substr(p + 1));
}

uint32_t SwapRedBlue(uint32_t color)
{
    // The top byte and green stay in place: 0x00112233 becomes 0x00332211.
    return (color & 0xFF00FF00u) | ((color & 0xFF) << 16) | ((color >> 16) & 0xFF);
}

void MakeGrayRamp(uint8_t* palette, int count)
{
    for (int i = 0; i < count; ++i) {
        // A count of 4 gives 0, 85, 170 and 255. A single entry is black, which also avoids
        // dividing by zero.
        uint8_t v = count > 1 ? uint8_t(i * 255 / (count - 1)) : 0;
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = v;
    }
}

void SwapPaletteOrder(const uint8_t* source, uint8_t* target)
{
    for (int i = 0; i < 256; ++i) {
        // All three bytes are read before any is written, so source and target may be the same
        // buffer.
        uint8_t a = source[3 * i], b = source[3 * i + 1], c = source[3 * i + 2];
        target[3 * i] = c;
        target[3 * i + 1] = b;
        target[3 * i + 2] = a;
    }
}
