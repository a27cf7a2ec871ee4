// WBMP reader, and the writer over what it read.
#include "imaging/WBMP.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Huge pictures from a short file are legal (unread rows stay black) and only slow: skip them.
    size_t pos = 0;
    uint64_t fields[4] = {};
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 5 && pos < size; ++i) {
            fields[f] = (fields[f] << 7) | (data[pos] & 0x7F);
            if (!(data[pos++] & 0x80))
                break;
        }
    if (fields[2] * fields[3] > (uint64_t(1) << 20))
        return 0;
    TBitmap b;
    try {
        if (ReadWBMP(b, data, size) && int64_t(b.Width()) * b.Height() <= (int64_t(1) << 20))
            WriteWBMP(b);
    } catch (const Exception&) {
    }
    return 0;
}
