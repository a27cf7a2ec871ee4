#include "imaging/GIFLoader.h"

#include "imaging/ColorReduction.h"
#include "imaging/GIFImage.h"

#include <mutex>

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
    // screen, otherwise 24-bit.
    TBitmap screen;
    gif.AssignTo(screen);
    bitmap.Assign(screen);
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
    TGIFImage gif;
    gif.Assign(bmp);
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
