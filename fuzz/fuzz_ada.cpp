// ADA container reader: the program's load path, then the entry walks.
#include "imaging/AdvancedImage.h"

#include <cstdint>

// Runs the bytes through two readers: a single call that fills a bitmap, then a container whose
// entries are counted, named and loaded. Each half has its own stream and handler, so an Exception
// in the first still lets the second run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TReadOnlyMemoryStream s(data, int64_t(size));
        TBitmap picture;
        ReadADAStream(s, picture);
    } catch (const Exception&) {
    }
    try {
        TReadOnlyMemoryStream s(data, int64_t(size));
        TMultipleImage ada;
        if (ada.LoadFromStream(s)) {
            std::string last;
            // LoadImage below uses the name left in last, so the count has to come first.
            ada.CountEntries("", last);
            ada.GetEntryName(2, "NORI");
            ada.LoadImage(last, "ALPI");
            ada.LoadNextFrame();
            ada.LoadNextFrame();
        }
    } catch (const Exception&) {
    }
    return 0;
}
