// TImages' side of the working bitmap and TImagesEx's resizing: kept apart from the load/save
// switch so that the switch does not depend on graphics32.
#include "imaging/ImageIO.h"

#include "imaging/ColorAndSize.h"
#include "platform/graphics32/GR32.h"
#include "platform/graphics32/GR32_Resamplers.h"

#include <algorithm>

void TImages::AssignBitmap32(const TBitmap32& bitmap)
{
    bitmap.AssignTo(Picture.Bitmap());
    SetPixelFormatName(Picture.Bitmap());
}

bool TImages::ReadImageFileShown(const std::string& fileName, TImageRead& read, TBitmap32& shown)
{
    TBitmap32 pixels;
    if (!readJPEGShown(fileName, read, [&](int w, int h, ptrdiff_t& stride) {
            pixels.SetSizeForOverwrite(w, h); // every pixel is decoded over
            stride = ptrdiff_t(w) * 4;
            return reinterpret_cast<uint8_t*>(pixels.Bits());
        }))
        return false;
    shown.TakePixels(pixels);
    return true;
}

void TImages::MakePictureFromShown(const TBitmap32& shown)
{
    // The 24-bit picture the JPEG reader gives: the decode's colours without alpha.
    TBitmap bitmap;
    const int w = shown.Width(), h = shown.Height();
    bitmap.AllocateForOverwrite(w, h, pf24bit); // clears the rows' padding
    bitmap.SetTransparent(false);
    bitmap.SetTransparentColor(clDefault);
    ParallelRows(h, int64_t(w) * h, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const TColor32* s = shown.ScanLine(y);
            uint8_t* d = bitmap.ScanLine(y);
            for (int x = 0; x < w; ++x, d += 3) {
                d[0] = BlueComponent(s[x]);
                d[1] = GreenComponent(s[x]);
                d[2] = RedComponent(s[x]);
            }
        }
    });
    Picture.Bitmap() = std::move(bitmap);
}

void TImagesEx::ResizePicture(bool lanczos, int size)
{
    TBitmap picture = CopyAsBitmap(Picture);
    if (size > 0 && !picture.Empty()) {
        TSize2 fitted = FitSizeKeepAspect(size, picture.Width(), picture.Height());
        // A very narrow picture keeps at least one pixel across.
        fitted.width = std::max(fitted.width, 1);
        fitted.height = std::max(fitted.height, 1);
        const bool alpha = picture.PixelFormat() == pf32bit;
        TBitmap32 source;
        source.Assign(picture);
        picture = TBitmap();
        TBitmap32 resized(fitted.width, fitted.height);
        StretchTransfer(resized, resized.BoundsRect(), source, source.BoundsRect(), lanczos ? sfLanczos : sfNearest,
                        TPixelCombiner{});
        resized.AssignTo(picture);
        if (!alpha)
            picture.SetPixelFormat(pf24bit);
    }
    Picture.Bitmap() = std::move(picture);
}
