// JPEG comment segment: the marker walk of the reader and the rewrite; the segments a save carries.
#include "imaging/JPEGComment.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t w, h;
    try {
        ReadJPEGCommentFromBytes(data, size, w, h);
    } catch (const EInvalidJPGFormat&) {
    }
    try {
        const std::string in(reinterpret_cast<const char*>(data), size);
        const std::string out = ReplaceJPEGComment(in, "fuzz");
        // A rewrite that succeeded must read back its own comment, or none when nothing took it.
        std::string back = ReadJPEGCommentFromBytes(reinterpret_cast<const uint8_t*>(out.data()), out.size(), w, h);
        if (!back.empty() && back != "fuzz")
            std::abort();
    } catch (const EInvalidJPGFormat&) {
    }
    // The segments a save carries over, fitted to a new size, with and without the orientation
    // made upright: fitting changes bytes in place, never a segment's length.
    const std::string carried = JPEGCarriedSegmentsFromBytes(data, size);
    if (FitJPEGCarriedSegments(carried, 7, 5, true).size() != FitJPEGCarriedSegments(carried, 7, 5, false).size())
        std::abort();
    return 0;
}
