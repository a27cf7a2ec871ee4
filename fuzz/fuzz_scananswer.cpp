// The scanner helper's answer as the program reads it from the pipe. The first byte picks the
// request, the second the size of the pieces the bytes arrive in (a pipe splits them anywhere).
#include "platform/scanner/Scanner.h"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    TScanAnswer answer(TScanRequest(data[0] % 4));
    const size_t piece = size_t(data[1]) + 1;
    int reports = 0;
    answer.OnProgress = [&](int percent) {
        if (percent < -1 || percent > 100)
            __builtin_trap();
        ++reports;
    };
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    for (size_t at = 0, n = size - 2; at < n; at += piece)
        if (!answer.Feed(bytes + at, std::min(piece, n - at)))
            break;
    if (answer.End() == TScanAnswer::aeDone && !answer.Picture.Empty())
        (void)answer.Picture.Pixel(answer.Picture.Width() - 1, answer.Picture.Height() - 1);
    return 0;
}
