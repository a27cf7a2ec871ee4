#include "editing/GR32_ClassicFilters.h"

#include "platform/graphics32/GR32_Resamplers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int32_t kPreset3x3[TUserFilter::kPresets3x3][10] = {
    {-1, -1, -1, -1, 8, -1, -1, -1, -1, 1},   // Laplace Classic
    {-1, -1, -1, -1, 9, -1, -1, -1, -1, 1},   // Hipass
    {1, 1, 1, 1, -2, 1, -1, -1, -1, 1},       // Find Edges TB
    {-1, -1, -1, -1, 16, -1, -1, -1, -1, 8},  // Sharpen Classic
    {0, -1, 0, -1, 5, -1, 0, -1, 0, 1},       // Edge Enhance
    {1, 0, 1, 0, 0, 0, 1, 0, -2, 1},          // Emboss Color
    {2, 2, 2, 2, 0, 2, 2, 2, 2, 16},          // Soften
    {3, 3, 3, 3, 8, 3, 3, 3, 3, 32},          // Classic Blur
    {0, 1, 0, 1, -4, 1, 0, 1, 0, 1},          // LAP 1
    {1, -2, 1, -2, 4, -2, 1, -2, 1, 1},       // LAP 4
    {1, -2, 1, -2, 5, -2, 1, -2, 1, 1},       // HP3
    {-1, -1, -1, 1, -2, 1, 1, 1, 1, 1},       // Find Edges BT
    {1, 2, 1, 0, 0, 0, -1, -2, -1, 1},        // Sobel Hor.
    {1, 0, -1, 2, 0, -2, 1, 0, -1, 1},        // Sobel Vert.
    {1, 1, 1, 0, 0, 0, -1, -1, -1, 1},        // Previt Hor.
    {1, 0, -1, 1, 0, -1, 1, 0, -1, 1},        // Previt Vert.
    {-1, -1, -1, -1, 7, -1, -1, -1, -1, 1},   // Laplace Origin
    {1, 2, 1, 2, 4, 2, 1, 2, 1, 16},          // (no browser entry)
    {0, -1, 0, -1, 10, -1, 0, -1, 0, 6},      // Sharpen Less
    {-1, -1, -1, -1, 12, -1, -1, -1, -1, 4},  // Sharpen More
    {-3, 0, 1, -3, 16, 1, -3, 0, 1, 10},      // Sharpen Directional
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 9},           // Average
    {1, 3, 1, 3, 16, 3, 1, 3, 1, 32},         // Blur Softly
};

constexpr int32_t kPreset5x5[TUserFilter::kPresets5x5][26] = {
    // Soften More
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 25},
    // Glow
    {1, 2, 2, 2, 1, 2, 0, 0, 0, 2, 2, 0, -20, 0, 2, 2, 0, 0, 0, 2, 1, 2, 2, 2, 1, 8},
    // Double Vision: the divisor is negative, as is the weights' sum
    {-1, -2, -1, -2, -1, 2, -1, 2, -1, 2, -1, -2, 5, -2, -1, 2, -1, 2, -1, 2, -1, -2, -1, -2, -1, -7},
    // Vibrate Classic
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3},
    // Vibrate Less
    {9, 0, 3, 0, 9, 0, 0, 0, 0, 0, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 9, 0, 3, 0, 9, 49},
    // Blur More
    {0, 1, 2, 1, 0, 1, 4, 6, 4, 1, 2, 6, 8, 6, 2, 1, 4, 6, 4, 1, 0, 1, 2, 1, 0, 64},
};

// One output row: levels[j] = the weighted sum over the K x K taps of unpacked rows (red, green,
// blue floats), divided by the divisor with truncation and limited as the filters do. The channel
// sums of the presets stay far below 2^24 and their divisors at most 64, so float sums are exact
// integers whatever their order, and a float quotient truncates exactly as the integer division
// does. Built for AVX2 as well where the processor has it.
template <int K>
inline void ConvolveRowOf(const float* const* rows, const float* weights, float divisor, size_t len, int32_t* levels)
{
    for (size_t j = 0; j < len; ++j) {
        float s = 0;
        for (int r = 0; r < K; ++r)
            for (int c = 0; c < K; ++c)
                s += weights[r * K + c] * rows[r][j + 3 * size_t(c)];
        const int32_t q = int32_t(s / divisor); // truncates toward zero
        levels[j] = q > 254 ? 255 : q <= 0 ? 0 : q;
    }
}

__attribute__((target_clones("avx2", "default")))
void ConvolveRow3(const float* const* rows, const float* weights, float divisor, size_t len, int32_t* levels)
{
    ConvolveRowOf<3>(rows, weights, divisor, len, levels);
}

