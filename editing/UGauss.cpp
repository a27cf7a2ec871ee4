#include "editing/UGauss.h"

#include "editing/EffectSupport.h"
#include "platform/graphics32/GR32_Resamplers.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
