// The host of the image-format plug-in libraries: one TBitmapLoader standing for all of them.
#pragma once

#include "imaging/ImageContainer.h"
#include "imaging/LinarBitmap.h"

#include <mutex>
#include <string>
#include <vector>

using TLibImageFunc = int (*)(char* fileName, char* ext, TImageContainer* image);
using TLibFreeFunc = int (*)(TImageContainer* image);
using TLibFilterFunc = char* (*)();

struct TImageDLLInfo {
    void* Handle = nullptr;
    std::string LoadFilter;
    std::string SaveFilter;
    TLibImageFunc LoadImage = nullptr;
    TLibImageFunc SaveImage = nullptr;
    TLibFreeFunc FreeImage = nullptr;
};

class TImageDLLLoader : public TBitmapLoader {
public:
    TImageDLLLoader() = default;
    TImageDLLLoader(const TImageDLLLoader&) = delete;
    TImageDLLLoader& operator=(const TImageDLLLoader&) = delete;
    ~TImageDLLLoader() override;

    // Loads every "*.dll" of folder in name order and keeps those with LibFreeImage and at least
    // one of LibLoadImage/LibSaveImage; their load extensions go into the picture registry as
    // TLinearGraphic. A folder or file that others may write is refused (false, nothing loaded).
    // True when at least one library was kept.
    bool AddDLLs(const std::string& folder);

    std::string GetLoadFilter() override;
    std::string GetSaveFilter() override;
    void LoadFromFile(const std::filesystem::path& file, const std::string& ext, TLinearBitmap& bitmap) override;
    void SaveToFile(const std::filesystem::path& file, const std::string& ext, TLinearBitmap& bitmap) override;

    // The same with the options text given per call: two threads may load and save at once, so
    // the writer's options never travel through state shared with a loading thread.
    void LoadFromFileWithOptions(const std::filesystem::path& file, const std::string& ext, TLinearBitmap& bitmap,
                                 const std::string& options);
    void SaveToFileWithOptions(const std::filesystem::path& file, const std::string& ext, TLinearBitmap& bitmap,
                               const std::string& options);

    // The default options text of LoadFromFile/SaveToFile (empty at start).
    void SetOptions(const std::string& options);
    std::string Options() const;

    const std::vector<TImageDLLInfo>& Items() const { return items_; }

private:
    std::vector<TImageDLLInfo> items_;
    mutable std::mutex optionsLock_;
    std::string options_;
};

// The single instance, registered last in the loader registry by InitializeImagingUnits.
TImageDLLLoader& FormatPlugins();

// Where the plug-ins are looked for: the "plugins" folder beside the executable, the installed
// <prefix>/lib/lorvantica/plugins, then the one in the per-user program folder.
std::vector<std::filesystem::path> PluginFolders();

// True when path may be trusted as a plug-in folder or library: owned by the user or root and
// not writable by group or others.
bool PluginPathIsSafe(const std::filesystem::path& path, bool directory);
