// Hand-built PNG pieces for the tests of our PNG readers: the signature, chunks with their
// length and CRC, zlib-packed image data.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace pngbytes {

using Bytes = std::vector<uint8_t>;

inline const Bytes kSig = {137, 80, 78, 71, 13, 10, 26, 10};

// A chunk with its length and CRC.
inline Bytes chunk(const std::string& type, const Bytes& data)
{
    Bytes c = {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16), uint8_t(data.size() >> 8), uint8_t(data.size())};
    c.insert(c.end(), type.begin(), type.end());
    c.insert(c.end(), data.begin(), data.end());
    const uint32_t crc = uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4)));
    for (int i = 3; i >= 0; --i)
        c.push_back(uint8_t(crc >> (i * 8)));
    return c;
}

inline Bytes zlibData(const Bytes& raw)
{
    uLongf n = compressBound(uLong(raw.size()));
    Bytes out(n);
    compress2(out.data(), &n, raw.data(), uLong(raw.size()), 6);
    out.resize(n);
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes r;
    for (const Bytes& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

}  // namespace pngbytes
