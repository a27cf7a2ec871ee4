// Shared driver of the decoder fuzz targets: the input's first bytes choose the sizes and
// options, the rest is the packed block. The target is sized exactly, so any write past the
// unpacked size shows under AddressSanitizer.
#pragma once

#include "formats_ext/graphics/GraphicCompression.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fuzzdecoder {

struct Input {
    const uint8_t* data;
    size_t size;
    // Takes a little-endian value of n bytes from the front (0 when the input is used up).
    uint32_t take(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n && size > 0; ++i, ++data, --size)
            v |= uint32_t(*data) << (8 * i);
        return v;
    }
};

// Decodes the rest of the input in one block into unpackedBytes bytes.
inline void run(TDecoder& decoder, Input in, int64_t unpacked, int64_t unpackedBytes)
{
    std::vector<uint8_t> target(static_cast<size_t>(unpackedBytes));
    std::vector<uint8_t> packed(in.data, in.data + in.size);
    const uint8_t* source = packed.data();
    uint8_t* out = target.data();
    try {
        decoder.StartDecoding();
        decoder.Decode(source, out, int64_t(packed.size()), unpacked);
        decoder.FinishDecoding();
    } catch (const Exception&) {
    }
}

}  // namespace fuzzdecoder
