// ThunderScan 4-bit decoder.
#include "DecoderFuzz.h"

// Takes the width first, then the unpacked size, and decodes the remaining bytes to that size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzdecoder::Input in{data, size};
    const uint32_t width = in.take(2);
    const int64_t unpacked = in.take(2);
    TThunderDecoder decoder(width);
    fuzzdecoder::run(decoder, in, unpacked, unpacked);
    return 0;
}
