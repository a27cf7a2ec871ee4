// TGIFImage: frame rendering, the screen bitmap, drawing, and the conversion of bitmaps and other
// graphics into frames.
#include "imaging/ColorReduction.h"
#include "imaging/GIFImage.h"
#include "imaging/GIFPainter.h"
#include "imaging/ICOLoader.h"
#include "imaging/Icon32.h"
#include "imaging/LinarBitmap.h"
#include "imaging/WMFLoader.h"

#include <QCoreApplication>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

// Builds the 6 x 6 x 6 colour cube in steps of 51 with blue running fastest, so red level r, green
// g and blue b sit at index 36r + 6g + b. Red 255, green 0, blue 102 has levels 5, 0 and 2 and
// thus index 182.
std::vector<TRGBQuad> CubePaletteQuads()
{
    std::vector<TRGBQuad> quads;
    quads.reserve(216);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                quads.push_back(TRGBQuad{uint8_t(51 * b), uint8_t(51 * g), uint8_t(51 * r), 0});
    return quads;
}

namespace {

// A colour table always has 256 slots when pixels index it: GIF indices may point past a short table.
std::vector<TRGBQuad> Padded(std::vector<TRGBQuad> quads)
{
    quads.resize(256);
    return quads;
}

// Returns 0 for a zero divisor and works in 64 bits, so the product cannot overflow. 7 * 50 / 100
// gives (350 + 50) / 100 = 4, and -7 gives -4.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return 0;
    int64_t p = int64_t(a) * b;
    // Rounded, halves away from zero as the system's MulDiv.
    int64_t q = (p >= 0 ? p + c / 2 : p - c / 2) / c;
    return int(q);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rendering

void TGIFSubImage::FreeCaches()
{
    // Drops what was derived from the pixels and table, the image's screen bitmap included, since
    // that may be built from this frame. A dropped mask sets maskNeeded_, so EnsureMask builds it
    // again.
    bitmap_.reset();
    if (mask_)
        maskNeeded_ = true;
    mask_.reset();
    if (Image)
        Image->FreeScreenBitmap();
}

// Picks the table that gives the pixels their colours: that of the rendered bitmap, then the
// dither cube, the frame's own table, the global one, and last the image's palette. Render must
// therefore run with bitmap_ empty, or it would take the old palette again.
std::vector<TRGBQuad> TGIFSubImage::FramePalette()
{
    if (bitmap_ && !bitmap_->Palette().empty())
        return bitmap_->Palette();
    if (Image && Image->ShouldDither())
        return CubePaletteQuads();
    if (LocalMap.EntryCount() > 0)
        return LocalMap.ExportQuads();
    // A frame on the global table shows the global table, whatever palette the screen bitmap took
    // from frame 0's own table.
    if (Image && Image->Header.ColorMap.EntryCount() > 0)
        return Image->Header.ColorMap.ExportQuads();
    if (Image)
        return Image->GetPalette();
    return {};
}

namespace {

// The progress of a frame's rows, reported every 32 rows to the frame's image when it has one.
class TRowProgress {
public:
    TRowProgress(TGIFImage* image, const char* message, int rows) : rows_(rows)
    {
        if (image)
            scope_.emplace(*image, message);
    }
    void operator()(int row)
    {
        // Row 31 of 100 reports 32 percent.
        if (scope_ && (row & 31) == 31)
            scope_->Report(int(int64_t(row + 1) * 100 / rows_));
    }

private:
    std::optional<TProgressScope> scope_;
    int rows_;
};

// An 8-bit mask of a frame's size, all 0; pixels set to 1 become transparent.
TBitmap NewMask(int width, int height)
{
    TBitmap mask;
    mask.SetPixelFormat(pf8bit);
    mask.Palette() = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
    mask.SetSize(width, height);
    return mask;
}

} // namespace

// Builds bitmap_, an 8-bit picture of the pixels, and with it mask_ when one is wanted. The new
// bitmap stays in a local until the end, so an exception on the way leaves bitmap_ as it was.
void TGIFSubImage::Render()
{
    const int w = Width(), h = Height();
    TRowProgress report(Image, "Rendering...", h);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf8bit);
    const bool dither = Image && Image->ShouldDither();
    std::vector<TRGBQuad> colors;
    // When dithering, the bitmap's own palette is the cube, so the true colours are read from
    // here. With 256 entries any pixel byte can index them.
    if (dither) {
        colors = LocalMap.EntryCount() > 0 ? LocalMap.ExportQuads()
                 : Image && Image->Header.ColorMap.EntryCount() > 0 ? Image->Header.ColorMap.ExportQuads()
                                                                     : std::vector<TRGBQuad>();
        colors.resize(256);
    }
    bitmap->Palette() = Padded(FramePalette());
    bitmap->SetSize(w, h);
    // Pixels that do not match the frame's size are not copied, as the row reads could run past
    // their end.
    if (!Pixels.empty() && int64_t(Pixels.size()) == int64_t(w) * h) {
        const int transparent = TransparentIndex();
        if (!dither) {
            for (int y = 0; y < h; ++y) {
                std::memcpy(bitmap->ScanLine(y), Pixels.data() + int64_t(y) * w, size_t(w));
                report(y);
            }
        } else {
            // Floyd-Steinberg onto the colour cube; transparent pixels keep a filler and only
            // advance the ditherer.
            TNetscapeColorLookup lookup(CubePalette216());
            TFloydSteinbergDitherer ditherer(w, lookup);
            int filler = 0;
            const bool withMask = transparent >= 0;
            if (withMask) {
                const TRGBQuad& t = colors[size_t(transparent)];
                filler = int(std::nearbyint(36.0 * t.rgbRed / 51)) + int(std::nearbyint(6.0 * t.rgbGreen / 51)) +
                         t.rgbBlue / 51 + 1;
                filler = std::clamp(filler, 0, 255);
            }
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = Pixels.data() + int64_t(y) * w;
                uint8_t* dst = bitmap->ScanLine(y);
                if (withMask)
                    std::memset(dst, filler, size_t(w));
                // The column comes from the ditherer, and the loop stops when it leaves the row on
                // either side, so rows may run in either direction. A transparent pixel must still
                // be skipped through the ditherer, or the column would stand still.
                while (ditherer.Column() >= 0 && ditherer.Column() < w) {
                    int x = ditherer.Column();
                    if (withMask && src[x] == transparent) {
                        ditherer.SkipPixel();
                        continue;
                    }
                    const TRGBQuad& c = colors[src[x]];
                    dst[x] = ditherer.ProcessPixel(c.rgbRed, c.rgbGreen, c.rgbBlue);
                }
                ditherer.EndRow();
                report(y);
            }
        }
        if (maskNeeded_ && transparent >= 0 && !mask_) {
            auto mask = std::make_unique<TBitmap>();
            mask->SetPixelFormat(pf1bit);
            mask->Palette() = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
            mask->SetSize(w, h);
            bool any = false;
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = Pixels.data() + int64_t(y) * w;
                uint8_t* dst = mask->ScanLine(y);
                for (int x = 0; x < w; ++x)
                    if (src[x] == transparent) {
                        // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
                        dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
                        any = true;
                    }
            }
            // With no transparent pixel mask_ stays null, which FrameImage reads as fully opaque.
            if (any)
                mask_ = std::move(mask);
        }
    }
    // Cleared even when no mask came out, or EnsureMask would render again on later calls.
    maskNeeded_ = false;
    bitmap_ = std::move(bitmap);
}

