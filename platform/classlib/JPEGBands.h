// JPEG compression on several threads with the bytes of one libjpeg pass. The colour conversion,
// downsampling (no smoothing), DCT and quantisation of a block depend only on the pixels of its
// own MCU row, so bands of whole MCU rows, compressed apart with the picture's settings, hold
// exactly the picture's quantised coefficients. Their coefficients are read back (entropy decoding
// only) and entropy-coded once, as the picture's, with the picture's settings, on the calling
// thread while the later bands are still being made.
#pragma once

#include "platform/classlib/JPEGCompressor.h"

#include <cstdint>
#include <vector>

// Same bytes as CompressJPEGRows, from bands of bandMcuRows MCU rows.
std::vector<uint8_t> CompressJPEGBands(const JSAMPROW* rows, const TJPEGWriteSettings& settings,
                                       int bandMcuRows = 4);
// Whether bands pay for these settings: a baseline picture of several megapixels on a machine with
// several cores, whose coefficient arrays (address space the coder reserves) stay moderate.
bool JPEGBandsPay(const TJPEGWriteSettings& settings);
// CompressJPEGBands where bands pay and no other large compression runs at the same time (a batch
// conversion's or an export's threads keep the cores busy already: bands would only add their own
// coding); otherwise CompressJPEGRows.
std::vector<uint8_t> CompressJPEGPicture(const JSAMPROW* rows, const TJPEGWriteSettings& settings);
