// libpng in memory, for the tests that compare our PNG code with it.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// Encodes and decodes PNG data in memory with libpng. One plain record carries the header fields,
// stored samples, palette, transparency bytes and gamma into the writer and out of the reader, and
// neither direction asks libpng to convert samples. Small callbacks replace libpng's file access
// with a growing vector or a bounded cursor. A libpng error in either direction becomes a
// std::runtime_error once the libpng structures are destroyed. The chunk lister works on the raw
// bytes without libpng.
struct RawPng {
    uint32_t width = 0, height = 0;
    int colorType = 0, depth = 0, interlace = 0;
    std::vector<std::vector<uint8_t>> rows;  // samples as stored (16-bit big-endian, low depths packed)
    std::vector<png_color> palette;
    std::vector<uint8_t> trns;
    int gamma = 0;  // gAMA value (gamma x 100000); 0 writes no gAMA chunk
};

namespace libpng_detail {
inline void writeFn(png_structp p, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
    out->insert(out->end(), data, data + n);
}
inline void flushFn(png_structp) {}
// A cursor over bytes it does not own, so the buffer must outlive the read. pos stays at or below
// size.
struct Reader {
    const uint8_t* data;
    size_t size, pos;
};
inline void readFn(png_structp p, png_bytep out, png_size_t n)
{
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    // png_error does not return: it jumps to the setjmp point in LibPngRead, so the copy never
    // runs on a short buffer. With size 10 and pos 8, a request for 4 bytes gives 12 > 10 and
    // fails.
    if (r->pos + n > r->size)
        png_error(p, "read past end");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}
// Serves as both error and warning handler. It may simply return, because libpng makes the long
// jump itself after an error handler comes back.
inline void quiet(png_structp, png_const_charp) {}
}  // namespace libpng_detail

// Writes the rows with libpng, trying every filter (level 9 unless given).
inline std::vector<uint8_t> LibPngWrite(const RawPng& img, int level = 9, int filters = PNG_ALL_FILTERS)
{
    std::vector<uint8_t> out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, libpng_detail::quiet, libpng_detail::quiet);
    png_infop info = png_create_info_struct(p);
    // setjmp returns 0 when called directly and nonzero when a later libpng call fails, which
    // lands here.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        throw std::runtime_error("libpng write failed");
    }
    png_set_write_fn(p, &out, libpng_detail::writeFn, libpng_detail::flushFn);
    png_set_compression_level(p, level);
    png_set_filter(p, 0, filters);
    png_set_IHDR(p, info, img.width, img.height, img.depth, img.colorType, img.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Optional chunks have to be set before png_write_info, which writes them ahead of the image
    // data.
    if (img.gamma)
        png_set_gAMA_fixed(p, info, img.gamma);
    if (!img.palette.empty())
        png_set_PLTE(p, info, img.palette.data(), int(img.palette.size()));
    if (!img.trns.empty())
        png_set_tRNS(p, info, img.trns.data(), int(img.trns.size()), nullptr);
    png_write_info(p, info);
    // libpng wants an array of row pointers and reads height of them, so img.rows must hold that
    // many rows.
    std::vector<png_bytep> rows;
    for (auto& r : img.rows)
        rows.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(p, rows.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

// Reads with libpng without transformations (interlaced images come back whole).
inline RawPng LibPngRead(const std::vector<uint8_t>& bytes)
{
    RawPng img;
    libpng_detail::Reader r{bytes.data(), bytes.size(), 0};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, libpng_detail::quiet, libpng_detail::quiet);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        throw std::runtime_error("libpng read failed");
    }
    png_set_read_fn(p, &r, libpng_detail::readFn);
    png_read_info(p, info);
    img.width = png_get_image_width(p, info);
    img.height = png_get_image_height(p, info);
    img.colorType = png_get_color_type(p, info);
    img.depth = png_get_bit_depth(p, info);
    img.interlace = png_get_interlace_type(p, info);
    png_colorp pal;
    int n;
    // The palette pointer refers to memory libpng owns, so the entries are copied before the read
    // structure is destroyed.
    if (png_get_PLTE(p, info, &pal, &n) & PNG_INFO_PLTE)
        img.palette.assign(pal, pal + n);
    png_bytep trans;
    png_color_16p tc;
    // A palette image has one alpha byte per entry; the other types have a single transparent
    // colour of 16-bit samples. These are split high byte first, as in the chunk: grey 300 becomes
    // 1, 44.
    if (png_get_tRNS(p, info, &trans, &n, &tc) & PNG_INFO_tRNS) {
        if (img.colorType == PNG_COLOR_TYPE_PALETTE)
            img.trns.assign(trans, trans + n);
        else if (img.colorType == PNG_COLOR_TYPE_GRAY)
            img.trns = {uint8_t(tc->gray >> 8), uint8_t(tc->gray)};
        else
            img.trns = {uint8_t(tc->red >> 8), uint8_t(tc->red), uint8_t(tc->green >> 8), uint8_t(tc->green),
                        uint8_t(tc->blue >> 8), uint8_t(tc->blue)};
    }
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(p, info, &gamma))
        img.gamma = int(gamma);
    // Has to come before png_read_update_info; png_read_image then runs all the passes into the
    // same rows. The row size is asked for after the update, when it is final.
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    const size_t rowBytes = png_get_rowbytes(p, info);
    img.rows.assign(img.height, std::vector<uint8_t>(rowBytes));
    std::vector<png_bytep> rows;
    for (auto& row : img.rows)
        rows.push_back(row.data());
    png_read_image(p, rows.data());
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    return img;
}

// The chunk types of a PNG or MNG stream in order.
inline std::vector<std::string> ChunkTypes(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> types;
    size_t pos = 8;
    while (pos + 8 <= bytes.size()) {
        const uint32_t len = (uint32_t(bytes[pos]) << 24) | (uint32_t(bytes[pos + 1]) << 16) |
                             (uint32_t(bytes[pos + 2]) << 8) | bytes[pos + 3];
        types.emplace_back(reinterpret_cast<const char*>(bytes.data() + pos + 4), 4);
        // Length, type and CRC take 12 bytes around the data: a 13-byte IHDR at 8 puts the next
        // chunk at 33. The CRC is not checked, and a length reaching past the end stops the walk
        // after its type was listed.
        pos += 12 + size_t(len);
    }
    return types;
}