// Renders on first use. The frame keeps the bitmap; the pointer is good until the caches are freed
// or the frame is rendered again.
const TBitmap* TGIFSubImage::FrameBitmap()
{
    if (!bitmap_)
        Render();
    return bitmap_.get();
}

const TBitmap* TGIFSubImage::Mask()
{
    EnsureMask();
    return mask_.get();
}

bool TGIFSubImage::EnsureMask()
{
    // Render is what builds the mask, so a bitmap made before one was wanted is dropped and
    // rendered again. That ends pointers taken from FrameBitmap earlier.
    if (maskNeeded_ && UsesTransparency) {
        bitmap_.reset();
        Render();
    } else if (!bitmap_) {
        Render();
    }
    return mask_ != nullptr;
}

// Turns palette indices into 32-bit pixels through a table of ready-made opaque colours, and
// writes 0, fully transparent, where the mask is set. A frame without area gives a null image,
// which PaintTo tests for.
QImage TGIFSubImage::FrameImage(bool transparent)
{
    const int w = Width(), h = Height();
    if (w <= 0 || h <= 0)
        return QImage();
    const TBitmap* bitmap = FrameBitmap();
    const std::vector<TRGBQuad>& palette = bitmap->Palette();
    std::array<uint32_t, 256> colors{};
    for (size_t i = 0; i < palette.size() && i < 256; ++i)
        colors[i] = 0xFF000000u | (uint32_t(palette[i].rgbRed) << 16) | (uint32_t(palette[i].rgbGreen) << 8) |
                    palette[i].rgbBlue;
    const int index = transparent ? TransparentIndex() : -1;
    const TBitmap* mask = index >= 0 ? Mask() : nullptr;
    // Four bytes a pixel beside the frame's own pixels: the picture cap holds here too.
    if (!PictureSizeOk(w, h, 4))
        throw EOutOfMemory("Out of memory for a GIF frame of " + std::to_string(w) + " x " + std::to_string(h));
    QImage image(w, h, QImage::Format_ARGB32);
    if (image.isNull())
        throw EOutOfMemory("Out of memory for a GIF frame of " + std::to_string(w) + " x " + std::to_string(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = bitmap->ScanLine(y);
        const uint8_t* m = mask ? mask->ScanLine(y) : nullptr;
        auto* dst = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            dst[x] = colors[src[x]];
            if (m && (m[x >> 3] & (0x80 >> (x & 7))))
                dst[x] = 0;
        }
    }
    return image;
}

