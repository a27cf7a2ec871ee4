// The PNG/MNG loader of the linear-bitmap registry, and TPNGObject on the same bytes. An image
// that loads must save and load back to the same pixels.
#include "imaging/PNGLoader.h"
#include "imaging/pngimage.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Big declared sizes are legal up to 1 GiB; they only slow the search down.
    if (size >= 24) {
        const uint64_t w = (uint64_t(data[16]) << 24) | (data[17] << 16) | (data[18] << 8) | data[19];
        const uint64_t h = (uint64_t(data[20]) << 24) | (data[21] << 16) | (data[22] << 8) | data[23];
        if (w * h > (uint64_t(1) << 22))
            return 0;
    }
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
