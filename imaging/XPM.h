// X PixMap files: C source text with a values line, one line per colour and one per pixel row.
#pragma once

#include "platform/classlib/Graphics.h"

#include <filesystem>
#include <string>
#include <vector>

// The largest width and height written; a larger picture is refused with XPMTooLargeMessage.
inline constexpr int kMaxXPMSide = 180;
std::string XPMTooLargeMessage(int width, int height);

void SaveXPMFile(const std::filesystem::path& fileName, TPicture& picture);
void LoadXPMFile(const std::filesystem::path& fileName, TPicture& picture);

// The file's text; `name` gives the C variable's name (the file name without folder, cut at its
// first dot).
std::string EncodeXPM(const TPicture& picture, const std::filesystem::path& name);
TBitmap DecodeXPM(const std::vector<uint8_t>& data);

// A to Z turned into a to z; every other character unchanged.
std::string AsciiLowerCase(const std::string& text);
// The text before the first occurrence of separator; empty when it does not occur.
std::string TextBefore(const std::string& text, const std::string& separator);
