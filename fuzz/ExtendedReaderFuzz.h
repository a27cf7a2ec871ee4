// One fuzz run of an extended graphic reader: its format test and header, then a whole load.
#pragma once

#include "formats_ext/graphics/ExtendedGraphics.h"

#include <cstddef>
#include <cstdint>

template <class Graphic>
int FuzzExtendedReader(const uint8_t* data, size_t size)
{
    TReadOnlyMemoryStream s(data, int64_t(size));
    Graphic graphic;
    try {
        graphic.CanLoadStream(s);
        graphic.ReadImageHeader(s, 0);
    } catch (const Exception&) {
    }
    try {
        s.SetPosition(0);
        graphic.LoadFromStream(s);
    } catch (const Exception&) {
    }
    return 0;
}
