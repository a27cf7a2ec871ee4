// The preset 3x3 and 5x5 integer convolution filters of the effect browser and the tuning wizard.
#pragma once

#include "platform/graphics32/GR32.h"

#include <array>
#include <cstdint>

class TUserFilter {
public:
    TUserFilter() = default;

    // Weights row by row from the top-left, then the divisor.
    std::array<int32_t, 10> Kernel3{};
    std::array<int32_t, 26> Kernel5{};
    bool Is5x5 = false;
    // The last selection was preset 255: applying changes nothing.
    bool None = true;

    // Presets 0..22 (3x3) and 0..5 (5x5); 255, and any number without a preset, selects none.
    void Select3x3(int n);
    void Select5x5(int n);
    // The selected convolution in place; the border it cannot reach and the alpha stay.
    void ApplyTo(TBitmap32& bitmap) const;

    static constexpr int kPresets3x3 = 23, kPresets5x5 = 6;
};

