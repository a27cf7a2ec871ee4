// RSB reader.
#include "imaging/RSBLoad.h"

#include <cstdint>

// Decodes a copy of the bytes, taking a thrown Exception as normal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        DecodeRSB(std::vector<uint8_t>(data, data + size));
    } catch (const Exception&) {
    }
    return 0;
}
