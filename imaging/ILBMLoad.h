// Amiga IFF ILBM pictures with 8 bit-planes and a colour map, or 24 bit-planes of true colour.
#pragma once

#include "platform/classlib/Graphics.h"

#include <cstdint>
#include <filesystem>
#include <vector>

void LoadILBMFile(const std::filesystem::path& fileName, TBitmap& bitmap);
// The same on bytes in memory.
void DecodeILBM(const std::vector<uint8_t>& data, TBitmap& bitmap);
