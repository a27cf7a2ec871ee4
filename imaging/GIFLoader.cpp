#include "imaging/GIFLoader.h"

#include "imaging/ColorReduction.h"
#include "imaging/GIFImage.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Frame 0 on a 32-bit screen: pixels of the transparent index keep their table colour with alpha
// 0, the screen around the frame is clear, the rest opaque.
TBitmap TransparentScreen(TGIFImage& gif, TGIFSubImage& frame, int transparent)
{
    const int w = gif.Width(), h = gif.Height();
    if (uint64_t(w) * uint64_t(h) > GIFPixelBudget.load() || !PictureSizeOk(w, h, 4))
        RaiseGIFError("Invalid GIF image size: " + std::to_string(w) + " x " + std::to_string(h));
    TBitmap screen;
    screen.SetPixelFormat(pf32bit);
    screen.SetSize(w, h);
    const std::vector<TGIFColor>& colours = frame.EffectiveColorMap().Entries;
    const int x0 = frame.Left(), y0 = frame.Top();
    const int fw = std::min(frame.Width(), w - x0), fh = std::min(frame.Height(), h - y0);
    for (int y = 0; y < fh; ++y) {
        const uint8_t* src = frame.Pixels.data() + int64_t(y) * frame.Width();
        uint8_t* dst = screen.ScanLine(y0 + y) + 4 * int64_t(x0);
        for (int x = 0; x < fw; ++x, dst += 4) {
            const TGIFColor c = src[x] < colours.size() ? colours[src[x]] : TGIFColor{};
            dst[0] = c.Blue;
            dst[1] = c.Green;
            dst[2] = c.Red;
            dst[3] = src[x] == transparent ? 0 : 255;
        }
    }
    return screen;
}

}  // namespace

std::string TGIFLoader::GetLoadFilter()
{
    return "Graphics Interchange Format (*.gif)|*.gif";
}

void TGIFLoader::LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap)
{
    TGIFImage gif;
    gif.LoadFromStream(stream);
    // A file without any image is an error, not an empty success.
    if (gif.Empty() || gif.Width() == 0 || gif.Height() == 0 || gif.Frames[0]->IsEmptyFrame())
        RaiseGIFError("Image is empty");
    // The first frame on the logical screen: 8-bit with the frame's table when the frame covers the
    // screen, otherwise 24-bit; 32-bit when the frame has a transparent index, whose pixels and
    // the screen around the frame get alpha 0.
    TGIFSubImage& first = *gif.Frames[0];
    const int transparent = first.TransparentIndex();
    TBitmap screen;
    if (transparent < 0)
        gif.AssignTo(screen);
    else
        screen = TransparentScreen(gif, first, transparent);
    bitmap.Assign(screen);
}

std::vector<uint8_t> GIFTransparentPixels(const TBitmap& bitmap)
{
    if (bitmap.PixelFormat() != pf32bit)
        return {};
    const int w = bitmap.Width(), h = bitmap.Height();
    std::vector<uint8_t> mask(size_t(int64_t(w) * h));
    bool anyAlpha = false, anyTransparent = false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uint8_t a = row[4 * x + 3];
            anyAlpha |= a != 0;
            anyTransparent |= a < 128;
            mask[size_t(int64_t(y) * w + x)] = a < 128;
        }
    }
    if (!anyAlpha || !anyTransparent)
        return {};
    return mask;
}

