// The portable-map reader over any bytes.
#include "ExtendedReaderFuzz.h"
#include "formats_ext/graphics/PCXGraphic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzExtendedReader<TPPMGraphic>(data, size);
}