void TGIFSubImage::PaintTo(QPainter& painter, const QRect& rect, bool tile, bool transparent)
{
    if (!Image || IsEmptyFrame() || rect.isEmpty())
        return;
    const int iw = Image->Width(), ih = Image->Height();
    if (iw <= 0 || ih <= 0)
        return;
    QImage picture = FrameImage(transparent);
    if (picture.isNull())
        return;
    painter.save();
    // Opaque painting replaces what lies beneath instead of blending.
    if (!transparent)
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (!tile) {
        // Both edges are scaled and rounded, so neighbouring frames share an edge. With a 100-wide
        // image shown 50 wide, edges 3 and 8 become 2 and 4.
        const int left = rect.left() + MulDiv(Left(), rect.width(), iw);
        const int top = rect.top() + MulDiv(Top(), rect.height(), ih);
        const int right = rect.left() + MulDiv(Left() + Width(), rect.width(), iw);
        const int bottom = rect.top() + MulDiv(Top() + Height(), rect.height(), ih);
        painter.drawImage(QRect(left, top, right - left, bottom - top), picture);
    } else {
        // Tiles keep the image's real size and may overrun the right and bottom edges, where the
        // clip cuts them off. QRect's right and bottom are the last pixels inside, hence the <= in
        // the loops.
        painter.setClipRect(rect);
        for (int ty = rect.top(); ty <= rect.bottom(); ty += ih)
            for (int tx = rect.left(); tx <= rect.right(); tx += iw)
                painter.drawImage(QPoint(tx + Left(), ty + Top()), picture);
    }
    painter.restore();
}

const TBitmap* TGIFImage::ScreenBitmap()
{
    if (Frames.Count() == 0)
        return nullptr;
    if (screenBitmap_)
        return screenBitmap_.get();
    TGIFSubImage* first = Frames[0];
    // Tested in 64 bits before the bitmap is allocated: 65535 x 65535 does not fit in a signed
    // 32-bit product.
    if (uint64_t(Width()) * uint64_t(Height()) > GIFPixelBudget.load() ||
        !PictureSizeOk(Width(), Height(), 3))
        RaiseGIFError("Invalid GIF image size: " + std::to_string(Width()) + " x " + std::to_string(Height()));
    auto bitmap = std::make_unique<TBitmap>();
    // A frame of the screen's size is copied as it is and stays 8-bit with its palette; the other
    // branch gives a 24-bit bitmap.
    if (first->Width() == Width() && first->Height() == Height()) {
        *bitmap = *first->FrameBitmap();
    } else {
        // The frame on a screen-sized bitmap in the default device format; the rest stays as a
        // new bitmap starts.
        bitmap->SetPixelFormat(pf24bit);
        bitmap->SetSize(Width(), Height());
        if (!first->IsEmptyFrame()) {
            const TBitmap* frame = first->FrameBitmap();
            const std::vector<TRGBQuad>& palette = frame->Palette();
            const int x0 = first->Left(), y0 = first->Top();
            // Clipped to the screen: on a 100-wide screen, left 90 and width 20 copy 10 columns. A
            // frame wholly outside gives zero or less, and no pixel is written.
            const int w = std::min(first->Width(), Width() - x0);
            const int h = std::min(first->Height(), Height() - y0);
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = frame->ScanLine(y);
                uint8_t* dst = bitmap->ScanLine(y0 + y) + 3 * x0;
                for (int x = 0; x < w; ++x) {
                    // Render pads the palette to 256 entries, so any src[x] has one.
                    const TRGBQuad& c = palette[src[x]];
                    dst[3 * x] = c.rgbBlue;
                    dst[3 * x + 1] = c.rgbGreen;
                    dst[3 * x + 2] = c.rgbRed;
                }
            }
        }
    }
    screenBitmap_ = std::move(bitmap);
    return screenBitmap_.get();
}

