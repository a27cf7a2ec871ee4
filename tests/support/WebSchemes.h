// A web scheme whose every field differs from the dialog's defaults.
#pragma once

#include "publishing/AlbumTypes.h"

namespace testschemes {

inline TWebSchemeStruct OtherThanDefaults()
{
    TWebSchemeStruct s;
    s.ThumbSize = 90;
    s.LanczosResize = false;
    s.XHTML = false;
    s.Columns = 3;
    s.Captions = true;
    s.BackgroundColor = 0x0A0D00; // holds 0D 0A
    s.LinksColor = 0x112233;
    s.VisitedColor = 0x445566;
    s.TextColor = 0x778899;
    s.TableWidth = 700;
    s.CellSpacing = 4;
    s.BorderWidth = 0;
    s.Target = atTop;
    s.Title = "Other";
    return s;
}

} // namespace testschemes
