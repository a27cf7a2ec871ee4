#include "imaging/WBMP.h"

#include "imaging/LinarBitmap.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads one multi-byte integer; false at the end of the data. More than 28 bits is refused.
bool GetWBMPInt(const uint8_t* data, size_t size, size_t& pos, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < 5; ++i) {
        if (pos >= size)
            return false;
        uint8_t b = data[pos++];
        if (i == 4)
            throw EInvalidGraphic("WBMP: multi-byte integer too long");
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

uint32_t NeedInt(const uint8_t* data, size_t size, size_t& pos)
{
    uint32_t v;
    if (!GetWBMPInt(data, size, pos, v))
        throw EInOutError("Read beyond end of file");
    return v;
}

// The ordered pattern of a grey level: s = red + green + blue.
bool IsWhite(int s, int x, int y)
{
    if (s >= 661)
        return true;
    if (s >= 586)
        return x % 3 != 0 || y % 3 != 1;
    if (s >= 481)
        return (x & 1) || (y & 1);
    if (s >= 376)
        return ((x + y) & 1) != 0;
    if (s >= 271)
        return x % 3 == 1 && y % 3 == 2;
    if (s >= 181)
        return x % 4 == 0 && y % 4 == 0;
    if (s >= 61)
        return x % 5 == 1 && y % 5 == 3;
    return false;
}

}  // namespace

void PutWBMPInt(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out.push_back(uint8_t(0x80 | groups[--n]));
    out.push_back(groups[0]);
}

bool ReadWBMP(TBitmap& bitmap, const uint8_t* data, size_t size)
{
    size_t pos = 0;
    uint32_t type = NeedInt(data, size, pos);
    if (type != 0)
        return false;
    NeedInt(data, size, pos);  // fixed header field
    uint32_t width = NeedInt(data, size, pos);
    uint32_t height = NeedInt(data, size, pos);
    if (width == 0 || height == 0)
        return false;
    // Weighed in the 24 bits every load ends in: a few bytes must not make the reader size a
    // 1-bit picture that can never be shown.
    if (width > 0x7FFFFFF0 || height > 0x7FFFFFFF || !PictureSizeOk(width, height, 3))
        throw EInvalidGraphic("WBMP: invalid image size " + std::to_string(width) + " x " + std::to_string(height));
    const size_t rowBytes = (size_t(width) + 7) / 8;
    // Rows the file does not reach stay black, but as for raw data the file must hold at least
    // half the picture's bytes: a few header bytes may not size a picture nothing fills.
    if (uint64_t(size - pos) * 2 < uint64_t(rowBytes) * height)
        throw EInOutError("Read beyond end of file");
    TBitmap result;
    result.SetPixelFormat(pf1bit);
    result.Palette() = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
    result.SetSize(int(width), int(height));
    result.Palette() = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
    for (uint32_t y = 0; y < height; ++y) {
        if (pos >= size)
            break;  // rows the file does not reach stay black
        if (size - pos < rowBytes) {
            bitmap = std::move(result);
            throw EInOutError("Read beyond end of file");
        }
        std::memcpy(result.ScanLine(int(y)), data + pos, rowBytes);
        pos += rowBytes;
    }
    bitmap = std::move(result);
    return true;
}

bool LoadWBMPFile(TBitmap* bitmap, const std::filesystem::path& fileName)
{
    if (!bitmap)
        return false;
    std::vector<uint8_t> data = ReadFileBytes(fileName);
    return ReadWBMP(*bitmap, data.data(), data.size());
}

std::vector<uint8_t> WriteWBMP(const TBitmap& bitmap)
{
    std::vector<uint8_t> out;
    const int w = bitmap.Width(), h = bitmap.Height();
    PutWBMPInt(out, 0);
    PutWBMPInt(out, 0);
    PutWBMPInt(out, uint32_t(w));
    PutWBMPInt(out, uint32_t(h));
    const bool direct = bitmap.PixelFormat() == pf24bit || bitmap.PixelFormat() == pf32bit;
    const int step = bitmap.PixelFormat() == pf32bit ? 4 : 3;
    const size_t rowBytes = (size_t(w) + 7) / 8;
    const size_t start = out.size();
    out.resize(start + rowBytes * size_t(h), 0);
    // Other formats are widened to 24 bits a band of rows (about 4 MiB) at a time, never as a
    // whole copy.
    const int bandRows = int(std::clamp<int64_t>((int64_t(4) << 20) / (int64_t(w) * 3 + 1), 1, std::max(h, 1)));
    TBitmap band;
    for (int y0 = 0; y0 < h; y0 += bandRows) {
        const int n = std::min(bandRows, h - y0);
        if (!direct) {
            band = TBitmap();
            band.SetPixelFormat(bitmap.PixelFormat());
            band.SetSize(w, n);
            band.Palette() = bitmap.Palette();
            for (int r = 0; r < n; ++r)
                std::memcpy(band.ScanLine(r), bitmap.ScanLine(y0 + r), size_t(bitmap.BytesPerLine()));
            band.SetPixelFormat(pf24bit);
        }
        for (int r = 0; r < n; ++r) {
            const int y = y0 + r;
            const uint8_t* src = direct ? bitmap.ScanLine(y) : band.ScanLine(r);
            uint8_t* row = out.data() + start + rowBytes * size_t(y);
            for (int x = 0; x < w; ++x, src += step)
                if (IsWhite(src[0] + src[1] + src[2], x, y))
                    row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    return out;
}

bool SaveWBMPFile(TBitmap* bitmap, const std::filesystem::path& fileName)
{
    if (!bitmap || bitmap->Empty())
        return false;
    std::vector<uint8_t> out = WriteWBMP(*bitmap);
    TFileStream file(fileName, fmCreate);
    file.WriteBuffer(out.data(), int64_t(out.size()));
    return true;
}
