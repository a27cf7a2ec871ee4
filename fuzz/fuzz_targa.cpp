// Truevision reader, and the writer over what it read.
#include "formats_ext/graphics/TargaGraphic.h"

#include <cstdint>

// Loads the bytes, saves the picture to memory, rewinds and loads that into a second object; an
// Exception at any step ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReadOnlyMemoryStream s(data, int64_t(size));
    TTargaGraphic tga;
    try {
        tga.CanLoadStream(s);
        tga.LoadFromStream(s);
        TMemoryStream out;
        tga.SaveToStream(out);
        out.SetPosition(0);
        TTargaGraphic back;
        back.LoadFromStream(out);
    } catch (const Exception&) {
    }
    return 0;
}