void TGIFImage::Draw(QPainter& painter, const QRect& rect) const
{
    auto* self = const_cast<TGIFImage*>(this);
    // Starting a painter paints at once and calls handlers; drawing_ keeps one that leads back
    // here from starting another.
    if (drawing_ || Frames.Count() == 0 || rect.isEmpty())
        return;
    drawing_ = true;
    // Clears the flag on every way out, exceptions too; left set, it would block later drawing.
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{drawing_};
    const bool tile = PaintOptions & gpoTile;
    // Animation runs on Qt timers of the GUI thread; elsewhere (a thumbnail worker) the first frame
    // is all there is.
    QCoreApplication* app = QCoreApplication::instance();
    const bool guiThread = app && QThread::currentThread() == app->thread();
    if (Frames.Count() == 1 || !(PaintOptions & gpoAnimate) || !guiThread) {
        Frames[0]->PaintTo(painter, rect, tile, PaintOptions & gpoTransparent);
        return;
    }
    // Animation: a painter plays the frames into a buffer of the image's size; each paint shows
    // the buffer as it stands.
    const QRect bufferRect(0, 0, Width(), Height());
    // Starts afresh when there is no painter or the image's size has changed, as the buffer must
    // match the rectangle the painter was given.
    if (!self->drawPainter_ || !self->animationBuffer_ || self->animationBuffer_->size() != bufferRect.size()) {
        // The old painter goes before its buffer is replaced, since it holds a raw pointer to it.
        self->StopDrawPainter();
        self->animationBuffer_ = std::make_unique<QImage>(Width(), Height(), QImage::Format_ARGB32);
        self->animationBuffer_->fill(Qt::transparent);
        self->drawPainter_ = self->StartPainter(self->animationBuffer_.get(), PaintOptions, bufferRect);
    }
    // A handler called during the start may have stopped the painters, which frees the buffer.
    if (!self->animationBuffer_)
        return;
    if (!tile) {
        painter.drawImage(rect, *self->animationBuffer_);
    } else {
        painter.save();
        painter.setClipRect(rect);
        for (int ty = rect.top(); ty <= rect.bottom(); ty += Height())
            for (int tx = rect.left(); tx <= rect.right(); tx += Width())
                painter.drawImage(QPoint(tx, ty), *self->animationBuffer_);
        painter.restore();
    }
}

// ---------------------------------------------------------------------------------------------
// Conversion into frames

void TGIFSubImage::Assign(const TGIFSubImage& source)
{
    // Clear would wipe the source as well.
    if (&source == this)
        return;
    Clear();
    // A frame without pixels gives nothing but the reset.
    if (source.Pixels.empty())
        return;
    Descriptor = source.Descriptor;
    Pixels = source.Pixels;
    LocalMap.Assign(source.LocalMap);
    // Extensions go through their stream form, so that each copy is a fresh object of this frame.
    TGIFOutput extensions;
    const_cast<TGIFSubImage&>(source).ExtensionBlocks.SaveToStream(extensions);
    TGIFReader reader(extensions.data(), extensions.size());
    ExtensionBlocks.LoadFromStream(reader);
    // Needs a control extension among the reloaded ones that marks an index, so the flag is not
    // set without one.
    UsesTransparency = source.UsesTransparency && ControlExtension && ControlExtension->Transparent();
    if (source.bitmap_)
        bitmap_ = std::make_unique<TBitmap>(*source.bitmap_);
}

void TGIFSubImage::Assign(const TPicture& source)
{
    if (source.Graphic())
        Assign(*source.Graphic());
    else
        Clear();
}

