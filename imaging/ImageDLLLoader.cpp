/*
 * Hosts image plug-in libraries behind the loader interface. AddDLLs opens the libraries of a
 * folder, resolves their entry points and keeps each usable one in items_, which the filter texts
 * and every load or save then search. A load or save picks the first library whose filter names
 * the extension, hands it C strings and a TImageContainer, and converts between that container and
 * a TLinearBitmap. Only options_ is guarded by a lock, so AddDLLs has to finish before other
 * threads load or save.
 */
#include "imaging/ImageDLLLoader.h"

#include "imaging/AnalyzerPlugins.h"
#include "imaging/FileUtils.h"
#include "imaging/PluginLinearBitmap.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ELF has no decorated stdcall names: each entry is found by the C++ name of the same declaration
// or, for plug-ins written in C, by its plain name.
void* entryPoint(void* handle, const char* mangled, const char* plain)
{
    void* p = ::dlsym(handle, mangled);
    return p ? p : ::dlsym(handle, plain);
}

bool endsWithDll(const std::string& name)
{
    // The length test makes a file named just ".dll" fail, while "a.DLL" with its five characters
    // passes; case doesn't matter.
    return name.size() > 4 && UpperCase(name.substr(name.size() - 4)) == ".DLL";
}

std::string joinFilters(const std::vector<TImageDLLInfo>& items, bool load)
{
    std::string result;
    bool first = true;
    for (const auto& info : items) {
        const std::string& filter = load ? info.LoadFilter : info.SaveFilter;
        // A filter is offered only when the matching function exists, so a load-only library adds
        // nothing to the save filter.
        if (filter.empty() || !(load ? info.LoadImage : info.SaveImage))
            continue;
        // A separator goes in only where the previous text doesn't already end in one: "A|*.a" and
        // "B|*.b" give "A|*.a|B|*.b", and "A|*.a|" gives the same result.
        if (!first && (result.empty() || result.back() != '|'))
            result += '|';
        result += filter;
        first = false;
    }
    return result;
}

bool isExtensionChar(char c)
{
    // Lower case is absent because the caller has already upper-cased the text.
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Each extension once, at the place where "*." + extension first occurs in the filter text.
void registerExtensions(const std::string& loadFilter)
{
    const std::string filter = UpperCase(loadFilter) + "|";
    // For "Jpeg 2000|*.jp2;*.j2k" the passes yield JP2 and then J2K, each ending at the first
    // character outside the extension set.
    for (size_t p = filter.find("*."); p != std::string::npos; p = filter.find("*.", p + 2)) {
        size_t e = p + 2;
        while (e < filter.size() && isExtensionChar(filter[e]))
            ++e;
        std::string ext = filter.substr(p + 2, e - p - 2);
        // "*.*" gives an empty extension here, since '*' is no extension character, and registers
        // nothing.
        if (ext.empty() || filter.find("*." + ext) != p)
            continue;
        TPicture::RegisterFileFormat(ext, ext, "TLinearGraphic", [] { return std::make_unique<TLinearGraphic>(); });
    }
}

std::vector<char> cText(const std::string& s, size_t limit = std::string::npos)
{
    // The entry points take a writable char*, hence a private copy. A limit of 260 gives at most
    // 261 bytes with the terminator.
    std::vector<char> buffer(s.begin(), s.begin() + std::min(s.size(), limit));
    buffer.push_back(0);
    return buffer;
}

const TImageDLLInfo* findLibrary(const std::vector<TImageDLLInfo>& items, const std::string& ext, bool load)
{
    // The extension is expected without its dot: "jp2" becomes "*.JP2".
    const std::string pattern = "*." + UpperCase(ext);
    for (const auto& info : items) {
        if (!(load ? info.LoadImage : info.SaveImage))
            continue;
        // The first match in load order wins. The pointer leads into items_, so it holds only
        // until the next AddDLLs grows the vector.
        if (UpperCase(load ? info.LoadFilter : info.SaveFilter).find(pattern) != std::string::npos)
            return &info;
    }
    return nullptr;
}

} // namespace

