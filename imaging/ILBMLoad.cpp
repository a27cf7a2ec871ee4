#include "imaging/ILBMLoad.h"

#include "platform/filestreams/ByteOrder.h"
#include "imaging/LinarBitmap.h"

#include <algorithm>
#include <cstring>

namespace {

[[noreturn]] void NotIFF() { throw Exception("Error: No Electronic Arts IFF file!"); }
[[noreturn]] void Panic() { throw Exception("IFF Panic!"); }

// Reads from the file's bytes; running past their end is the reader's "IFF Panic!".
class TReader {
public:
    explicit TReader(const std::vector<uint8_t>& data) : data_(data) {}
    size_t Position() const { return pos_; }
    size_t Left() const { return data_.size() - pos_; }
    uint8_t Byte()
    {
        if (pos_ >= data_.size())
            Panic();
        return data_[pos_++];
    }
    uint32_t DWord()
    {
        if (Left() < 4)
            Panic();
        uint32_t v = GetBE32(data_.data() + pos_);
        pos_ += 4;
        return v;
    }
    void Skip(uint64_t n)
    {
        if (n > Left())
            Panic();
        pos_ += size_t(n);
    }
    void Bytes(uint8_t* out, size_t n)
    {
        if (n > Left())
            Panic();
        std::memcpy(out, data_.data() + pos_, n);
        pos_ += n;
    }

private:
    const std::vector<uint8_t>& data_;
    size_t pos_ = 0;
};

// ByteRun1, with its state kept across plane-rows so that a run may continue into the next one.
class TByteRun1 {
public:
    explicit TByteRun1(TReader& in) : in_(in) {}
    void Read(uint8_t* out, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            while (left_ == 0) {
                const uint8_t c = in_.Byte();
                if (c < 128) {
                    left_ = c + 1;
                    repeat_ = false;
                } else if (c > 128) {
                    left_ = 257 - c;
                    repeat_ = true;
                    value_ = in_.Byte();
                }
            }
            out[i] = repeat_ ? value_ : in_.Byte();
            --left_;
        }
    }

private:
    TReader& in_;
    int left_ = 0;
    bool repeat_ = false;
    uint8_t value_ = 0;
};

// IFF chunks are padded to an even size.
uint64_t Padded(uint32_t size) { return uint64_t(size) + (size & 1); }

} // namespace

void DecodeILBM(const std::vector<uint8_t>& data, TBitmap& bitmap)
{
    if (data.size() < 40 || std::memcmp(data.data(), "FORM", 4) != 0 ||
        std::memcmp(data.data() + 8, "ILBM", 4) != 0 || std::memcmp(data.data() + 12, "BMHD", 4) != 0)
        NotIFF();
    const uint8_t* bmhd = data.data() + 20;
    const int width = bmhd[0] << 8 | bmhd[1];
    const int height = bmhd[2] << 8 | bmhd[3];
    const int planes = bmhd[8];
    const bool hasMask = bmhd[9] == 1;
    const bool compressed = bmhd[10] != 0;
    if (width == 0 || height == 0 || !PictureSizeOk(width, height, 4))
        throw Exception("ILBM: invalid image size " + IntToStr(width) + " x " + IntToStr(height));

    TReader in(data);
    in.Skip(20 + Padded(GetBE32(data.data() + 16)));

    TBitmap bmp;
    // Other plane counts are not decoded; a blank picture would pass a failure off as a picture.
    if (planes != 8 && planes != 24)
        throw Exception("ILBM: unsupported number of planes (" + IntToStr(planes) + ")");

    // Entries the colour map does not supply stay black; with no colour map at all, grey.
    std::vector<TRGBQuad> palette(256);
    bool haveMap = false;
    uint32_t bodySize = 0;
    for (;;) {
        const uint32_t id = in.DWord();
        const uint32_t size = in.DWord();
        if (id == GetBE32(reinterpret_cast<const uint8_t*>("BODY"))) {
            bodySize = size;
            break;
        }
        if (id == GetBE32(reinterpret_cast<const uint8_t*>("CMAP")) && planes == 8 && !haveMap) {
            const size_t start = in.Position();
            const uint32_t entries = std::min<uint32_t>(size / 3, 256);
            for (uint32_t i = 0; i < entries; ++i) {
                uint8_t rgb[3];
                in.Bytes(rgb, 3);
                palette[i] = TRGBQuad{rgb[2], rgb[1], rgb[0], 0};
            }
            haveMap = true;
            in.Skip(Padded(size) - (in.Position() - start));
            continue;
        }
        in.Skip(Padded(size));
    }
    if (!haveMap)
        for (int i = 0; i < 256; ++i)
            palette[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};

    const int storedPlanes = planes + (hasMask ? 1 : 0);
    const int64_t rowBytes =
        compressed ? 2 * ((int64_t(width) + 15) / 16) : int64_t(bodySize) / height / storedPlanes;
    // An uncompressed row too short for its pixels is broken data, not a picture to pad.
    if (!compressed && rowBytes < (int64_t(width) + 7) / 8)
        Panic();
    const int64_t needed = rowBytes * storedPlanes * height;
    // ByteRun1 packs at most 128 bytes into two: refuse a picture its file cannot hold before
    // sizing it.
    if ((compressed ? int64_t(in.Left()) * 64 : int64_t(in.Left())) < needed)
        Panic();

    bmp.SetPixelFormat(planes == 8 ? pf8bit : pf24bit);
    bmp.SetSize(width, height);
    if (planes == 8)
        bmp.Palette() = palette;

    // The plane buffer follows the real width (a compressed row of an odd width may lack none).
    const size_t planeBytes = size_t(std::max<int64_t>(rowBytes, (width + 7) / 8));
    std::vector<uint8_t> plane(planeBytes);
    std::vector<uint8_t> values(size_t(width) * (planes / 8));
    TByteRun1 decoder(in);
    for (int y = 0; y < height; ++y) {
        std::fill(values.begin(), values.end(), 0);
        for (int p = 0; p < storedPlanes; ++p) {
            std::fill(plane.begin(), plane.end(), 0);
            if (compressed)
                decoder.Read(plane.data(), size_t(rowBytes));
            else
                in.Bytes(plane.data(), size_t(rowBytes));
            if (p >= planes)
                continue;  // the mask plane
            const int channel = p / 8, bit = p % 8;
            uint8_t* dst = values.data() + size_t(channel) * width;
            for (int byte = 0; byte * 8 < width; ++byte) {
                const uint8_t bits = plane[size_t(byte)];
                if (bits == 0)
                    continue;
                for (int x = byte * 8, end = std::min(width, x + 8); x < end; ++x)
                    if (bits & (0x80 >> (x & 7)))
                        dst[x] |= uint8_t(1 << bit);
            }
        }
        uint8_t* out = bmp.ScanLine(y);
        if (planes == 8) {
            std::copy(values.begin(), values.end(), out);
        } else {
            for (int x = 0; x < width; ++x, out += 3) {
                out[2] = values[size_t(x)];
                out[1] = values[size_t(width) + x];
                out[0] = values[size_t(2) * width + x];
            }
        }
    }
    bitmap = bmp;
}

void LoadILBMFile(const std::filesystem::path& fileName, TBitmap& bitmap)
{
    DecodeILBM(ReadFileBytes(fileName), bitmap);
}
