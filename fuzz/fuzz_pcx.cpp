// PCX reader of the loader registry.
#include "imaging/PCXLoader.h"

#include <cstdint>

// Loads the bytes as PCX and, when that succeeds, saves the bitmap again into memory; an Exception
// from either step ends the run quietly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReadOnlyMemoryStream s(data, int64_t(size));
    TLinearBitmap b;
    try {
        PCXLoader().LoadFromStream(s, "PCX", b);
        TMemoryStream out;
        PCXLoader().SaveToStream(out, "PCX", b);
    } catch (const Exception&) {
    }
    return 0;
}
