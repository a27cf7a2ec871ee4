/*
 * Scans the raw pixel bytes of a bitmap to count its colours, tally a histogram or translate the
 * bytes through a table. The histogram and the table pass take their start and step from one
 * helper, so both touch the same bytes for a given channel. A missing or empty bitmap gives zero
 * results or is left alone.
 */
#include "imaging/ColorMapper.h"

#include <vector>

int CountBitmapColors(const TLinearBitmap& bitmap)
{
    if (!bitmap.Map || bitmap.Size <= 0)
        return 0;
    int count = 0;
    if (bitmap.PixelFormat == pf24bitCode) {
        // One bit per possible pixel value.
        std::vector<uint64_t> seen(size_t(1) << 18, 0);
        const uint8_t* p = bitmap.Map;
        const int64_t pixels = int64_t(bitmap.Size) / 3;
        for (int64_t i = 0; i < pixels; ++i, p += 3) {
            uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
            // The table has 2^18 words of 64 bits, one bit for each 24-bit value: v >> 6 picks the
            // word and v & 63 the bit.
            uint64_t bit = uint64_t(1) << (v & 63);
            if (!(seen[v >> 6] & bit)) {
                seen[v >> 6] |= bit;
                ++count;
            }
        }
        return count;
    }
    bool seen[256] = {};
    for (int32_t i = 0; i < bitmap.Size; ++i)
        if (!seen[bitmap.Map[i]]) {
            seen[bitmap.Map[i]] = true;
            ++count;
        }
    return count;
}

namespace {

// Start and step of the bytes a channel chooses.
void ChannelWalk(const TLinearBitmap& bitmap, int channel, int& start, int& step)
{
    start = 0;
    step = 1;
    if (bitmap.PixelFormat == pf24bitCode && channel >= 0 && channel <= 2) {
        start = channel;
        step = 3;
    }
}

}  // namespace

void BuildByteHistogram(TByteHistogram& histogram, const TLinearBitmap& bitmap, int channel)
{
    // Cleared before the early return, so an empty bitmap still leaves valid zero counters.
    histogram.fill(0);
    if (!bitmap.Map || bitmap.Size <= 0)
        return;
    int start, step;
    ChannelWalk(bitmap, channel, start, step);
    uint32_t counted = 0;
    for (int64_t i = start; i < bitmap.Size; i += step) {
        ++histogram[bitmap.Map[i]];
        ++counted;
    }
    histogram[256] = counted;
}

int CountUsedEntries(const TByteHistogram& histogram)
{
    int n = 0;
    // Stops before cell 256, which holds the total and would count as one more used value.
    for (int i = 0; i < 256; ++i)
        if (histogram[size_t(i)] != 0)
            ++n;
    return n;
}

void ApplyChannelLUT(const uint8_t* table, TLinearBitmap& bitmap, int channel)
{
    if (!bitmap.Map || bitmap.Size <= 0 || !table)
        return;
    int start, step;
    ChannelWalk(bitmap, channel, start, step);
    for (int64_t i = start; i < bitmap.Size; i += step)
        bitmap.Map[i] = table[bitmap.Map[i]];
}
