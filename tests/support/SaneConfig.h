// A private SANE configuration for the tests that reach the scanner code.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// SANE's configuration for one test. libsane looks its configuration folder up once per process,
// so the folder stays the one the test program set up (SANE_CONFIG_DIR) and the guard rewrites
// its files: "dll.conf" names the backends, "test.conf" sets the test backend's defaults. They go
// back to "no backend" when the guard ends.
struct SaneConfig {
    std::filesystem::path dir;
    explicit SaneConfig(const std::string& backends, const std::string& testBackend = {})
    {
        const char* d = std::getenv("SANE_CONFIG_DIR");
        dir = d ? d : "";
        std::ofstream(dir / "dll.conf") << backends;
        std::error_code ec;
        std::filesystem::remove(dir / "test.conf", ec);
        if (!testBackend.empty())
            std::ofstream(dir / "test.conf") << testBackend;
    }
    ~SaneConfig()
    {
        std::ofstream(dir / "dll.conf").close();
        std::error_code ec;
        std::filesystem::remove(dir / "test.conf", ec);
    }
    SaneConfig(const SaneConfig&) = delete;
    SaneConfig& operator=(const SaneConfig&) = delete;
};

// Whether SANE's test backend is installed. Also keeps it loaded for the rest of the run: SANE
// unloads it on every exit, and the strings it never frees would then be leaks of an unknown
// module that no suppression can name.
inline bool SaneTestBackendInstalled()
{
    for (const char* d : {"/usr/lib/x86_64-linux-gnu/sane", "/usr/lib/sane", "/usr/local/lib/sane", "/usr/lib64/sane"}) {
        const std::filesystem::path lib = std::filesystem::path(d) / "libsane-test.so.1";
        if (std::filesystem::exists(lib)) {
            static void* kept = dlopen(lib.c_str(), RTLD_NOW | RTLD_NODELETE);
            return kept != nullptr;
        }
    }
    return false;
}
