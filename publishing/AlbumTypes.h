// The settings of one HTML album: what a web scheme stores and what the album writer reads.
#pragma once

#include "platform/classlib/Graphics.h"

#include <cstdint>
#include <string>

// Where a picture page opens.
enum TAlbumTarget : uint8_t { atBlank = 0, atParent = 1, atSelf = 2, atTop = 3 };
// "_blank", "_parent", "_self" or "_top"; "_parent" for a value out of range.
const char* AlbumTargetName(uint8_t target);

// Value-initialised it is all zeros, as a scheme that GetScheme cannot find.
struct TWebSchemeStruct {
    std::string Name;
    int32_t ThumbSize = 0;     // length of the thumbnail's longer side in pixels
    bool LanczosResize = false;
    bool XHTML = false;        // XHTML 1.0 Transitional instead of HTML 4.01 Transitional
    int32_t Columns = 0;
    bool Captions = false;
    TColor BackgroundColor = 0;
    TColor LinksColor = 0;
    TColor VisitedColor = 0;
    TColor TextColor = 0;      // the captions' text
    int32_t TableWidth = 0;
    int32_t CellSpacing = 0;
    int32_t BorderWidth = 0;
    uint8_t Target = atBlank;
    std::string Title;

    bool operator==(const TWebSchemeStruct&) const = default;
};

// The dialog's defaults: 120 pixels, Lanczos, XHTML, 6 columns, no captions, width 0, spacing 1,
// border 2, target "_parent", no title, and its four colours.
TWebSchemeStruct DefaultWebScheme();

// Values that scheme files, settings or callers hand in are brought into ranges the writer can use:
// sizes and counts within limits, colours without a system-colour byte, a known target.
void ClampWebScheme(TWebSchemeStruct& scheme);
