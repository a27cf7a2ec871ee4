// The alpha block of the clipboard comes from whatever program put it there: any bytes, any
// stated count. The first two bytes choose the pasted picture's size, the rest is the block.
#include "editing/EG_ClipboardBitmap32.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    TBitmap32 picture(data[0] % 97, data[1] % 89);
    ApplyAlphaChannelBlock(picture, data + 2, size - 2);
    return 0;
}
