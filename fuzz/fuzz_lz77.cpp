// Deflate decoder over zlib: several blocks in a row, with or without a reset per block.
#include "DecoderFuzz.h"

#include <zlib.h>

// Feeds one TLZ77Decoder up to four blocks, each made of a 2-byte packed length, a 2-byte unpacked
// size and the packed bytes. The first input byte sets the flush mode and the decoder's second
// option. The decoder lives across the blocks, so what one block leaves behind can affect the
// next, and an Exception ends the sequence.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzdecoder::Input in{data, size};
    const uint8_t flags = uint8_t(in.take(1));
    const int flush = (flags & 1) ? Z_FINISH : Z_PARTIAL_FLUSH;
    TLZ77Decoder decoder(flush, flags & 2);
    try {
        decoder.StartDecoding();
        for (int block = 0; block < 4 && in.size > 0; ++block) {
            const size_t declared = in.take(2);
            const int64_t unpacked = in.take(2);
            // The declared length is cut to what is left: 500 declared with 20 bytes remaining
            // gives a block of 20.
            const size_t length = std::min<size_t>(declared, in.size);
            std::vector<uint8_t> packed(in.data, in.data + length);
            in.data += length;
            in.size -= length;
            std::vector<uint8_t> target(static_cast<size_t>(unpacked));
            const uint8_t* source = packed.data();
            uint8_t* out = target.data();
            decoder.Decode(source, out, int64_t(packed.size()), unpacked);
        }
        decoder.FinishDecoding();
    } catch (const Exception&) {
    }
    return 0;
}
