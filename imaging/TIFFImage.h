// TIFF through libtiff: any TIFF that libtiff decodes is read into a 32-bit bitmap; 24-bit and
// 32-bit bitmaps are written as RGB TIFF with a chosen compression.
#pragma once

#include "platform/classlib/Graphics.h"

#include <cstdint>
#include <filesystem>

QN_DECLARE_EXCEPTION(ETIFFError, Exception)

// The first page; the bitmap becomes 32 bits per pixel (blue, green, red, straight alpha), rows
// top-down. ETIFFError when the file cannot be opened or decoded; damage inside the image data
// does not stop the read. pages, when given, gets the number of pages the file holds (at least 1).
void LoadTIFF(const std::filesystem::path& file, TBitmap& bitmap, int* pages = nullptr);
void LoadTIFFFromMemory(const uint8_t* data, size_t size, TBitmap& bitmap, int* pages = nullptr);

// AlphaMode 1 writes 24 bits per pixel, 2 writes 32, anything else keeps the picture's depth.
// Compression is the TIFF tag value (1 none, 5 LZW, 32773 PackBits, 32946 Deflate, 8 Adobe
// Deflate, ...). Written through a temporary file that replaces the target only on success.
void SaveTIFF(const std::filesystem::path& file, const TGraphic& graphic, uint8_t alphaMode, int32_t compression);
// The same, writing the file in place (every scanline write and the closing flush are checked).
void WriteTIFFFile(const std::filesystem::path& file, const TGraphic& graphic, uint8_t alphaMode, int32_t compression);
