// The PNG row filters, shared by the PNG/MNG loader, the PNG object (TPNGObject) and the
// extended PNG reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The bit depths PNG allows for a colour type.
inline bool PNGValidDepth(uint8_t colorType, uint8_t depth)
{
    switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// The Paeth predictor: whichever of left (a), up (b) and up-left (c) is nearest to a + b - c.
inline uint8_t PNGPaeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

namespace pngfilters_detail {

// Paeth over whole pixels of Bpp bytes: the pixel's bytes are independent of each other, so they
// are worked on side by side; a partial pixel at the end goes byte by byte.
template <size_t Bpp>
inline void unpaeth(uint8_t* row, const uint8_t* prev, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    if constexpr (Bpp == 3 || Bpp == 4) {
        // One pixel per step in 16-bit lanes; a and c start as zeros, for which Paeth gives b.
        const __m128i zero = _mm_setzero_si128();
        __m128i a = zero, c = zero;
        for (; i + Bpp <= n; i += Bpp) {
            uint32_t up = 0, cur = 0;
            std::memcpy(&up, prev + i, Bpp);
            std::memcpy(&cur, row + i, Bpp);
            const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(up)), zero);
            const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(cur)), zero);
            const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
            const __m128i sum = _mm_add_epi16(bc, ac);
            const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
            const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
            const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
            const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
            const __m128i isA = _mm_cmpeq_epi16(pa, least), isB = _mm_cmpeq_epi16(pb, least);
            __m128i pred = _mm_or_si128(_mm_and_si128(isB, b), _mm_andnot_si128(isB, c));
            pred = _mm_or_si128(_mm_and_si128(isA, a), _mm_andnot_si128(isA, pred));
            const __m128i out = _mm_and_si128(_mm_add_epi16(x, pred), _mm_set1_epi16(0xFF));
            cur = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(out, out)));
            std::memcpy(row + i, &cur, Bpp);
            a = out;
            c = b;
        }
    }
#endif
    if (i == 0)
        for (; i < Bpp && i < n; ++i)
            row[i] = uint8_t(row[i] + prev[i]);
    for (; i + Bpp <= n; i += Bpp)
        for (size_t k = i; k < i + Bpp; ++k) {
            const int a = row[k - Bpp], b = prev[k], c = prev[k - Bpp];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            row[k] = uint8_t(row[k] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
        }
    for (; i < n; ++i)
        row[i] = uint8_t(row[i] + PNGPaeth(row[i - Bpp], prev[i], prev[i - Bpp]));
}

inline void unpaeth(uint8_t* row, const uint8_t* prev, size_t n, size_t bpp)
{
    switch (bpp) {
    case 1: unpaeth<1>(row, prev, n); return;
    case 2: unpaeth<2>(row, prev, n); return;
    case 3: unpaeth<3>(row, prev, n); return;
    case 4: unpaeth<4>(row, prev, n); return;
    case 6: unpaeth<6>(row, prev, n); return;
    case 8: unpaeth<8>(row, prev, n); return;
    default: break;
    }
    for (size_t i = 0; i < n; ++i)
        row[i] = uint8_t(row[i] + (i >= bpp ? PNGPaeth(row[i - bpp], prev[i], prev[i - bpp]) : prev[i]));
}

}  // namespace pngfilters_detail

// Undoes filter type on n bytes of row, given the unfiltered previous row (zeros above the first)
// and bpp bytes per whole pixel. False for an unknown type, with the row left as it was; each
// caller decides whether that is an error.
inline bool UnfilterPNGRow(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp)
{
    switch (type) {
    case 0:
        return true;
    case 1:
        for (size_t i = bpp; i < n; ++i)
            row[i] = uint8_t(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < n; ++i)
            row[i] = uint8_t(row[i] + prev[i]);
        return true;
    case 3: {
        const size_t first = bpp < n ? bpp : n;
        for (size_t i = 0; i < first; ++i)
            row[i] = uint8_t(row[i] + (prev[i] >> 1));
        for (size_t i = first; i < n; ++i)
            row[i] = uint8_t(row[i] + ((row[i - bpp] + prev[i]) >> 1));
        return true;
    }
    case 4:
        pngfilters_detail::unpaeth(row, prev, n, bpp);
        return true;
    default:
        return false;
    }
}
