// A private SANE configuration for the tests that reach the scanner code.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// SANE's configuration for one test. The folder stays the one the test program set up
// (SANE_CONFIG_DIR, which the scanner helper inherits) and the guard rewrites its files:
// "dll.conf" names the backends, "test.conf" sets the test backend's defaults. They go back to
// "no backend" when the guard ends.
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

// Whether SANE's test backend is installed (the scanner helper loads it, never the tests).
inline bool SaneTestBackendInstalled()
{
    for (const char* d : {"/usr/lib/x86_64-linux-gnu/sane", "/usr/lib/sane", "/usr/local/lib/sane", "/usr/lib64/sane"})
        if (std::filesystem::exists(std::filesystem::path(d) / "libsane-test.so.1"))
            return true;
    return false;
}
