// Stretched drawing and transforms with arbitrary rectangles, sizes, filters and matrices: whatever
// the geometry, nothing may read or write outside the bitmaps, overflow or hang.
#include "platform/graphics32/GR32.h"
#include "platform/graphics32/GR32_Transforms.h"

#include <cstdint>
#include <cstring>

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    template <class T>
    T Get()
    {
        T v{};
        const size_t k = n < sizeof(T) ? n : sizeof(T);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader r{data, size};
    // Bitmaps stay small so each input runs quickly; rectangles and matrices are unrestricted.
    const int sw = r.Get<uint8_t>() % 70, sh = r.Get<uint8_t>() % 70;
    const int dw = r.Get<uint8_t>() % 70, dh = r.Get<uint8_t>() % 70;
    TBitmap32 src(sw, sh), dst(dw, dh);
    for (int i = 0; i < sw * sh; ++i)
        src.Bits()[i] = uint32_t(i) * 2654435761u;
    const uint8_t mode = r.Get<uint8_t>();
    src.SetStretchFilter(TStretchFilter(mode % 5));
    src.SetDrawMode(mode & 0x08 ? dmBlend : dmOpaque);
    src.SetCombineMode(mode & 0x10 ? cmMerge : cmBlend);
    src.SetMasterAlpha(r.Get<uint8_t>());

    const TRect dr{r.Get<int32_t>(), r.Get<int32_t>(), r.Get<int32_t>(), r.Get<int32_t>()};
    const TRect sr{r.Get<int32_t>(), r.Get<int32_t>(), r.Get<int32_t>(), r.Get<int32_t>()};
    dst.Draw(dr, sr, src);
    dst.Draw(r.Get<int32_t>(), r.Get<int32_t>(), src);
    dst.FillRectS(r.Get<int32_t>(), r.Get<int32_t>(), r.Get<int32_t>(), r.Get<int32_t>(), 0xFF00FF00);
    dst.FrameRectS(r.Get<int32_t>(), r.Get<int32_t>(), r.Get<int32_t>(), r.Get<int32_t>(), 0xFFFF0000);

    TAffineTransformation t;
    t.SrcRect = TFloatRect{r.Get<float>(), r.Get<float>(), r.Get<float>(), r.Get<float>()};
    t.Translate(r.Get<float>(), r.Get<float>());
    t.Rotate(r.Get<float>(), r.Get<float>(), r.Get<float>());
    t.Scale(r.Get<float>(), r.Get<float>());
    Transform(dst, src, t);
    if (mode & 0x20)
        dst.Rotate90();
    if (mode & 0x40)
        dst.FlipVert();
    return 0;
}
