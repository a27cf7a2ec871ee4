// Adobe Glyph List names by Unicode value, for the /Differences of TrueType fonts.
#pragma once

#include <cstdint>

// The glyph name of a Unicode value, or nullptr when the list has none for it.
const char* AdobeGlyphName(uint32_t unicode);