__attribute__((target_clones("avx2", "default")))
void ConvolveRow5(const float* const* rows, const float* weights, float divisor, size_t len, int32_t* levels)
{
    ConvolveRowOf<5>(rows, weights, divisor, len, levels);
}

void UnpackRow(const TColor32* s, int w, float* u)
{
    for (int x = 0; x < w; ++x) {
        u[3 * x] = RedComponent(s[x]);
        u[3 * x + 1] = GreenComponent(s[x]);
        u[3 * x + 2] = BlueComponent(s[x]);
    }
}

// Every output pixel is computed from the picture as it was. The rows are cut into chunks that run
// on threads of their own; a chunk reads its own rows before it overwrites them, and the R rows
// above and below it, which neighbouring chunks overwrite, from copies taken before any chunk runs.
template <int K>
void Convolve(TBitmap32& bitmap, const int32_t* kernel)
{
    constexpr int R = K / 2, kChunk = 64;
    const int w = bitmap.Width(), h = bitmap.Height();
    const float divisor = float(kernel[K * K]);
    if (w < K || h < K || divisor == 0)
        return;
    float weights[K * K];
    for (int i = 0; i < K * K; ++i)
        weights[i] = float(kernel[i]);
    const int first = R, last = h - R; // output rows [first, last)
    const int chunks = (last - first + kChunk - 1) / kChunk;
    // Halo of chunk k: rows y0 - R .. y0 - 1, then y1 .. y1 + R - 1 (those inside the picture).
    const size_t haloRows = 2 * R;
    std::vector<TColor32> halo(size_t(chunks) * haloRows * size_t(w));
    auto haloRow = [&](int k, int i) { return &halo[(size_t(k) * haloRows + size_t(i)) * size_t(w)]; };
    for (int k = 0; k < chunks; ++k) {
        const int y0 = first + k * kChunk, y1 = std::min(last, y0 + kChunk);
        for (int i = 0; i < R; ++i) {
            std::copy(bitmap.ScanLine(y0 - R + i), bitmap.ScanLine(y0 - R + i) + w, haloRow(k, i));
            std::copy(bitmap.ScanLine(y1 + i), bitmap.ScanLine(y1 + i) + w, haloRow(k, R + i));
        }
    }
    const int outW = w - 2 * R;
    const size_t outLen = size_t(outW) * 3;
    ParallelRows(chunks, int64_t(outW) * (last - first) * K * K * 3, [&](int k0, int k1) {
        // Ring of unpacked source rows, slot = row mod K.
        std::vector<float> ring(K * size_t(w) * 3);
        std::vector<int32_t> levels(outLen);
        for (int k = k0; k < k1; ++k) {
            const int y0 = first + k * kChunk, y1 = std::min(last, y0 + kChunk);
            int loaded[K];
            std::fill(loaded, loaded + K, -1);
            for (int y = y0; y < y1; ++y) {
                const float* rows[K];
                for (int r = y - R; r <= y + R; ++r) {
                    const int slot = r % K;
                    float* u = &ring[size_t(slot) * size_t(w) * 3];
                    if (loaded[slot] != r) {
                        const TColor32* s = r < y0 ? haloRow(k, r - (y0 - R)) : r >= y1 ? haloRow(k, R + r - y1) : bitmap.ScanLine(r);
                        UnpackRow(s, w, u);
                        loaded[slot] = r;
                    }
                    rows[r - (y - R)] = u;
                }
                if constexpr (K == 3)
                    ConvolveRow3(rows, weights, divisor, outLen, levels.data());
                else
                    ConvolveRow5(rows, weights, divisor, outLen, levels.data());
                TColor32* d = bitmap.ScanLine(y) + R;
                for (int x = 0; x < outW; ++x)
                    d[x] = (d[x] & 0xFF000000) | (uint32_t(levels[size_t(3 * x)]) << 16) |
                           (uint32_t(levels[size_t(3 * x + 1)]) << 8) | uint32_t(levels[size_t(3 * x + 2)]);
            }
        }
    });
}

} // namespace

void TUserFilter::Select3x3(int n)
{
    None = n < 0 || n >= kPresets3x3;
    Kernel3 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (!None)
        std::copy(kPreset3x3[n], kPreset3x3[n] + 10, Kernel3.begin());
    Is5x5 = false;
}

void TUserFilter::Select5x5(int n)
{
    None = n < 0 || n >= kPresets5x5;
    Kernel5.fill(0);
    Kernel5[25] = 1;
    if (!None)
        std::copy(kPreset5x5[n], kPreset5x5[n] + 26, Kernel5.begin());
    Is5x5 = true;
}

void TUserFilter::ApplyTo(TBitmap32& bitmap) const
{
    if (None)
        return;
    if (Is5x5)
        Convolve<5>(bitmap, Kernel5.data());
    else
        Convolve<3>(bitmap, Kernel3.data());
}
