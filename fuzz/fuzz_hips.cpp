// HIPS reading.
#include "imaging/HIPSLoader.h"

// Loads the bytes through the HIPS loader into a linear bitmap; an Exception counts as an ordinary
// refusal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        THIPSLoader loader;
        TReadOnlyMemoryStream stream(data, int64_t(size));
        TLinearBitmap bitmap;
        loader.LoadFromStream(stream, "HIPS", bitmap);
    } catch (const Exception&) {
    }
    return 0;
}
