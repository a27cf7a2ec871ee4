// SGI run-length decoder, 8- and 16-bit samples.
#include "DecoderFuzz.h"

// The low bit of the first value taken picks 16-bit samples; the next value is the unpacked size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzdecoder::Input in{data, size};
    const bool wide = in.take(1) & 1;
    const int64_t unpacked = in.take(2);
    TSGIRLEDecoder decoder(wide ? 16 : 8);
    fuzzdecoder::run(decoder, in, unpacked, unpacked);
    return 0;
}
