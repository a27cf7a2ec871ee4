// SGI images (".sgi", ".rgb", ".rgba"), written uncompressed.
#pragma once

#include "platform/classlib/Graphics.h"

#include <filesystem>
#include <vector>

// A 24-bit bitmap gives three planes, a 32-bit one four; EInvalidGraphic for any other depth.
void SaveSGI(const std::filesystem::path& file, const TGraphic& graphic);
std::vector<uint8_t> EncodeSGI(const TBitmap& bitmap);
