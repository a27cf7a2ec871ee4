// JPEG reading through the registry loader and the JPEG graphic's other decoding settings.
#include "imaging/JPEGLoader.h"
#include "platform/classlib/JPEG.h"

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
    return 0;
}
