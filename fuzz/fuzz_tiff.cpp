// TIFF reading through libtiff.
#include "imaging/TIFFImage.h"

// Loads the bytes straight from memory with a page count; an Exception is a normal result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TBitmap bitmap;
        int pages = 0;
        LoadTIFFFromMemory(data, size, bitmap, &pages);
    } catch (const Exception&) {
    }
    return 0;
}
