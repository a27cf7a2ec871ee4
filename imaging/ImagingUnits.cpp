#include "imaging/ImagingUnits.h"

#include "formats_ext/graphics/ExtendedGraphics.h"
#include "imaging/GIFLoader.h"
#include "imaging/HIPSLoader.h"
#include "imaging/ICOLoader.h"
#include "imaging/Icon32.h"
#include "imaging/ImageDLLLoader.h"
#include "imaging/JPEGLoader.h"
#include "imaging/LinarBitmap.h"
#include "imaging/PCXLoader.h"
#include "imaging/PNGLoader.h"
#include "imaging/PNMLoader.h"
#include "imaging/RasGraphic.h"
#include "imaging/WMFLoader.h"
#include "imaging/pngimage.h"
#include "platform/classlib/Graphics.h"

#include <atomic>
#include <iterator>
#include <mutex>

namespace {

void registerExtendedFamily()
{
    // The class library's own classes are re-registered beside the extended ones.
    RegisterExtendedFormats({GraphicClassOf<TIcon>(), GraphicClassOf<TMetafile>()});
}

// Plug-in libraries come last: they serve only extensions that no built-in loader takes, and their
// picture-registry entries are the latest ones.
void scanPlugins()
{
    RegisterLoader(&FormatPlugins());
    for (const auto& folder : PluginFolders())
        FormatPlugins().AddDLLs(folder.string());
}

struct TUnit {
    const char* name;
    void (*initialize)();
    void (*finalize)();  // null: the unit keeps its registrations to the end
};

// The program's start-up order. Loader registry (the first acceptor wins): PNG/MNG, WMF/EMF, PCX,
// ICO, GIF, JPEG, HIPS, PNM. Picture registry (the latest registration wins): PNG, Sun raster, HIPS,
// then the extended family, whose "png" and "pcx" take over. The plug-in scan last of all.
const TUnit kUnits[] = {
    {"PNGLoader", RegisterPNGLoaderUnit, nullptr},
    {"WMFLoader", RegisterWMFLoaderUnit, nullptr},
    {"PCXLoader", RegisterPCXUnit, UnregisterPCXUnit},
    {"ICOLoader", RegisterICOLoader, nullptr},
    {"GIFLoader", InitGIFLoaderUnit, nullptr},
    {"JPEGLoader", RegisterJPEGLoader, nullptr},
    {"HIPSLoader", RegisterHIPSLoader, nullptr},
    {"PNMLoader", RegisterPNMLoader, nullptr},
    {"pngimage", RegisterPNGImageUnit, nullptr},
    {"RasGraphic", RegisterRasUnit, UnregisterRasUnit},
    {"HIPSGraphic", RegisterHIPSGraphic, UnregisterHIPSGraphic},
    {"ExtendedGraphics", registerExtendedFamily, UnregisterExtendedFormats},
    {"ImageDLLLoader", scanPlugins, nullptr},
};

std::mutex unitsLock;
std::atomic<bool> initialized{false};

} // namespace

void InitializeImagingUnits()
{
    if (initialized.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(unitsLock);
    if (initialized.load(std::memory_order_relaxed))
        return;
    for (const TUnit& unit : kUnits)
        unit.initialize();
    initialized.store(true, std::memory_order_release);
}

void FinalizeImagingUnits()
{
    std::lock_guard<std::mutex> lock(unitsLock);
    if (!initialized.load(std::memory_order_relaxed))
        return;
    for (auto unit = std::rbegin(kUnits); unit != std::rend(kUnits); ++unit)
        if (unit->finalize)
            unit->finalize();
    initialized.store(false, std::memory_order_release);
}

bool ImagingUnitsInitialized() { return initialized.load(std::memory_order_acquire); }
