// A test of the main window: a folder of its own and the same interface settings at the start.
#pragma once

#include "platform/classlib/Graphics.h"
#include "platform/classlib/Registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace testwindow {

struct TWindowFixture : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override
    {
        static int n = 0;
        dir = std::filesystem::temp_directory_path() /
              ("qn-window-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        std::filesystem::create_directories(dir);
        TRegIniFile s;
        for (const char* section : {"NormalView", "FullScreenView", "View", "Mouse", "Slideshow"})
            s.EraseSection(section);
        s.WriteString("App", "Last", "");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // A 24-bit BMP of a gradient, shifted by `shade`.
    std::string bmp(const char* name, int w, int h, uint8_t shade = 0)
    {
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 3 * w; ++x)
                b.ScanLine(y)[x] = uint8_t(x * 7 + y + shade);
        const std::string path = (dir / name).string();
        b.SaveToFile(path);
        return path;
    }
};

}
