// Helpers of the PDF writer tests: a scratch folder, whole-file text, running the checking tools.
#pragma once

#include "publishing/PDF.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// The first page rendered in grey, one byte per pixel, rows top to bottom (by pdftoppm at 72 dpi
// unless said otherwise).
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

// A binary PGM (Ghostscript puts a comment in its header).
inline GrayPage GrayFromPgm(const std::string& pgm)
{
    GrayPage page;
    size_t at = 0;
    auto number = [&]() {
        while (at < pgm.size() && (std::isspace(uint8_t(pgm[at])) || pgm[at] == '#'))
            at = pgm[at] == '#' ? pgm.find('\n', at) : at + 1;
        int value = 0;
        for (; at < pgm.size() && std::isdigit(uint8_t(pgm[at])); ++at)
            value = std::min(value * 10 + (pgm[at] - '0'), 1 << 20);
        return value;
    };
    if (pgm.compare(0, 2, "P5") != 0)
        return page;
    at = 2;
    const int width = number(), height = number();
    number();  // the largest value
    if (at >= pgm.size() || pgm.size() - at - 1 < size_t(width) * size_t(height))
        return page;
    page.Width = width;
    page.Height = height;
    page.Pixels = pgm.substr(at + 1, size_t(width) * size_t(height));
    return page;
}

inline GrayPage RenderGray(const std::filesystem::path& pdf, int dpi = 72)
{
    return GrayFromPgm(RunTool("pdftoppm -gray -r " + std::to_string(dpi) + " -singlefile " + Quote(pdf)));
}

// The first page as Ghostscript renders it, in grey.
inline GrayPage RenderGrayGhostscript(const std::filesystem::path& pdf, int dpi = 72)
{
    std::filesystem::path pgm = pdf;
    pgm += ".gs.pgm";
    RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -dFirstPage=1 -dLastPage=1 -sDEVICE=pgmraw -r" + std::to_string(dpi) +
            " -sOutputFile=" + Quote(pgm) + " " + Quote(pdf));
    if (!std::filesystem::exists(pgm))
        return {};
    std::vector<uint8_t> bytes = testfiles::ReadAll(pgm);
    return GrayFromPgm(std::string(bytes.begin(), bytes.end()));
}

inline size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

}  // namespace pdftest
