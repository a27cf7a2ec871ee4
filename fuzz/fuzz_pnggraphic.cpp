// The extended PNG reader over arbitrary bytes.
#include "formats_ext/graphics/PNGGraphic.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReadOnlyMemoryStream s(data, int64_t(size));
    TPNGGraphic png;
    try {
        png.CanLoadStream(s);
        png.LoadFromStream(s);
    } catch (const Exception&) {
    }
    return 0;
}
