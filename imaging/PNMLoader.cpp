/*
 * Decodes portable maps through a temporary TPPMGraphic, then assigns the result to the caller's
 * linear bitmap.
 */
#include "imaging/PNMLoader.h"

#include "formats_ext/graphics/PCXGraphic.h"

std::string TPNMLoader::GetLoadFilter() { return "Portable map images (*.pnm;*.pgm;*.ppm)|*.pnm;*.pgm;*.ppm"; }

void TPNMLoader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap)
{
    TPPMGraphic map;
    map.LoadFromStream(stream);
    bitmap.Assign(map);
}

void RegisterPNMLoader()
{
    // Static, so the pointer given to the registry outlives this call.
    static TPNMLoader loader;
    RegisterLoader(&loader);
}
