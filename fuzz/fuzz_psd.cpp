// Photoshop reader: format test, header and load.
#include "formats_ext/graphics/PSDGraphic.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReadOnlyMemoryStream s(data, int64_t(size));
    TPSDGraphic graphic;
    try {
        graphic.CanLoadStream(s);
        graphic.ReadImageHeader(s, 2);
    } catch (const Exception&) {
    }
    s.SetPosition(0);
    try {
        graphic.LoadFromStream(s);
    } catch (const Exception&) {
    }
    return 0;
}
