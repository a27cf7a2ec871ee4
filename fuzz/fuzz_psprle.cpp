// Paintshop Pro run-length decoder.
#include "DecoderFuzz.h"

// Takes the unpacked size from the input first, then decodes the remaining bytes to it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzdecoder::Input in{data, size};
    const int64_t unpacked = in.take(2);
    TPSPRLEDecoder decoder;
    fuzzdecoder::run(decoder, in, unpacked, unpacked);
    return 0;
}
