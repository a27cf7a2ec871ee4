// Icon and cursor reading: the registry loader and the 32-bit icon reader.
#include "imaging/ICOLoader.h"
#include "imaging/Icon32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TICOLoader loader;
        TReadOnlyMemoryStream stream(data, int64_t(size));
        TLinearBitmap bitmap;
        loader.LoadFromStream(stream, "ICO", bitmap);
    } catch (const Exception&) {
    }
    try {
        TIcon32 icon;
        icon.LoadFromBytes(std::vector<uint8_t>(data, data + size));
        if (icon.IsAlpha) {
            TBitmap b;
            icon.AssignTo(b);
        }
    } catch (const Exception&) {
    }
    return 0;
}
