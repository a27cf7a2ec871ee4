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
