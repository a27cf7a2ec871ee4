// TImages' side of the working bitmap: kept apart from the load/save switch so that the switch
// does not depend on graphics32.
#include "imaging/ImageIO.h"

#include "platform/graphics32/GR32.h"

void TImages::AssignBitmap32(const TBitmap32& bitmap)
{
    bitmap.AssignTo(Picture.Bitmap());
    SetPixelFormatName(Picture.Bitmap());
}
