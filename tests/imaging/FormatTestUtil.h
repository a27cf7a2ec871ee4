// Helpers shared by the format tests: fixture paths, temporary files, PPM references, pixels.
#pragma once

#include "platform/classlib/Graphics.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace qntest {

// Give rel without a leading slash: an absolute path would replace the data folder instead of
// extending it.
inline std::filesystem::path DataFile(const std::string& rel) { return std::filesystem::path(QN_TEST_DATA) / rel; }

using testfiles::ReadAll;
using testfiles::WriteAll;

// A private folder per test, removed afterwards.
class TempDir {
public:
    // Needs a running test, since the folder takes its name from the current suite and test. The
    // process id keeps parallel runs apart. Use one per test: a second object gets the same path
    // and empties it.
    TempDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("qn_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(::getpid()));
        // Clears what an aborted run with the same process id may have left behind.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Rows run from the top without padding, so Pixels holds Width * Height * 3 bytes. Equality
// includes the dimensions: a 2x3 and a 3x2 image with the same bytes differ.
struct RGBImage {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;  // red, green, blue
    bool operator==(const RGBImage&) const = default;
};

// Binary PPM (P6, maxval 255) as netpbm and ImageMagick write it.
inline RGBImage ReadPPM(const std::filesystem::path& p)
{
    std::vector<uint8_t> d = ReadAll(p);
    size_t i = 0;
    // Skips whitespace and '#' comments, then collects bytes up to the next whitespace, which
    // stays unread. At the end of the data it returns an empty string.
    auto token = [&] {
        std::string t;
        while (i < d.size()) {
            if (d[i] == '#')
                while (i < d.size() && d[i] != '\n')
                    ++i;
            else if (isspace(d[i]))
                ++i;
            else
                break;
        }
        while (i < d.size() && !isspace(d[i]))
            t += char(d[i++]);
        return t;
    };
    RGBImage img;
    EXPECT_EQ(token(), "P6") << p;
    img.Width = std::stoi(token());
    img.Height = std::stoi(token());
    EXPECT_EQ(token(), "255");
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would
    // swallow leading pixels whose values look like whitespace, such as 0x20.
    ++i;
    img.Pixels.assign(d.begin() + std::ptrdiff_t(i), d.end());
    // The rest of the file counts as pixels, so missing and surplus bytes are both reported.
    EXPECT_EQ(img.Pixels.size(), size_t(img.Width) * img.Height * 3) << p;
    return img;
}

// The bitmap's pixels as red, green, blue (palette formats through their palette).
inline RGBImage ToRGB(const TBitmap& bmp)
{
    RGBImage img;
    img.Width = bmp.Width();
    img.Height = bmp.Height();
    for (int y = 0; y < bmp.Height(); ++y) {
        const uint8_t* p = bmp.ScanLine(y);
        for (int x = 0; x < bmp.Width(); ++x) {
            uint8_t r, g, b;
            // Handles 8-bit palette, 32-bit and, by default, 24-bit pictures; convert other
            // formats first. The 32-bit case drops the fourth byte, so alpha differences go
            // unnoticed.
            switch (bmp.PixelFormat()) {
            case pf8bit: {
                const TRGBQuad q = bmp.Palette()[p[x]];
                r = q.rgbRed, g = q.rgbGreen, b = q.rgbBlue;
                break;
            }
            case pf32bit:
                b = p[x * 4], g = p[x * 4 + 1], r = p[x * 4 + 2];
                break;
            default:
                b = p[x * 3], g = p[x * 3 + 1], r = p[x * 3 + 2];
            }
            img.Pixels.insert(img.Pixels.end(), {r, g, b});
        }
    }
    return img;
}

// Highest byte first: 0x01020304 is appended as 01 02 03 04.
inline void PutBE32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}

// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
inline void PutLE32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 0; s < 32; s += 8)
        v.push_back(uint8_t(x >> s));
}

inline void PutBE16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

inline void PutLE16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

// A 24-bit bitmap from red, green, blue triples.
inline TBitmap MakeBitmap(int w, int h, const std::vector<uint8_t>& rgb)
{
    // rgb must hold at least w * h * 3 bytes, top row first; its length is not checked.
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With w = 4, the pixel at x = 1, y = 2 is number 9 and starts at byte 27.
            const uint8_t* s = &rgb[size_t(y * w + x) * 3];
            uint8_t* d = bmp.ScanLine(y) + x * 3;
            // Bitmap rows store blue first, so red and blue change places.
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
        }
    return bmp;
}

// Expects the call to throw E with exactly the message.
#define QN_EXPECT_THROW_MSG(stmt, E, msg)                                 \
    do {                                                                  \
        try {                                                             \
            stmt;                                                         \
            ADD_FAILURE() << "no exception, expected: " << (msg);         \
        } catch (const E& e) {                                            \
            EXPECT_EQ(std::string(e.what()), std::string(msg));           \
        } catch (const std::exception& e) {                               \
            ADD_FAILURE() << "wrong exception type: " << e.what();        \
        }                                                                 \
    } while (0)

} // namespace qntest
