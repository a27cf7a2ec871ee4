// libvips' resize (vips_resize, Lanczos 3) as a peer of our resampler: the picture is handed over
// in memory and the result written back to memory, so only the resize itself is timed. Results are
// not cached between runs.
#pragma once

#include "platform/graphics32/GR32.h"

// glib names a field "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips.h>
#pragma pop_macro("signals")

#include <cstdio>
#include <cstdlib>

namespace bench {

inline void StartVips(const char* argv0)
{
    if (VIPS_INIT(argv0)) {
        std::fprintf(stderr, "libvips does not start\n");
        std::exit(1);
    }
    vips_cache_set_max(0);
}

// Resizes src to w x h (4 bands of bytes) and returns the number of bytes vips produced.
inline size_t VipsResize(const TBitmap32& src, int w, int h)
{
    VipsImage* in = vips_image_new_from_memory(src.Bits(), size_t(src.Width()) * src.Height() * 4, src.Width(),
                                               src.Height(), 4, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    size_t bytes = 0;
    if (in && !vips_resize(in, &out, double(w) / src.Width(), "vscale", double(h) / src.Height(), "kernel",
                           VIPS_KERNEL_LANCZOS3, nullptr)) {
        void* mem = vips_image_write_to_memory(out, &bytes);
        g_free(mem);
    }
    if (out)
        g_object_unref(out);
    if (in)
        g_object_unref(in);
    return bytes;
}

} // namespace bench
