// The PNG/MNG loader of the linear-bitmap registry, and TPNGObject on the same bytes. An image
// that loads must save and load back to the same pixels.
#include "imaging/PNGLoader.h"
#include "imaging/pngimage.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TPNGLoader loader;
    loader.LoadAlpha = size > 0 && (data[size - 1] & 1);
    TLinearBitmap bitmap;
    bool loaded = false;
    try {
        TReadOnlyMemoryStream s(data, int64_t(size));
        TPNGInfo info;
        loader.LoadFromStream(s, "PNG", bitmap, info);
        loaded = true;
    } catch (const Exception&) {
    }
    if (loaded) {
        TMemoryStream out;
        loader.SaveToStream(out, bitmap.PixelFormat == pf24bitCode ? "MNG" : "PNG", bitmap);
        out.SetPosition(0);
        TLinearBitmap back;
        loader.LoadFromStream(out, "PNG", back);
        if (back.Size != bitmap.Size || std::memcmp(back.Map, bitmap.Map, size_t(bitmap.Size)) != 0)
            __builtin_trap();
    }
    try {
        TReadOnlyMemoryStream s(data, int64_t(size));
        TPNGObject png;
        png.LoadFromStream(s);
        TMemoryStream out;
        png.SaveToStream(out);
    } catch (const Exception&) {
    }
    return 0;
}