namespace {

// The graphic drawn onto a 24-bit bitmap of its size over a background.
TBitmap DrawnOn(const TGraphic& graphic, const QColor& background)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(graphic.Width(), graphic.Height());
    if (bitmap.Empty())
        return bitmap;
    QImage view = bitmap.View();
    view.fill(background);
    QPainter painter(&view);
    graphic.Draw(painter, QRect(0, 0, graphic.Width(), graphic.Height()));
    return bitmap;
}

// An icon's mask, 1 where it is transparent: alpha 0 in a 32-bit icon, else the pixels the icon
// reader gave the transparent colour.
TBitmap IconMask(const TIcon& icon)
{
    TBitmap mask = NewMask(icon.Width(), icon.Height());
    TBitmap rgb(icon);
    const bool alpha = rgb.PixelFormat() == pf32bit;
    // Other depths are brought to 24 bits, so that p has three bytes a pixel to compare.
    if (!alpha)
        rgb.SetPixelFormat(pf24bit);
    const TColor tc = TICOLoader::TransparentColor;
    for (int y = 0; y < mask.Height(); ++y) {
        const uint8_t* p = rgb.ScanLine(y);
        uint8_t* m = mask.ScanLine(y);
        // Alpha from 1 to 255 counts as opaque, as a GIF pixel is either shown or not.
        for (int x = 0; x < mask.Width(); ++x)
            m[x] = alpha ? p[4 * x + 3] == 0 : RGB(p[3 * x + 2], p[3 * x + 1], p[3 * x]) == tc;
    }
    return mask;
}

} // namespace

// Converts a graphic by way of a bitmap, then adds transparency from an icon's mask or a
// metafile's unpainted pixels. Icons and metafiles are drawn, and assigned if that fails; other
// kinds try it the opposite way round.
void TGIFSubImage::Assign(const TGraphic& source)
{
    const auto* icon = dynamic_cast<const TIcon*>(&source);
    // The icon test keeps an icon on the path below even if it also passes as a TBitmap, so that
    // its mask is used.
    if (auto* bitmap = dynamic_cast<const TBitmap*>(&source); bitmap && !icon) {
        Assign(*bitmap);
        return;
    }
    Clear();
    if (source.Empty())
        return;
    const auto* metafile = dynamic_cast<const TMetafile*>(&source);
    TBitmap bitmap;
    if (icon || metafile) {
        try {
            bitmap = DrawnOn(source, Qt::white);
        } catch (const EOutOfMemory&) {
            // Running out of memory is passed on instead of being retried another way.
            throw;
        } catch (const Exception&) {
            bitmap = TBitmap();
            bitmap.Assign(source);
        }
    } else {
        try {
            source.AssignTo(bitmap);
        } catch (const EOutOfMemory&) {
            throw;
        } catch (const Exception&) {
            bitmap = DrawnOn(source, Qt::white);
        }
    }
    Assign(bitmap);
    if (Pixels.empty())
        return;
    if (icon) {
        // Comes after the conversion, because it rewrites indices in Pixels and adds to the table
        // made there.
        MaskToTransparency(IconMask(*icon));
    } else if (metafile) {
        // What the metafile does not paint shows the background: drawn once on white and once on
        // black, exactly those pixels differ, and they become transparent.
        const TBitmap white = DrawnOn(source, Qt::white), black = DrawnOn(source, Qt::black);
        TBitmap mask = NewMask(white.Width(), white.Height());
        for (int y = 0; y < mask.Height(); ++y) {
            const uint8_t *a = white.ScanLine(y), *b = black.ScanLine(y);
            uint8_t* m = mask.ScanLine(y);
            // An unpainted pixel is 255 on white and 0 on black, so the XOR is not 0; one painted
            // solid red is equal on both and gives 0.
            for (int x = 0; x < mask.Width(); ++x)
                m[x] = ((a[3 * x] ^ b[3 * x]) | (a[3 * x + 1] ^ b[3 * x + 1]) | (a[3 * x + 2] ^ b[3 * x + 2])) != 0;
        }
        MaskToTransparency(mask);
    }
}

