// The TSGIGraphic reader over any bytes: its format test, its header and a whole load.
#include "formats_ext/graphics/SGIGraphic.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReadOnlyMemoryStream s(data, int64_t(size));
    TSGIGraphic graphic;
    try {
        graphic.CanLoadStream(s);
        graphic.ReadImageHeader(s, 0);
    } catch (const Exception&) {
    }
    try {
        s.SetPosition(0);
        graphic.LoadFromStream(s);
    } catch (const Exception&) {
    }
    return 0;
}
