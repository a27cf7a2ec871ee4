// CCITT modified Huffman decoder, byte- and word-aligned.
#include "DecoderFuzz.h"

// Takes four bytes of settings (flags, a 16-bit width, a row count) and decodes the rest as one
// block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzdecoder::Input in{data, size};
    const uint8_t flags = uint8_t(in.take(1));
    const uint32_t width = in.take(2);
    const int64_t rows = in.take(1);
    TCCITTMHDecoder decoder(0, flags & 1, width, flags & 2);
    // Rows are whole bytes: a width of 9 gives (9 + 7) / 8 = 2 bytes, so 3 rows need 6.
    fuzzdecoder::run(decoder, in, rows * ((width + 7) / 8), rows * ((width + 7) / 8));
    return 0;
}