bool PluginPathIsSafe(const std::filesystem::path& path, bool directory)
{
    // stat follows symbolic links, so type, owner and mode are those of the target.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return false;
    // Mode 0755 passes; 0775 has the group write bit (0020) set and is refused.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

TImageDLLLoader::~TImageDLLLoader()
{
    for (auto& info : items_)
        if (info.Handle)
            ::dlclose(info.Handle);
}

bool TImageDLLLoader::AddDLLs(const std::string& folder)
{
    if (folder.empty() || !PluginPathIsSafe(folder, true))
        return false;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (endsWithDll(name))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting fixes which library wins when two handle the same
    // extension.
    std::sort(names.begin(), names.end());

    bool kept = false;
    for (const auto& name : names) {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        // This check must come before dlopen, which already runs the library's initialisers.
        if (!PluginPathIsSafe(path, false))
            continue;
        // RTLD_NOW makes a library with unresolved functions fail here instead of at its first
        // call, and RTLD_LOCAL keeps its symbols from satisfying those of libraries opened later.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            continue;
        TImageDLLInfo info;
        info.Handle = handle;
        info.LoadImage = reinterpret_cast<TLibImageFunc>(
            entryPoint(handle, "_Z12LibLoadImagePcS_P15TImageContainer", "LibLoadImage"));
        info.SaveImage = reinterpret_cast<TLibImageFunc>(
            entryPoint(handle, "_Z12LibSaveImagePcS_P15TImageContainer", "LibSaveImage"));
        info.FreeImage = reinterpret_cast<TLibFreeFunc>(
            entryPoint(handle, "_Z12LibFreeImageP15TImageContainer", "LibFreeImage"));
        // A rejected library is closed at once, because the destructor only closes handles stored
        // in items_.
        if (!info.FreeImage || !(info.LoadImage || info.SaveImage)) {
            ::dlclose(handle);
            continue;
        }
        // The text is copied into a string. A missing function or a null result gives an empty
        // filter, which findLibrary can never match.
        auto filterOf = [handle](const char* mangled, const char* plain) {
            auto get = reinterpret_cast<TLibFilterFunc>(entryPoint(handle, mangled, plain));
            const char* text = get ? get() : nullptr;
            return std::string(text ? text : "");
        };
        info.LoadFilter = filterOf("_Z16LibGetLoadFilterv", "LibGetLoadFilter");
        registerExtensions(info.LoadFilter);
        info.SaveFilter = filterOf("_Z16LibGetSaveFilterv", "LibGetSaveFilter");
        items_.push_back(std::move(info));
        kept = true;
    }
    return kept;
}

std::string TImageDLLLoader::GetLoadFilter() { return joinFilters(items_, true); }
std::string TImageDLLLoader::GetSaveFilter() { return joinFilters(items_, false); }

void TImageDLLLoader::SetOptions(const std::string& options)
{
    std::lock_guard l(optionsLock_);
    options_ = options;
}

std::string TImageDLLLoader::Options() const
{
    std::lock_guard l(optionsLock_);
    return options_;
}

void TImageDLLLoader::LoadFromFile(const std::filesystem::path& file, const std::string& ext, TLinearBitmap& bitmap)
{
    // Options() returns a copy, so the lock isn't held while the plug-in runs and a later
    // SetOptions doesn't affect this load.
    LoadFromFileWithOptions(file, ext, bitmap, Options());
}

void TImageDLLLoader::SaveToFile(const std::filesystem::path& file, const std::string& ext, TLinearBitmap& bitmap)
{
    SaveToFileWithOptions(file, ext, bitmap, Options());
}

void TImageDLLLoader::LoadFromFileWithOptions(const std::filesystem::path& file, const std::string& ext,
                                              TLinearBitmap& bitmap, const std::string& options)
{
    const TImageDLLInfo* info = findLibrary(items_, ext, true);
    if (!info)
        throw ELinearBitmap("Unsupported file format");
    auto name = cText(file.string());
    auto extension = cText(UpperCase(ext), 260);
    auto optionText = cText(options);
    TImageContainer container{};
    // The container only points into optionText, which therefore has to outlive the call.
    container.Options = optionText.data();
    int result = info->LoadImage(name.data(), extension.data(), &container);
    if (result != 0)
        CheckPluginResult(result, "Error in bitmap data: %d");
    // The library owns the blocks until LibFreeImage, which runs once whatever the conversion does.
    struct FreeAtEnd {
        const TImageDLLInfo* info;
        TImageContainer* container;
        ~FreeAtEnd() { info->FreeImage(container); }
    } freeAtEnd{info, &container};
    ContainerToLinearBitmap(bitmap, container);
    // The low four bits of Format hold the plane count. With 4 the exception comes after the
    // conversion, so bitmap is already filled, and unwinding still frees the container.
    const int planes = container.Format & 15;
    if (planes > 3)
        throw ELinearBitmap("The image contains " + std::to_string(planes) + " color planes, only 3 were loaded");
}

void TImageDLLLoader::SaveToFileWithOptions(const std::filesystem::path& file, const std::string& ext,
                                            TLinearBitmap& bitmap, const std::string& options)
{
    const TImageDLLInfo* info = findLibrary(items_, ext, false);
    if (!info)
        throw ELinearBitmap("Unsupported file format");
    TImageContainer container{};
    // The pixels are converted before the library is called, so an exception from the conversion
    // leaves the target file untouched.
    LinearBitmapToContainer(bitmap, container);
    auto name = cText(file.string());
    auto extension = cText(UpperCase(ext), 260);
    auto optionText = cText(options);
    container.Options = optionText.data();
    int result = info->SaveImage(name.data(), extension.data(), &container);
    CheckPluginResult(result, "Error writing image file: %d");
}

std::vector<std::filesystem::path> PluginFolders()
{
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    // With the error code a failed read doesn't throw; the two folders derived from the executable
    // are just left out.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        folders.push_back(exe.parent_path() / "plugins");
        // Installed: <prefix>/bin/lorvantica with its plug-ins in <prefix>/lib/lorvantica/plugins.
        auto installed = exe.parent_path().parent_path() / "lib" / "lorvantica" / "plugins";
        // For /usr/bin/lorvantica this is /usr/lib/lorvantica/plugins, listed only if it exists.
        // The other folders are listed unchecked, as AddDLLs returns false for a missing one.
        if (std::filesystem::is_directory(installed, ec))
            folders.push_back(installed);
    }
    folders.push_back(std::filesystem::path(ProgramFolder()) / "plugins");
    return folders;
}

TImageDLLLoader& FormatPlugins()
{
    // Built on the first call and destroyed at program exit, which closes the libraries.
    static TImageDLLLoader loader;
    return loader;
}
