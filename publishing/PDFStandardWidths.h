// Widths of the 14 standard PDF fonts, one row per font number, by character code.
#pragma once

#include <cstdint>

extern const uint16_t kPDFStandardWidths[14][256];
