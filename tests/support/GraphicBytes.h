// Files built byte by byte in memory, loaded into a graphic, and pixels read back.
#pragma once

#include "platform/classlib/Graphics.h"
#include "platform/filestreams/Streams.h"

#include <array>
#include <cstdint>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <class Graphic>
void load(Graphic& graphic, const Bytes& bytes)
{
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    graphic.LoadFromStream(stream);
}

// Red, green, blue of a pixel of a 24- or 32-bit bitmap.
inline std::array<int, 3> rgbAt(TBitmap& b, int x, int y)
{
    const int n = b.PixelFormat() == pf32bit ? 4 : 3;
    const uint8_t* p = b.ScanLine(y) + n * x;
    return {p[2], p[1], p[0]};
}

}  // namespace testsupport
