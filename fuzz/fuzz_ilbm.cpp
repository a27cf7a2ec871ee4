// IFF ILBM reader.
#include "imaging/ILBMLoad.h"

#include <cstdint>

// Decodes a copy of the bytes into a bitmap; an Exception counts as an ordinary refusal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TBitmap b;
    try {
        DecodeILBM(std::vector<uint8_t>(data, data + size), b);
    } catch (const Exception&) {
    }
    return 0;
}
