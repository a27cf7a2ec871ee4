// The colour names of XPM files: the X11 colour database and "none".
#pragma once

#include <cstdint>
#include <string>

// True and the colour's bytes when the (lower-case) name is in the table; false and the bytes
// untouched otherwise.
bool LookupColorName(const std::string& name, uint8_t& red, uint8_t& green, uint8_t& blue);
int ColorNameCount();
