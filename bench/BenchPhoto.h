// The photo of the JPEG benchmarks: 6000 x 4000, smooth shading with fine noise, quality 90, 4:2:0,
// written with libjpeg; optionally with a block of one colour in its middle.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

namespace bench {

constexpr int kPhotoW = 6000, kPhotoH = 4000;

// mark: red, green, blue of a 1800 x 1800 block in the middle, or nullptr for none. Other sizes
// and noise seeds make other photos of the same kind.
inline void WritePhotoJPEG(const std::filesystem::path& path, const int* mark = nullptr, int w = kPhotoW,
                           int h = kPhotoH, unsigned seed = 7)
{
    std::vector<uint8_t> row(size_t(w) * 3);
    std::mt19937 rng(seed);
    jpeg_compress_struct c{};
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double s = std::sin(x * 0.003) * std::cos(y * 0.004);
            const int n = int(rng() % 24);
            row[3 * x] = uint8_t(std::clamp(int(128 + 100 * s) + n, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(int(x * 255 / w) + n, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(int(y * 255 / h) - n + 12, 0, 255));
            if (mark && std::abs(x - w / 2) < 900 && std::abs(y - h / 2) < 900)
                for (int k = 0; k < 3; ++k)
                    row[3 * x + k] = uint8_t(mark[k]);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

} // namespace bench
