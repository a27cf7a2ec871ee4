// Small helpers shared by the JPEG, TIFF, icon, HIPS and SGI tests.
#pragma once

#include "support/Files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fmt_test {

inline std::filesystem::path DataPath(const std::string& rel)
{
    return std::filesystem::path(QN_TEST_DATA) / rel;
}

using testfiles::ReadAll;
using testfiles::WriteAll;

// A binary PGM (P5) or PPM (P6) with maxval 255.
struct Pnm {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * width + x) * channels]; }
};

inline Pnm ReadPnm(const std::filesystem::path& p)
{
    std::vector<uint8_t> bytes = ReadAll(p);
    std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    std::string magic;
    int maxval = 0;
    Pnm pnm;
    in >> magic >> pnm.width >> pnm.height >> maxval;
    pnm.channels = magic == "P5" ? 1 : 3;
    const size_t start = size_t(in.tellg()) + 1;
    pnm.pixels.assign(bytes.begin() + long(start), bytes.end());
    return pnm;
}

// A folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("qn-fmt-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace fmt_test
