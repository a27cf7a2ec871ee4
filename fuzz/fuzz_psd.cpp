// Photoshop reader: format test, header and load.
#include "ExtendedReaderFuzz.h"
#include "formats_ext/graphics/PSDGraphic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzExtendedReader<TPSDGraphic>(data, size);
}
