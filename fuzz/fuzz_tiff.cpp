// TIFF reading through libtiff.
#include "imaging/TIFFImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TBitmap bitmap;
        LoadTIFFFromMemory(data, size, bitmap);
    } catch (const Exception&) {
    }
    return 0;
}
