// The SGI reader over any bytes.
#include "ExtendedReaderFuzz.h"
#include "formats_ext/graphics/SGIGraphic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzExtendedReader<TSGIGraphic>(data, size);
}
