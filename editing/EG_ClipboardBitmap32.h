// A TBitmap32 on the clipboard with its alpha channel: the picture goes as an ordinary image, and
// its alpha bytes beside it in a private format that only this program reads, so that a paste
// back gets exactly the alpha that was copied.
#pragma once

#include "platform/graphics32/GR32.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The private format's name, also its MIME type on the clipboard.
extern const char* const kAlphaChannelFormat;

// The alpha block: the pixel count N as 32-bit little-endian, then the N alpha bytes, rows from the
// top, pixels from the left.
std::vector<uint8_t> AlphaChannelBlock(const TBitmap32& picture);
// Puts a block's alpha into the picture. The block is bounded by its real size as well as by the
// count it states: pixels it does not reach (a short block, a picture larger than the copied one)
// are opaque.
void ApplyAlphaChannelBlock(TBitmap32& picture, const uint8_t* block, size_t size);

// True when the clipboard offers an image.
bool ClipboardHasBitmap();
// The picture as an image with its alpha block beside it; the clipboard's earlier content goes.
// Raises Exception when there is no clipboard (no application object).
void CopyBitmap32ToClipboard(const TBitmap32& picture);
// The clipboard's image, with the alpha of the private block when there is one; nothing changes
// when the clipboard offers no image.
void PasteBitmap32FromClipboard(TBitmap32& picture);
