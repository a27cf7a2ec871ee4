// JPEG reading through the registry loader, the JPEG graphic's other decoding settings and the
// start photo's 32-bit decode.
#include "imaging/JPEGLoader.h"
#include "platform/classlib/JPEG.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TJPEGLoader loader;
        TReadOnlyMemoryStream stream(data, int64_t(size));
        TLinearBitmap bitmap;
        loader.LoadFromStream(stream, "JPG", bitmap);
    } catch (const Exception&) {
    }
    if (size > 0 && (data[size - 1] & 1)) {
        try {
            TJPEGImage jpeg;
            jpeg.Scale = jsHalf;
            jpeg.Performance = jpBestSpeed;
            jpeg.PixelFormat = jf8Bit;
            jpeg.LoadFromBytes(std::vector<uint8_t>(data, data + size));
            jpeg.Bitmap();
        } catch (const Exception&) {
        }
    }
    if (size > 0 && !(data[size - 1] & 2)) {
        try {
            TJPEGImage jpeg;
            jpeg.LoadFromBytes(std::vector<uint8_t>(data, data + size));
            std::unique_ptr<uint8_t[]> pixels;
            jpeg.DecodeIntoBGRA([&](int w, int h, bool, ptrdiff_t& stride) {
                pixels.reset(new uint8_t[size_t(w) * size_t(h) * 4]); // left as it is: every byte is decoded over
                stride = ptrdiff_t(w) * 4;
                return pixels.get();
            });
        } catch (const Exception&) {
        }
    }
    return 0;
}
