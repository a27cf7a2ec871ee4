// The X server's pointer-button mapping, which swaps the mouse buttons for every program of the
// desktop. libX11 is loaded when first needed, so the program starts where there is no X11.
#pragma once

#include <string>

namespace PointerMapping {

// Swaps the left and right buttons of the display's current mapping (swap) or puts back the
// mapping found before the swap (restore); a mapping someone else has set since is left alone.
// display is an X display name, empty for $DISPLAY. False when there is no X display to change
// (no libX11, no server) or the server refused the mapping.
bool SetSwapped(bool swap, const std::string& display = std::string());
// Puts back the mapping found before the swap when the display still has the swapped one. Runs by
// itself when the program ends.
void RestoreIfOwn();

} // namespace PointerMapping
