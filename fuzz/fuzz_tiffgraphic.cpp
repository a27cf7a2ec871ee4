// The TIFF reader of fax files and the EPS preview reader; the directories after the first are
// described as well.
#include "formats_ext/graphics/TIFFGraphic.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReadOnlyMemoryStream s(data, int64_t(size));
    try {
        TTIFFGraphic tiff;
        tiff.CanLoadStream(s);
        tiff.ReadImageHeader(s, 1);
        s.SetPosition(0);
        tiff.LoadFromStream(s);
    } catch (const Exception&) {
    }
    s.SetPosition(0);
    try {
        TEPSGraphic eps;
        eps.CanLoadStream(s);
        eps.LoadFromStream(s);
    } catch (const Exception&) {
    }
    return 0;
}