// Gives the frame the bitmap's size, reduces deeper pixels to a table where needed, and unpacks
// the result to one index byte a pixel. An empty source leaves the frame cleared.
void TGIFSubImage::Assign(const TBitmap& source)
{
    Clear();
    if (source.Empty())
        return;
    const int w = source.Width(), h = source.Height();
    // The loops below write w * h bytes into Pixels, so the geometry has to be set first.
    SetGeometry(Left(), Top(), h, w);

    const TBitmap* use = &source;
    std::unique_ptr<TBitmap> reduced;
    const TPixelFormat pf = source.PixelFormat();
    // Bitmaps with a palette keep it and skip the reduction.
    if (pf != pf1bit && pf != pf4bit && pf != pf8bit) {
        // The reducer switches its source to 24 bits in place; the caller's bitmap stays as it is.
        TBitmap copy(source);
        const uint8_t kind = Image ? Image->ReductionKind : DefaultReductionKind.load();
        const uint8_t diffusion = Image ? Image->DiffusionKind : DefaultDiffusionKind.load();
        const int depth = Image ? Image->ReductionDepth : DefaultReductionDepth.load();
        reduced = ReduceBitmapColors(copy, TPaletteChoice(kind), TDiffusionKind(diffusion), nullptr, depth);
        if (!reduced || reduced->Empty())
            RaiseGIFError("Unsupported color reduction");
        use = reduced.get();
    }

    TRowProgress report(Image, "Converting...", h);
    switch (use->PixelFormat()) {
    case pf1bit: {
        std::vector<TRGBQuad> palette = use->Palette();
        palette.resize(std::min<size_t>(palette.size(), 2));
        LocalMap.ImportQuads(palette);
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = use->ScanLine(y);
            uint8_t* dst = Pixels.data() + int64_t(y) * w;
            // The top bit is the leftmost pixel: x = 10 reads byte 1, shifted right by 5.
            for (int x = 0; x < w; ++x)
                dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
            report(y);
        }
        break;
    }
    case pf4bit: {
        std::vector<TRGBQuad> palette = use->Palette();
        palette.resize(std::min<size_t>(palette.size(), 16));
        LocalMap.ImportQuads(palette);
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = use->ScanLine(y);
            uint8_t* dst = Pixels.data() + int64_t(y) * w;
            // The high half-byte comes first: 0xA3 gives 10, then 3.
            for (int x = 0; x < w; ++x)
                dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
            report(y);
        }
        break;
    }
    case pf8bit: {
        LocalMap.ImportQuads(use->Palette());
        for (int y = 0; y < h; ++y) {
            std::memcpy(Pixels.data() + int64_t(y) * w, use->ScanLine(y), size_t(w));
            report(y);
        }
        break;
    }
    default: {
        // True colour kept (reduction kind 0): build the table from the pixels, with a ring of the
        // colours met last as a cache.
        TBitmap rgb(*use);
        rgb.SetPixelFormat(pf24bit);
        std::array<TGIFColor, 8> ring{};
        std::array<int, 8> ringIndex;
        // -1 marks a slot not yet filled; without it a black pixel would match the empty slots.
        ringIndex.fill(-1);
        int last = 0;
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = rgb.ScanLine(y);
            uint8_t* dst = Pixels.data() + int64_t(y) * w;
            for (int x = 0; x < w; ++x) {
                TGIFColor c{src[3 * x + 2], src[3 * x + 1], src[3 * x]};
                int found = -1;
                // Looks from the latest slot backwards round the ring: from 1 the order is 1, 0,
                // 7, 6 and so on. A hit becomes the latest, so a run of one colour ends at the
                // first test. A miss overwrites the slot after it.
                for (int k = 0; k < 8; ++k) {
                    int slot = (last - k + 8) & 7;
                    if (ringIndex[size_t(slot)] >= 0 && ring[size_t(slot)] == c) {
                        found = ringIndex[size_t(slot)];
                        last = slot;
                        break;
                    }
                }
                if (found < 0) {
                    found = LocalMap.AddColorOnce(c);
                    last = (last + 1) & 7;
                    ring[size_t(last)] = c;
                    ringIndex[size_t(last)] = found;
                }
                dst[x] = uint8_t(found);
            }
            report(y);
        }
        break;
    }
    }

    // Compared in the source's own colours, as the reduction may have changed or merged the
    // transparent one.
    if (source.Transparent()) {
        // The source's mask: its pixels of the transparent colour.
        TBitmap rgb(source);
        rgb.SetPixelFormat(pf24bit);
        const TColor tc = ColorToRGB(source.TransparentColor());
        TBitmap mask = NewMask(w, h);
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = rgb.ScanLine(y);
            uint8_t* m = mask.ScanLine(y);
            for (int x = 0; x < w; ++x)
                m[x] = RGB(src[3 * x + 2], src[3 * x + 1], src[3 * x]) == tc;
        }
        MaskToTransparency(mask);
    }
    // Pixels and table are new, so anything rendered from the old ones must go.
    FreeCaches();
}

