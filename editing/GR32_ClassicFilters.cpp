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

// The channel sums of the presets stay far below 2^24 and their divisors at most 64, so float sums
// are exact integers and a float quotient truncates exactly as the integer division does.
template <int K>
void Convolve(TBitmap32& bitmap, const int32_t* kernel)
{
    constexpr int R = K / 2;
    const int w = bitmap.Width(), h = bitmap.Height();
    const float divisor = float(kernel[K * K]);
    if (w < K || h < K || divisor == 0)
        return;
    const TBitmap32 copy = bitmap; // reads come from the copy, so the order of rows does not matter
    const int outW = w - 2 * R;
    const size_t outLen = size_t(outW) * 3;
    ParallelRows(h - 2 * R, int64_t(outW) * (h - 2 * R) * K * K * 3, [&](int r0, int r1) {
        // Ring of unpacked source rows (red, green, blue as floats), slot = row mod K.
        std::vector<float> ring(K * size_t(w) * 3);
        int loaded[K];
        std::fill(loaded, loaded + K, -1);
        std::vector<float> acc(outLen);
        for (int y = R + r0; y < R + r1; ++y) {
            for (int r = y - R; r <= y + R; ++r) {
                const int slot = r % K;
                if (loaded[slot] == r)
                    continue;
                float* u = &ring[size_t(slot) * size_t(w) * 3];
                const TColor32* s = copy.ScanLine(r);
                for (int x = 0; x < w; ++x) {
                    u[3 * x] = RedComponent(s[x]);
                    u[3 * x + 1] = GreenComponent(s[x]);
                    u[3 * x + 2] = BlueComponent(s[x]);
                }
                loaded[slot] = r;
            }
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int r = 0; r < K; ++r) {
                const float* u = &ring[size_t((y - R + r) % K) * size_t(w) * 3];
                for (int c = 0; c < K; ++c) {
                    const float wt = float(kernel[r * K + c]);
                    if (wt == 0)
                        continue;
                    const float* in = u + 3 * c;
                    for (size_t j = 0; j < outLen; ++j)
                        acc[j] += wt * in[j];
                }
            }
            TColor32* d = bitmap.ScanLine(y) + R;
            for (int x = 0; x < outW; ++x) {
                auto channel = [&](int k) {
                    const float v = std::trunc(acc[size_t(x) * 3 + k] / divisor);
                    return v > 254 ? 255u : v <= 0 ? 0u : uint32_t(v);
                };
                d[x] = (d[x] & 0xFF000000) | (channel(0) << 16) | (channel(1) << 8) | channel(2);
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
