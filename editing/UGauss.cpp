#include "editing/UGauss.h"

#include "editing/EffectSupport.h"
#include "platform/classlib/PixelMemory.h"
#include "platform/graphics32/GR32_Resamplers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <immintrin.h>

TGaussianKernel BuildGaussianKernel(double radius)
{
    TGaussianKernel k;
    auto w = [&k](int i) -> float& { return k.Weights[size_t(100 + i)]; };
    double sum = 0;
    for (int i = -100; i <= 100; ++i) {
        w(i) = float(std::exp(-(i / radius) * (i / radius) / 2));
        sum += w(i);
    }
    for (float& v : k.Weights)
        v = float(v / sum);
    // Drop tail taps while together they stay under half a level of an 8-bit channel.
    int n = 100;
    double tail = 0;
    while (tail < 1.0 / 510 && n > 1) {
        tail += 2 * double(w(n));
        --n;
    }
    double kept = 0;
    for (int i = -n; i <= n; ++i)
        kept += w(i);
    for (int i = -100; i <= 100; ++i)
        w(i) = std::abs(i) <= n ? float(w(i) / kept) : 0.0f;
    k.Size = n;
    return k;
}

namespace {

// Sums in double of float weights times bytes; every sum is rounded to the nearest level (ties to
// even) and clamped. Taps run from -n to n for every output, in the same order as a plain loop.
inline uint8_t Level(double s) { return s <= 0 ? 0 : s >= 255 ? 255 : uint8_t(std::nearbyint(s)); }

// acc[k] += w[t] x in[t][k] for t = 0..taps-1 in this order; four taps share one pass over acc
// (the additions stay in tap order, so the sums are the same as tap by tap). Built for AVX2 as well
// where the processor has it; without fused multiply-add both give the same sums.
template <class T>
inline void AccumulateTapsOf(double* acc, size_t len, const double* w, const T* const* in, int taps)
{
    int t = 0;
    for (; t + 4 <= taps; t += 4) {
        const double w0 = w[t], w1 = w[t + 1], w2 = w[t + 2], w3 = w[t + 3];
        const T *a = in[t], *b = in[t + 1], *c = in[t + 2], *d = in[t + 3];
        for (size_t k = 0; k < len; ++k)
            acc[k] = acc[k] + w0 * a[k] + w1 * b[k] + w2 * c[k] + w3 * d[k];
    }
    for (; t < taps; ++t) {
        const double wt = w[t];
        const T* a = in[t];
        for (size_t k = 0; k < len; ++k)
            acc[k] += wt * a[k];
    }
}

__attribute__((target_clones("avx2", "default")))
void AccumulateTaps(double* acc, size_t len, const double* w, const double* const* in, int taps)
{
    AccumulateTapsOf(acc, len, w, in, taps);
}

__attribute__((target_clones("avx2", "default")))
void AccumulateTaps(double* acc, size_t len, const double* w, const uint8_t* const* in, int taps)
{
    AccumulateTapsOf(acc, len, w, in, taps);
}

// ---- The same sums in integers ------------------------------------------------------------------
// A float weight is an integer of 24 bits times a power of two, so with K the largest such shift
// every weight is W x 2^-K with W an integer, and every sum is S x 2^-K with S the integer sum of
// W x byte. While 255 x (sum of W) stays below 2^53, every partial sum in double is exact, so the
// double sums above are exactly S x 2^-K in any order: the integer sums give the same levels. Each
// W is cut into 15-bit parts that multiply bytes in 16-bit lanes (eight 32-bit sums of two products
// per instruction, against four double products), and the kernel being symmetric, the two bytes of
// taps -i and +i are added before they meet their one weight. Weights beyond three parts, or a
// kernel that is not symmetric, take the double sums.

struct TIntegerKernel {
    int Parts = 0;  // 2 or 3; 0: use the double sums
    int Pairs = 0;  // terms paired for the multiply: term 0 is the middle tap, term j taps -j and +j
    std::vector<int32_t> Weights[3];  // per part and pair: the 16-bit weights of terms 2p and 2p+1
    double Scale = 0;                 // 2^-K
};

TIntegerKernel MakeIntegerKernel(const double* w, int n)
{
    TIntegerKernel k;
    for (int i = 1; i <= n; ++i)
        if (w[n - i] != w[n + i])
            return k;
    int shift = 0;  // K
    for (int i = 0; i <= 2 * n; ++i) {
        if (w[i] < 0 || !std::isfinite(w[i]))
            return k;
        if (w[i] > 0) {
            int e = 0;
            std::frexp(w[i], &e);
            shift = std::max(shift, 24 - e);
        }
    }
    if (shift > 200)
        return k;
    uint64_t whole[101] = {}, total = 0, largest = 0;
    for (int j = 0; j <= n; ++j) {
        const double scaled = std::ldexp(w[n + j], shift);
        if (scaled >= 0x1p60 || scaled != std::floor(scaled))
            return k;
        whole[j] = uint64_t(scaled);
        largest = std::max(largest, whole[j]);
        total += whole[j] * (j ? 2 : 1);
    }
    if (total >= (uint64_t(1) << 53) / 255)
        return k;
    const int parts = largest < (uint64_t(1) << 30) ? 2 : largest < (uint64_t(1) << 45) ? 3 : 0;
    if (!parts)
        return k;
    k.Parts = parts;
    k.Pairs = (n + 2) / 2;
    k.Scale = std::ldexp(1.0, -shift);
    for (int p = 0; p < parts; ++p) {
        const int bits = 15 * (parts - 1 - p);  // the most significant part first
        for (int pair = 0; pair < k.Pairs; ++pair) {
            auto part = [&](int j) { return j <= n ? uint32_t((whole[j] >> bits) & 0x7FFF) : 0u; };
            k.Weights[p].push_back(int32_t(part(2 * pair) | part(2 * pair + 1) << 16));
        }
    }
    return k;
}

#define QN_AVX2 __attribute__((target("avx2"), always_inline)) inline

QN_AVX2 __m256i Bytes16(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

// Term j of output k: the middle tap's byte, or the bytes of taps -j and +j added.
QN_AVX2 __m256i Term(const uint8_t* const* in, int n, int j, size_t k)
{
    if (j > n)
        return _mm256_setzero_si256();
    return j == 0 ? Bytes16(in[n] + k) : _mm256_add_epi16(Bytes16(in[n - j] + k), Bytes16(in[n + j] + k));
}

// Eight levels from the parts' sums (32-bit lanes): the parts joined (exact below 2^53), times 2^-K,
// rounded to nearest with ties to even as nearbyint rounds.
template <int Parts>
QN_AVX2 __m256i Levels(const __m256i* sums, __m256d scale)
{
    const __m256d partScale = _mm256_set1_pd(32768.0);
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
        __m256d s = _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(sums[0], 1) : _mm256_castsi256_si128(sums[0]));
        for (int p = 1; p < Parts; ++p)
            s = _mm256_add_pd(_mm256_mul_pd(s, partScale),
                              _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(sums[p], 1) : _mm256_castsi256_si128(sums[p])));
        s = _mm256_round_pd(_mm256_mul_pd(s, scale), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        half[h] = _mm256_cvtpd_epi32(s);
    }
    return _mm256_set_m128i(half[1], half[0]);
}

