// BMP/DIB reader.
#include "platform/classlib/Graphics.h"

#include <cstdint>

// Loads the bytes as a bitmap and converts it to 24 bits per pixel; an Exception from the load
// skips the conversion.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReadOnlyMemoryStream s(data, int64_t(size));
    TBitmap b;
    try {
        b.LoadFromStream(s);
        b.SetPixelFormat(pf24bit);
    } catch (const Exception&) {
    }
    return 0;
}
