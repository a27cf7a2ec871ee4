// WBMP reader, and the writer over what it read.
#include "imaging/WBMP.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TBitmap b;
    try {
        if (ReadWBMP(b, data, size))
            WriteWBMP(b);
    } catch (const Exception&) {
    }
    return 0;
}
