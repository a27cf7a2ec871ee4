// The extended PNG reader over arbitrary bytes. A file that loads is loaded again into the same
// object and must give the same picture: nothing of one load may leak into the next.
#include "formats_ext/graphics/PNGGraphic.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool samePixels(TPNGGraphic& a, TPNGGraphic& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat() ||
        a.Palette().size() != b.Palette().size())
        return false;
    const size_t rowBytes = (size_t(a.Width()) * size_t(BitsOfPixelFormat(a.PixelFormat())) + 7) / 8;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), rowBytes) != 0)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReadOnlyMemoryStream s(data, int64_t(size));
    TPNGGraphic png;
    try {
        png.CanLoadStream(s);
        png.LoadFromStream(s);
    } catch (const Exception&) {
        return 0;
    }
    TPNGGraphic first;
    static_cast<TBitmap&>(first) = static_cast<const TBitmap&>(png);
    s.SetPosition(0);
    png.LoadFromStream(s);
    if (!samePixels(first, png))
        std::abort();
    return 0;
}
