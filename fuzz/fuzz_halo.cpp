// The Dr. Halo reader over any bytes, and the same bytes as its palette file.
#include "formats_ext/graphics/PCXGraphic.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReadOnlyMemoryStream s(data, int64_t(size));
    TCUTGraphic graphic;
    try {
        graphic.LoadFromStream(s);
    } catch (const Exception&) {
    }
    s.SetPosition(0);
    ReadHaloPalette(s);
    return 0;
}
