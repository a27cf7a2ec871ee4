// Sun raster reader.
#include "imaging/RasGraphic.h"

#include <cstdint>

// Loads the bytes as a picture and saves it to memory; an Exception from either step ends
// normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReadOnlyMemoryStream s(data, int64_t(size));
    TRASGraphic g;
    try {
        g.LoadFromStream(s);
        TMemoryStream out;
        g.SaveToStream(out);
    } catch (const Exception&) {
    }
    return 0;
}