// out[k] for k < len, 16 at a time (the inputs are readable 15 bytes past len): in[t] is the byte of
// tap t - n for output 0.
template <int Parts>
__attribute__((target("avx2"))) void IntegerTaps(const TIntegerKernel& kernel, int n, const uint8_t* const* in,
                                                 uint8_t* out, size_t len)
{
    const __m256d scale = _mm256_set1_pd(kernel.Scale);
    for (size_t k = 0; k < len; k += 16) {
        __m256i low[Parts], high[Parts];
        for (int p = 0; p < Parts; ++p)
            low[p] = high[p] = _mm256_setzero_si256();
        for (int pair = 0; pair < kernel.Pairs; ++pair) {
            const __m256i a = Term(in, n, 2 * pair, k), b = Term(in, n, 2 * pair + 1, k);
            // Outputs 0-3 and 8-11 in lo, 4-7 and 12-15 in hi; each 32-bit lane a pair of terms.
            const __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
            for (int p = 0; p < Parts; ++p) {
                const __m256i w = _mm256_set1_epi32(kernel.Weights[p][size_t(pair)]);
                low[p] = _mm256_add_epi32(low[p], _mm256_madd_epi16(lo, w));
                high[p] = _mm256_add_epi32(high[p], _mm256_madd_epi16(hi, w));
            }
        }
        // Back in output order; the packing clamps to 0..255.
        const __m256i words = _mm256_packs_epi32(Levels<Parts>(low, scale), Levels<Parts>(high, scale));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        const __m128i result = _mm256_castsi256_si128(packed);
        if (k + 16 <= len) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), result);
        } else {
            alignas(16) uint8_t last[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(last), result);
            std::memcpy(out + k, last, len - k);
        }
    }
}

void IntegerTaps(const TIntegerKernel& kernel, int n, const uint8_t* const* in, uint8_t* out, size_t len)
{
    if (kernel.Parts == 2)
        IntegerTaps<2>(kernel, n, in, out, len);
    else
        IntegerTaps<3>(kernel, n, in, out, len);
}

