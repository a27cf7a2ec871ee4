// RSB: a little-endian header with per-channel bit counts, then 16-bit pixels.
#pragma once

#include "platform/classlib/Graphics.h"

#include <cstdint>
#include <filesystem>
#include <vector>

// Reads into the picture's bitmap, 24 bits per pixel.
void LoadRSBFile(const std::filesystem::path& fileName, TPicture& picture);
void SaveRSBFile(const std::filesystem::path& fileName, TPicture& picture);

// The same on bytes in memory.
TBitmap DecodeRSB(const std::vector<uint8_t>& data);
std::vector<uint8_t> EncodeRSB(const TPicture& picture);
