/*
 * Supplies the starting settings of an album and forces settings from elsewhere into range.
 */
#include "publishing/AlbumTypes.h"

#include <algorithm>

namespace {
constexpr int32_t kMinThumbSize = 16, kMaxThumbSize = 2048;
constexpr int32_t kMaxColumns = 64;
constexpr int32_t kMaxTableWidth = 10000;
constexpr int32_t kMaxSpacing = 100;
}

const char* AlbumTargetName(uint8_t target)
{
    // Indexed by TAlbumTarget, so the order must follow the enum.
    static const char* const names[] = {"_blank", "_parent", "_self", "_top"};
    return target <= atTop ? names[target] : names[atParent];
}

TWebSchemeStruct DefaultWebScheme()
{
    TWebSchemeStruct s;
    s.ThumbSize = 120;
    s.LanczosResize = true;
    s.XHTML = true;
    s.Columns = 6;
    s.Captions = false;
    s.BackgroundColor = 0xF0E9E3;
    s.LinksColor = 0xFDC4D2;
    // Captions and their hover colour must read on the light page (white did not).
    s.VisitedColor = 0x996633;
    s.TextColor = 0x4D3326;
    s.TableWidth = 0;
    s.CellSpacing = 1;
    s.BorderWidth = 2;
    s.Target = atParent;
    return s;
}

void ClampWebScheme(TWebSchemeStruct& s)
{
    // Numbers out of range move to the nearest limit, not to the default: ThumbSize 0 becomes 16,
    // Columns 0 becomes 1.
    s.ThumbSize = std::clamp(s.ThumbSize, kMinThumbSize, kMaxThumbSize);
    s.Columns = std::clamp(s.Columns, 1, kMaxColumns);
    // ColorToRGB has to run before the mask, which removes the byte that marks a system colour.
    for (TColor* c : {&s.BackgroundColor, &s.LinksColor, &s.VisitedColor, &s.TextColor})
        *c = ColorToRGB(*c) & 0xFFFFFF;
    s.TableWidth = std::clamp(s.TableWidth, 0, kMaxTableWidth);
    s.CellSpacing = std::clamp(s.CellSpacing, 0, kMaxSpacing);
    s.BorderWidth = std::clamp(s.BorderWidth, 0, kMaxSpacing);
    // Target is unsigned, so one upper check is enough.
    if (s.Target > atTop)
        s.Target = atParent;
}
