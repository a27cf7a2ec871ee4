// Whole-file reads and writes for the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace testfiles {

inline std::vector<uint8_t> ReadAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An empty folder of the system's temporary folder, named for the test and the process.
inline std::filesystem::path FreshDir(const std::string& name)
{
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("qn-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

// A folder of its own for one test, removed with everything in it when the test ends.
struct TempDir {
    std::filesystem::path dir;
    explicit TempDir(const std::string& name = "tmp")
    {
        static int n = 0;
        dir = std::filesystem::temp_directory_path() /
              ("qn-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        std::filesystem::create_directories(dir);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // A subfolder, made when missing, with its trailing "/".
    std::string folder(const std::string& name) const
    {
        std::filesystem::create_directories(dir / name);
        return (dir / name).string() + "/";
    }
};

}  // namespace testfiles
