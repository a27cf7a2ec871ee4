// GIF reader: stream form, LZW decoder, frame rendering, and writing back what was read.
#include "imaging/GIFImage.h"

#include <QImage>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReadOnlyMemoryStream s(data, int64_t(size));
    TGIFImage gif;
    try {
        gif.LoadFromStream(s);
        {
            TBitmap screen;
            gif.AssignTo(screen);
        }
        for (int i = 0; i < gif.Frames.Count() && i < 8; ++i)
            gif.Frames[i]->FrameImage(true);
        TGIFOutput out;
        gif.SaveToBytes(out);
        TGIFImage again;
        again.LoadFromMemory(out.data(), out.size());
    } catch (const Exception&) {
    }
    return 0;
}