// Both passes with the integer sums: rows into a buffer, then columns back into the picture.
void IntegerBlur(TBitmap& bitmap, const TIntegerKernel& kernel, int n, int64_t work)
{
    const int width = bitmap.Width(), height = bitmap.Height();
    const size_t line = size_t(width) * 3, pitch = (line + 15) / 16 * 16 + 16;
    // Pixel memory, not a vector: no pass clearing it first, and its pages faulted in on all cores.
    const size_t bytes = pitch * size_t(height);
    const std::unique_ptr<uint8_t, std::function<void(uint8_t*)>> block(
        static_cast<uint8_t*>(NewPixelMemory(bytes)), [bytes](uint8_t* p) { DeletePixelMemory(p, bytes); });
    uint8_t* const rows = block.get();
    ParallelRows(height, work, [&](int y0, int y1) {
        std::vector<uint8_t> padded((size_t(width) + 2 * size_t(n)) * 3 + 32);
        const uint8_t* in[201];
        for (int i = -n; i <= n; ++i)
            in[i + n] = &padded[size_t(n - i) * 3];
        for (int y = y0; y < y1; ++y) {
            const uint8_t* s = bitmap.ScanLine(y);
            // Positions beyond the ends read the end pixels.
            for (int x = 0; x < n; ++x) {
                std::memcpy(&padded[size_t(x) * 3], s, 3);
                std::memcpy(&padded[(size_t(width + n + x)) * 3], s + line - 3, 3);
            }
            std::memcpy(&padded[size_t(n) * 3], s, line);
            IntegerTaps(kernel, n, in, &rows[size_t(y) * pitch], line);
        }
    });
    ParallelRows(height, work, [&](int y0, int y1) {
        const uint8_t* in[201];
        for (int y = y0; y < y1; ++y) {
            for (int i = -n; i <= n; ++i)
                in[i + n] = &rows[size_t(std::clamp(y - i, 0, height - 1)) * pitch];
            IntegerTaps(kernel, n, in, bitmap.ScanLine(y), line);
        }
    });
}

} // namespace

void GBlur(TBitmap& bitmap, double radius)
{
    if (bitmap.PixelFormat() != pf24bit)
        throw Exception("GBlur only works for 24-bit bitmaps");
    if (!(radius > 0) || !std::isfinite(radius) || bitmap.Empty())
        return;
    const TGaussianKernel kernel = BuildGaussianKernel(radius);
    const int n = kernel.Size, width = bitmap.Width(), height = bitmap.Height();
    double w[201];
    for (int i = -n; i <= n; ++i)
        w[i + n] = kernel.Weights[size_t(100 + i)];
    const size_t line = size_t(width) * 3;
    const int64_t work = int64_t(width) * height * (2 * n + 1) * 3;
    if (__builtin_cpu_supports("avx2")) {
        const TIntegerKernel integer = MakeIntegerKernel(w, n);
        if (integer.Parts) {
            IntegerBlur(bitmap, integer, n, work / 3);
            return;
        }
    }

    // Rows: each into a buffer line, so that the columns read the whole horizontal result.
    std::vector<uint8_t> rows(line * size_t(height));
    ParallelRows(height, work, [&](int y0, int y1) {
        constexpr size_t kChunk = 768; // outputs per pass over the taps, kept in the first-level cache
        std::vector<double> padded((size_t(width) + 2 * size_t(n)) * 3);
        std::vector<double> acc(kChunk);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* s = bitmap.ScanLine(y);
            // Positions beyond the ends read the end pixels.
            for (int x = -n; x < width + n; ++x) {
                const uint8_t* p = s + size_t(std::clamp(x, 0, width - 1)) * 3;
                double* d = &padded[size_t(x + n) * 3];
                d[0] = p[0], d[1] = p[1], d[2] = p[2];
            }
            uint8_t* out = &rows[size_t(y) * line];
            for (size_t c0 = 0; c0 < line; c0 += kChunk) {
                const size_t len = std::min(kChunk, line - c0);
                std::fill(acc.begin(), acc.begin() + ptrdiff_t(len), 0.0);
                // Output j, tap i reads position j - i: padded index (j - i + n).
                const double* in[201];
                for (int i = -n; i <= n; ++i)
                    in[i + n] = &padded[c0 + size_t(n - i) * 3];
                AccumulateTaps(acc.data(), len, w, in, 2 * n + 1);
                for (size_t k = 0; k < len; ++k)
                    out[c0 + k] = Level(acc[k]);
            }
        }
    });

    ParallelRows(height, work, [&](int y0, int y1) {
        constexpr size_t kChunk = 768;
        std::vector<double> acc(kChunk);
        const uint8_t* in[201];
        for (int y = y0; y < y1; ++y) {
            for (int i = -n; i <= n; ++i)
                in[i + n] = &rows[size_t(std::clamp(y - i, 0, height - 1)) * line];
            uint8_t* d = bitmap.ScanLine(y);
            for (size_t c0 = 0; c0 < line; c0 += kChunk) {
                const size_t len = std::min(kChunk, line - c0);
                std::fill(acc.begin(), acc.begin() + ptrdiff_t(len), 0.0);
                const uint8_t* segment[201];
                for (int i = 0; i <= 2 * n; ++i)
                    segment[i] = in[i] + c0;
                AccumulateTaps(acc.data(), len, w, segment, 2 * n + 1);
                for (size_t k = 0; k < len; ++k)
                    d[c0 + k] = Level(acc[k]);
            }
        }
    });
}
