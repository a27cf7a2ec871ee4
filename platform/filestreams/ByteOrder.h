// Little- and big-endian fields of file headers, read from and written to byte buffers.
#pragma once

#include <cstdint>
#include <vector>

// Does no bounds check: the caller guarantees two bytes at p. 0x34 0x12 gives 0x1234.
inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline uint32_t GetLE32(const uint8_t* p)
{
    // Each byte is widened to unsigned first, because a promoted int shifted by 24 would reach the
    // sign bit for bytes from 0x80 up.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t GetBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Keeps only the low 16 bits of v: 0x12345 is stored as 0x45 0x23.
inline void PutLE16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline void PutBE16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline void PutBE32(uint8_t* p, uint32_t v)
{
    // The shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

inline void PutLE64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline void AppendLE16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline void AppendLE32(std::vector<uint8_t>& out, uint32_t v)
{
    // Grows out by four bytes, lowest first.
    for (int s = 0; s < 32; s += 8)
        out.push_back(uint8_t(v >> s));
}

inline void AppendBE16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline void AppendBE32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}