// Gives the masked pixels a table entry of their own and marks it transparent. A mask shorter than
// Pixels leaves the remaining pixels as they are.
void TGIFSubImage::SetTransparencyFromMask(const std::vector<uint8_t>& mask)
{
    LocalMap.SortByUse();
    const int count = LocalMap.EntryCount();
    // An empty table is left alone, and a full one has no room, as index 256 does not fit in a
    // byte; no transparency is added then.
    if (count < 1 || count > 255)
        return;
    // The entry is black, yet opaque black pixels keep their own index and stay visible.
    const int index = LocalMap.AddColor(TGIFColor{0, 0, 0});
    bool any = false;
    for (size_t i = 0; i < Pixels.size() && i < mask.size(); ++i)
        if (mask[i]) {
            Pixels[i] = uint8_t(index);
            any = true;
        }
    // No masked pixel means no transparency, so the extra entry is taken out again.
    if (!any) {
        LocalMap.RemoveColor(index);
        return;
    }
    auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
    gce->TransparentColorIndex = uint8_t(index);
    // Taken before the move: the list then owns the extension, and raw still points to it.
    TGIFGraphicControlExtension* raw = gce.get();
    ExtensionBlocks.Add(std::move(gce));
    raw->SetTransparent(true);
}

// Unlike SetTransparencyFromMask, this also serves a full table, by giving up one of its entries
// for transparency.
void TGIFSubImage::SetTransparentPixels(const std::vector<uint8_t>& mask)
{
    if (LocalMap.EntryCount() < 256) {
        SetTransparencyFromMask(mask);
        FreeCaches();
        return;
    }
    // Counts opaque pixels alone, since the masked ones lose their index anyway.
    std::vector<int64_t> counts(256, 0);
    bool any = false;
    for (size_t i = 0; i < Pixels.size(); ++i) {
        if (i < mask.size() && mask[i])
            any = true;
        else
            ++counts[Pixels[i]];
    }
    if (!any)
        return;
    // The least used entry, the first of equals. With a count of 0 no visible colour is lost.
    const int freed = int(std::min_element(counts.begin(), counts.end()) - counts.begin());
    if (counts[size_t(freed)] > 0) {
        // Pixels still using the entry move to the nearest other colour by squared distance: with
        // (10, 10, 10) given up, (12, 10, 10) at 4 beats (10, 13, 10) at 9.
        const TGIFColor c = LocalMap.Entries[size_t(freed)];
        int nearest = freed == 0 ? 1 : 0;
        int64_t best = INT64_MAX;
        for (int i = 0; i < 256; ++i) {
            if (i == freed)
                continue;
            const TGIFColor& e = LocalMap.Entries[size_t(i)];
            const int64_t dr = int(e.Red) - c.Red, dg = int(e.Green) - c.Green, db = int(e.Blue) - c.Blue;
            const int64_t d = dr * dr + dg * dg + db * db;
            if (d < best) {
                best = d;
                nearest = i;
            }
        }
        for (uint8_t& pixel : Pixels)
            if (pixel == freed)
                pixel = uint8_t(nearest);
    }
    // Must follow the remapping above, which would otherwise move these pixels to the visible
    // colour too.
    for (size_t i = 0; i < Pixels.size() && i < mask.size(); ++i)
        if (mask[i])
            Pixels[i] = uint8_t(freed);
    auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
    gce->TransparentColorIndex = uint8_t(freed);
    TGIFGraphicControlExtension* raw = gce.get();
    ExtensionBlocks.Add(std::move(gce));
    raw->SetTransparent(true);
    FreeCaches();
}

void TGIFSubImage::MaskToTransparency(const TBitmap& maskBitmap)
{
    // A copy, because SetPixelFormat converts in place and the caller's mask must stay as it is.
    TBitmap m(maskBitmap);
    m.SetPixelFormat(pf8bit);
    std::vector<uint8_t> mask(Pixels.size(), 0);
    // A mask of another size applies to the common area; pixels outside it stay 0, which is
    // opaque. The rows of the byte mask follow the frame's width, not the bitmap's.
    const int w = std::min(Width(), m.Width()), h = std::min(Height(), m.Height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mask[size_t(int64_t(y) * Width() + x)] = m.ScanLine(y)[x] != 0;
    SetTransparencyFromMask(mask);
}
