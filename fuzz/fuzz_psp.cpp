// Paintshop Pro reader: format test, header and load.
#include "ExtendedReaderFuzz.h"
#include "formats_ext/graphics/PSPGraphic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzExtendedReader<TPSPGraphic>(data, size);
}
