// Small pieces the effect routines share: rounding by the program's convention, clamping to a
// channel byte, and the busy cursor that long tone operations show.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

// Round: to the nearest integer, halves to even (the FPU's default rounding mode).
inline double RoundHalfEven(double v) { return std::nearbyint(v); }

inline uint8_t ClampByte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The hourglass while an operation runs. Core code cannot reach the screen cursor, so the shell
// installs a hook (true: busy, false: back to what was shown before); without one it does nothing.
void SetBusyCursorHook(std::function<void(bool)> hook);

class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};
