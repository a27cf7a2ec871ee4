// A decoded bitmap against a PAM reference that another program wrote, sample by sample.
#pragma once

#include "support/Pam.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The reference of a sample file in folder dir: its name up to the first dot, with ".pam".
inline std::string PamBeside(const std::string& dir, const std::string& file)
{
    return dir + file.substr(0, file.find('.')) + ".pam";
}

// Success when the bitmap's red, green, blue and alpha equal the reference's within tolerance;
// otherwise the first sample that differs.
inline ::testing::AssertionResult MatchesPam(TBitmap& bitmap, const std::string& file, int tolerance = 0)
{
    PamImage ref;
    if (!ReadPam(file, ref))
        return ::testing::AssertionFailure() << "cannot read " << file;
    const PamImage got = PamFromBitmap(bitmap);
    if (got.width != ref.width || got.height != ref.height || got.rgba.size() != ref.rgba.size())
        return ::testing::AssertionFailure() << got.width << " x " << got.height << ", the reference is " << ref.width
                                             << " x " << ref.height;
    for (size_t i = 0; i < got.rgba.size(); ++i)
        if (std::abs(int(got.rgba[i]) - int(ref.rgba[i])) > tolerance)
            return ::testing::AssertionFailure() << "sample " << i << " is " << int(got.rgba[i]) << ", the reference "
                                                 << int(ref.rgba[i]);
    return ::testing::AssertionSuccess();
}
