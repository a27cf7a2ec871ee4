// XPM reader.
#include "imaging/XPM.h"

#include <cstdint>

// Decodes a copy of the bytes; an Exception ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        DecodeXPM(std::vector<uint8_t>(data, data + size));
    } catch (const Exception&) {
    }
    return 0;
}
