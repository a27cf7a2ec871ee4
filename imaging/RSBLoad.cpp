/*
 * Converts between RSB data and bitmaps, with the file functions as thin wrappers round the
 * in-memory ones. Decoding walks the header with a single cursor, so the fields must be read in
 * file order, and it sizes the bitmap only once all the pixels are known to be present. Encoding
 * writes one fixed variant: version 1 with 5, 6 and 5 bits.
 */
#include "imaging/RSBLoad.h"

#include "platform/filestreams/ByteOrder.h"
#include "imaging/LinarBitmap.h"

namespace {

[[noreturn]] void Unsupported() { throw Exception("Unsuported format or version!"); }

// A right shift by a negative amount is the left shift by its size (bit counts below 8 in sum).
uint32_t ShiftRight(uint32_t v, int n) { return n >= 0 ? (n >= 32 ? 0 : v >> n) : v << -n; }

// Keeps the top bits of a byte: 6 gives 256 - 4 = 252, and 0 gives 0.
uint8_t Mask(int bits) { return uint8_t(256 - (1 << (8 - bits))); }

} // namespace

TBitmap DecodeRSB(const std::vector<uint8_t>& data)
{
    size_t pos = 0;
    auto need = [&](uint64_t n) {
        // pos moves only after this check has passed, so it cannot exceed the size and the
        // subtraction cannot wrap.
        if (n > data.size() - pos)
            throw EReadError("RSB: the file ends before its pixel data");
    };
    auto next32 = [&] {
        need(4);
        uint32_t v = GetLE32(data.data() + pos);
        pos += 4;
        return v;
    };
    const uint32_t version = next32();
    if (version > 1)
        Unsupported();
    const uint32_t width = next32(), height = next32();
    if (width == 0 || height == 0 || !PictureSizeOk(width, height, 3))
        throw Exception("RSB: invalid image size");
    const uint64_t pixels = uint64_t(width) * height;
    // The short circuit matters: only version 0 has this field, and version 1 must not consume it.
    // A non-zero value means width x height + 1024 bytes to skip.
    if (version == 0 && next32() != 0) {
        need(pixels + 1024);
        pos += size_t(pixels + 1024);
    }
    int bits[4];
    for (int& b : bits) {
        uint32_t v = next32();
        if (v > 8)
            Unsupported();
        b = int(v);
    }
    // The pixels must all be there before the picture is sized.
    need(pixels * 2);

    const int R = bits[0], G = bits[1], B = bits[2];
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(int(width), int(height));
    const uint8_t* in = data.data() + pos;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = bmp.ScanLine(int(y));
        for (uint32_t x = 0; x < width; ++x, in += 2, out += 3) {
            const uint32_t v = uint32_t(in[0] | in[1] << 8);
            // Each channel is moved to the top of its byte. With 5, 6, 5 and v = 0xCB26, blue is v
            // << 3 = 48 in the low byte, green is v >> 3 masked with 252 = 100, and red is v >> 8
            // masked with 248 = 200. Blue needs no mask because the left shift fills with zeros.
            out[0] = uint8_t(ShiftRight(v, B - 8));
            out[1] = uint8_t(ShiftRight(v, G + B - 8)) & Mask(G);
            out[2] = uint8_t(ShiftRight(v, R + G + B - 8)) & Mask(R);
        }
    }
    return bmp;
}

void LoadRSBFile(const std::filesystem::path& fileName, TPicture& picture)
{
    TBitmap bmp = DecodeRSB(ReadFileBytes(fileName));
    picture.SetGraphic(std::make_unique<TBitmap>(std::move(bmp)));
}

std::vector<uint8_t> EncodeRSB(const TPicture& picture)
{
    TBitmap bmp = CopyAsBitmap(picture);
    bmp.SetPixelFormat(pf32bit);
    std::vector<uint8_t> out;
    AppendLE32(out, 1);
    AppendLE32(out, uint32_t(bmp.Width()));
    AppendLE32(out, uint32_t(bmp.Height()));
    for (uint32_t b : {5, 6, 5, 0})
        AppendLE32(out, b);
    out.reserve(out.size() + size_t(bmp.Width()) * size_t(bmp.Height()) * 2);
    for (int y = 0; y < bmp.Height(); ++y) {
        const uint8_t* p = bmp.ScanLine(y);
        for (int x = 0; x < bmp.Width(); ++x, p += 4) {
            // Red 200, green 100, blue 50 become 25, 25 and 6, packed as 0xCB26 and stored as 26
            // CB.
            const uint16_t v = uint16_t((p[2] >> 3) << 11 | (p[1] >> 2) << 5 | (p[0] >> 3));
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        }
    }
    return out;
}

void SaveRSBFile(const std::filesystem::path& fileName, TPicture& picture)
{
    // Encoding comes first, so a failure there leaves an existing file untouched.
    std::vector<uint8_t> bytes = EncodeRSB(picture);
    TFileStream out(fileName, fmCreate);
    out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}
