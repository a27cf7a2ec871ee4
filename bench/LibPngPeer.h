// libpng over memory buffers: the PNG benchmarks' reference reader and the writer of their files.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace libpngpeer {

using Bytes = std::vector<uint8_t>;

// Write callbacks that append to the Bytes given as the io pointer.
inline void Append(png_structp p, png_bytep data, png_size_t n)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
    out->insert(out->end(), data, data + n);
}
inline void Flush(png_structp) {}

struct Reader {
    const Bytes* data;
    size_t pos;
};
inline void ReadFn(png_structp p, png_bytep out, png_size_t n)
{
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    if (r->pos + n > r->data->size())
        png_error(p, "read past end");
    std::memcpy(out, r->data->data() + r->pos, n);
    r->pos += n;
}

// What a program using libpng does: every row into its own buffer, blue first (alpha kept). The
// set-up function installs the input.
template <class Setup>
inline void LoadRows(Setup setup, Bytes& pixels)
{
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return;
    }
    setup(p);
    png_read_info(p, info);
    png_set_bgr(p);
    png_read_update_info(p, info);
    const size_t rowBytes = png_get_rowbytes(p, info);
    const uint32_t height = png_get_image_height(p, info);
    pixels.resize(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y)
        png_read_row(p, pixels.data() + y * rowBytes, nullptr);
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
}

inline void LoadBGR(const Bytes& file, Bytes& pixels)
{
    Reader r{&file, 0};
    LoadRows([&](png_structp p) { png_set_read_fn(p, &r, ReadFn); }, pixels);
}

// From a file through stdio, as libpng's own file input reads.
inline void LoadBGRFile(const char* path, Bytes& pixels)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return;
    LoadRows([&](png_structp p) { png_init_io(p, f); }, pixels);
    std::fclose(f);
}

}  // namespace libpngpeer
