// Wireless bitmaps of type 0: 1 bit per pixel, no colour table, set bits white.
#pragma once

#include "platform/classlib/Graphics.h"

#include <cstdint>
#include <filesystem>
#include <vector>

// False when bitmap is null, the type is not 0, or the width or height is 0 (the bitmap is then
// unchanged). A file cut inside a row raises EInOutError; an absurd size raises EInvalidGraphic.
bool LoadWBMPFile(TBitmap* bitmap, const std::filesystem::path& fileName);
// False when bitmap is null or empty. Grey levels become fixed ordered patterns.
bool SaveWBMPFile(TBitmap* bitmap, const std::filesystem::path& fileName);

// The same on memory.
bool ReadWBMP(TBitmap& bitmap, const uint8_t* data, size_t size);
std::vector<uint8_t> WriteWBMP(const TBitmap& bitmap);

// Multi-byte integers: 7 bits per byte, most significant group first, bit 7 set on every byte but
// the last.
void PutWBMPInt(std::vector<uint8_t>& out, uint32_t value);
