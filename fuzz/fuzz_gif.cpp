// GIF reader: stream form, LZW decoder, frame rendering, and writing back what was read.
#include "imaging/GIFImage.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Huge frames are legal and only slow: keep each run small.
    GIFPixelBudget = 1u << 20;
    TReadOnlyMemoryStream s(data, int64_t(size));
    TGIFImage gif;
    try {
        gif.LoadFromStream(s);
        // Rendering allocates the screen; keep the runs fast on absurd screens.
        if (int64_t(gif.Width()) * gif.Height() <= (int64_t(1) << 20)) {
            TBitmap screen;
            gif.AssignTo(screen);
            for (int i = 0; i < gif.Frames.Count() && i < 8; ++i)
                if (int64_t(gif.Frames[i]->Width()) * gif.Frames[i]->Height() <= (int64_t(1) << 22))
                    gif.Frames[i]->FrameImage(true);
        }
        TGIFOutput out;
        gif.SaveToBytes(out);
        TGIFImage again;
        again.LoadFromMemory(out.data(), out.size());
    } catch (const Exception&) {
    }
    return 0;
}
