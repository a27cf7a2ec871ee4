// Counting and byte-mapping routines over TLinearBitmap pixel data.
#pragma once

#include "imaging/LinarBitmap.h"

#include <array>
#include <cstdint>

// 256 counters and, in the 257th cell, the number of bytes counted.
using TByteHistogram = std::array<uint32_t, 257>;

// 24-bit: distinct pixel values; any other format: distinct byte values of the pixel data.
int CountBitmapColors(const TLinearBitmap& bitmap);
// Channel 3 counts every byte; channel 0-2 of a 24-bit bitmap every third byte from that offset;
// other formats count every byte.
void BuildByteHistogram(TByteHistogram& histogram, const TLinearBitmap& bitmap, int channel);
int CountUsedEntries(const TByteHistogram& histogram);
// Replaces each chosen byte (as BuildByteHistogram chooses them) by its table entry.
void ApplyChannelLUT(const uint8_t* table, TLinearBitmap& bitmap, int channel);
