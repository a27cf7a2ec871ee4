// JPEG reading through the registry loader, the JPEG graphic's other decoding settings and the
// start photo's 32-bit decode, checked against the 24-bit one.
#include "imaging/JPEGLoader.h"
#include "platform/classlib/JPEG.h"

#include <memory>
#include <string>

// Decodes the same bytes along up to three routes. The registry loader runs each time, and two
// bits of the last byte choose whether the half-scale 8-bit decode and the comparison of the
// 32-bit with the 24-bit decode run as well. Both sides of the comparison come from one
// TJPEGImage, and a difference in failure, warning, size or pixels traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TJPEGLoader loader;
        TReadOnlyMemoryStream stream(data, int64_t(size));
        TLinearBitmap bitmap;
        loader.LoadFromStream(stream, "JPG", bitmap);
    } catch (const Exception&) {
    }
    // Bit 0 turns this route on, while bit 1 turns the comparison below off: a last byte of 1 runs
    // both, 2 runs neither.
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
        // The 32-bit decode (in parts for a tall photo) must give the 24-bit decode's pixels,
        // warning and failure.
        TJPEGImage jpeg;
        try {
            jpeg.LoadFromBytes(std::vector<uint8_t>(data, data + size));
        } catch (const Exception&) {
            // Bytes that cannot even be loaded leave nothing to compare.
            return 0;
        }
        std::unique_ptr<uint8_t[]> pixels;
        int w = 0, h = 0;
        bool decoded = false, failed = false;
        std::string warning;
        try {
            // The callback receives the picture size, allocates 4 bytes per pixel and hands back
            // the first row and the stride. For 5 by 3 pixels the stride is 20 and the buffer 60
            // bytes. The size is kept in w and h for the comparison.
            decoded = jpeg.DecodeIntoBGRA([&](int width, int height, bool, ptrdiff_t& stride) {
                w = width, h = height;
                pixels.reset(new uint8_t[size_t(w) * size_t(h) * 4]); // left as it is: every byte is decoded over
                stride = ptrdiff_t(w) * 4;
                return pixels.get();
            });
            // Fetched before DecodeTo runs on the same object, so that this is the 32-bit decode's
            // own warning.
            warning = jpeg.DecodeWarning();
        } catch (const Exception&) {
            failed = true;
        }
        // A decode that returned false without throwing is not compared.
        if (failed || decoded) {
            TBitmap ordinary;
            bool ordinaryFailed = false;
            try {
                jpeg.DecodeTo(ordinary);
            } catch (const Exception&) {
                ordinaryFailed = true;
            }
            if (ordinaryFailed != failed)
                __builtin_trap();
            if (!failed) {
                if (jpeg.DecodeWarning() != warning || ordinary.Width() != w || ordinary.Height() != h)
                    __builtin_trap();
                for (int y = 0; y < h; ++y) {
                    const uint8_t* o = ordinary.ScanLine(y);
                    const uint8_t* s = pixels.get() + size_t(y) * size_t(w) * 4;
                    // Pixel x starts at byte 4x here and at 3x in the 24-bit row; the fourth byte
                    // must be 0xFF, fully opaque.
                    for (int x = 0; x < w; ++x)
                        if (s[4 * x] != o[3 * x] || s[4 * x + 1] != o[3 * x + 1] || s[4 * x + 2] != o[3 * x + 2] ||
                            s[4 * x + 3] != 0xFF)
                            __builtin_trap();
                }
            }
        }
    }
    return 0;
}
