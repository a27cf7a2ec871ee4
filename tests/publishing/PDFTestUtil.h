// Helpers of the PDF writer tests: a scratch folder, whole-file text, running the checking tools.
#pragma once

#include "publishing/PDF.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace pdftest {

// A fresh folder per test, removed afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("qnpdf-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string ReadText(const std::filesystem::path& file)
{
    std::vector<uint8_t> bytes = testfiles::ReadAll(file);
    return std::string(bytes.begin(), bytes.end());
}

// Standard output of a shell command (the tools' own output only; stderr goes along).
inline std::string RunTool(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = ::pclose(p);
    if (status)
        *status = rc;
    return out;
}

inline std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// qpdf --check passes without warnings.
inline void ExpectQpdfClean(const std::filesystem::path& file, const std::string& password = "")
{
    int status = -1;
    std::string out = RunTool("qpdf --check " + (password.empty() ? "" : "--password=" + password + " ") + Quote(file),
                          &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("No syntax or stream encoding errors"), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

// The first page rendered by pdftoppm at 72 dpi in grey, one byte per pixel, rows top to bottom.
struct GrayPage {
    int Width = 0, Height = 0;
    std::string Pixels;
    uint8_t At(int x, int y) const { return uint8_t(Pixels[size_t(y) * size_t(Width) + size_t(x)]); }
    // The darkest pixel of a rectangle.
    uint8_t Darkest(int x1, int y1, int x2, int y2) const
    {
        uint8_t d = 255;
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x)
                d = std::min(d, At(x, y));
        return d;
    }
};

inline GrayPage RenderGray(const std::filesystem::path& pdf)
{
    std::string pgm = RunTool("pdftoppm -gray -r 72 -singlefile " + Quote(pdf));
    GrayPage page;
    int maxValue = 0, used = 0;
    if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &page.Width, &page.Height, &maxValue, &used) == 3 &&
        pgm.size() >= size_t(used) + 1 + size_t(page.Width) * size_t(page.Height))
        page.Pixels = pgm.substr(size_t(used) + 1, size_t(page.Width) * size_t(page.Height));
    else
        page.Width = page.Height = 0;
    return page;
}

inline size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

}  // namespace pdftest