namespace {

// Nearest entry by squared distance, the first of equals.
int NearestEntry(const std::vector<TRGBQuad>& palette, const TRGBQuad& c)
{
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < palette.size(); ++i) {
        int dr = int(palette[i].rgbRed) - c.rgbRed, dg = int(palette[i].rgbGreen) - c.rgbGreen,
            db = int(palette[i].rgbBlue) - c.rgbBlue;
        int64_t d = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

// An 8-bit bitmap of few colours becomes a 1- or 4-bit one; each pixel takes the nearest colour
// of the shorter table.
void ShrinkPalette(TBitmap& bitmap, const uint8_t* linearPalette)
{
    int used = 2;
    for (int i = 255; i >= 1; --i) {
        const uint8_t* e = linearPalette + 3 * i;
        if (e[0] || e[1] || e[2]) {
            used = std::max(i + 1, 2);
            break;
        }
    }
    if (used > 16)
        return;
    const bool mono = used <= 2;
    const int entries = mono ? 2 : 16;
    std::vector<TRGBQuad> palette(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i)
        palette[size_t(i)] = TRGBQuad{linearPalette[3 * i], linearPalette[3 * i + 1], linearPalette[3 * i + 2], 0};
    std::vector<uint8_t> map(256);
    const std::vector<TRGBQuad>& source = bitmap.Palette();
    for (int i = 0; i < 256; ++i)
        map[size_t(i)] = uint8_t(NearestEntry(palette, i < int(source.size()) ? source[size_t(i)] : TRGBQuad{}));
    TBitmap small;
    small.SetPixelFormat(mono ? pf1bit : pf4bit);
    small.Palette() = palette;
    small.SetSize(bitmap.Width(), bitmap.Height());
    small.Palette() = palette;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* src = bitmap.ScanLine(y);
        uint8_t* dst = small.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            uint8_t v = map[src[x]];
            if (mono)
                dst[x >> 3] |= uint8_t(v << (7 - (x & 7)));
            else
                dst[x >> 1] |= (x & 1) ? v : uint8_t(v << 4);
        }
    }
    bitmap = std::move(small);
}

void paintOverTransparent(TBitmap& bitmap, const std::vector<uint8_t>& mask)
{
    const int w = bitmap.Width(), h = bitmap.Height();
    const uint8_t* fill = nullptr;
    for (size_t i = 0; i < mask.size() && !fill; ++i)
        if (!mask[i])
            fill = bitmap.ScanLine(int(i / size_t(w))) + 4 * (i % size_t(w));
    if (!fill)
        return;
    uint8_t colour[3] = {fill[0], fill[1], fill[2]};
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            uint8_t* p = row + 4 * x;
            if (mask[size_t(int64_t(y) * w + x)])
                std::memcpy(p, colour, 3);
            else
                std::memcpy(colour, p, 3);
        }
    }
}

}  // namespace

void TGIFLoader::SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap)
{
    if (!bitmap.Present || bitmap.Width <= 0 || bitmap.Height <= 0)
        RaiseGIFError("Image is empty");
    if (bitmap.Width > 0xFFFF || bitmap.Height > 0xFFFF)
        RaiseGIFError("Invalid GIF image size: " + std::to_string(bitmap.Width) + " x " +
                      std::to_string(bitmap.Height));
    if (bitmap.PixelFormat == pf24bitCode) {
        // These stay in force for the rest of the run, so later images inherit them.
        DefaultReductionDepth = 8;
        DefaultReductionKind = pcOctree;
        DefaultDiffusionKind = dkFloydSteinberg;
    }
    TBitmap bmp;
    bitmap.AssignTo(bmp);
    if (bitmap.PixelFormat == pf8bitCode && bitmap.Palette && bmp.PixelFormat() == pf8bit)
        ShrinkPalette(bmp, bitmap.Palette);
    // Transparent pixels of a 32-bit picture take the transparent index. Their colours take no
    // part in the reduction: each takes the colour of the opaque pixel before it.
    const std::vector<uint8_t> transparent = GIFTransparentPixels(bmp);
    if (!transparent.empty())
        paintOverTransparent(bmp, transparent);
    TGIFImage gif;
    gif.Assign(bmp);
    if (!transparent.empty())
        gif.Frames[0]->SetTransparentPixels(transparent);
    gif.SaveToStream(stream);
}

TGIFLoader& GIFLoader()
{
    static TGIFLoader loader;
    return loader;
}

void InitGIFLoaderUnit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        InitGIFUnit();
        RegisterLoader(&GIFLoader());
        DefaultDiffusionKind = dkBurkes;
        DefaultReductionKind = pcOctree;
    });
}

int CountGIFFrames(const std::filesystem::path& file)
{
    std::vector<uint8_t> data = ReadFileBytes(file);
    TGIFImage gif;
    gif.LoadFromMemory(data.data(), data.size());
    return gif.Frames.Count();
}
