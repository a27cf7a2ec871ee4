/*
 * Reads the first image of an icon file when it is 32-bit, and writes square bitmaps as icons
 * holding one such image. The load methods of TIcon32 all lead to parse, which fills Bitmap and
 * sets IsAlpha; AssignTo copies Bitmap without looking at IsAlpha, so callers check that first.
 * EncodeIcon32 builds the whole file in memory and SaveIcon32File puts it on disk. TIcon tries
 * TIcon32 and falls back to TICOLoader for other icons.
 */
#include "imaging/Icon32.h"

#include "imaging/ICOLoader.h"
#include "platform/filestreams/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <fstream>

void TIcon32::LoadFromFile(const std::filesystem::path& file)
{
    TFileStream stream(file, fmOpenRead);
    LoadFromStream(stream);
}

void TIcon32::LoadFromStream(TStream& stream)
{
    std::vector<uint8_t> bytes;
    if (!ReadStreamRest(stream, bytes, kMaxPictureBytes))
        throw EInvalidGraphic("Icon file too large");
    LoadFromBytes(std::move(bytes));
}

void TIcon32::LoadFromBytes(std::vector<uint8_t> bytes)
{
    bytes_ = std::move(bytes);
    parse();
}

// On rejection bytes_ is emptied, so IsEmpty turns true, but imageCount_ stays and Bitmap keeps
// its former pixels. An icon whose first image has 8 bits thus still reports how many images it
// lists.
void TIcon32::parse()
{
    IsAlpha = false;
    const std::vector<uint8_t>& b = bytes_;
    // A count of 5 in a file of 38 bytes gives (38 - 6) / 16 = 2.
    imageCount_ = b.size() >= 6 && GetLE16(&b[0]) == 0 && (GetLE16(&b[2]) == 1 || GetLE16(&b[2]) == 2)
                      ? int(std::min<size_t>(GetLE16(&b[4]), (b.size() - 6) / 16))
                      : 0;
    // The first directory entry ends at byte 22; its bit count is the word at 12.
    if (b.size() < 22 || b[12] != 32 || b[13] != 0) {
        bytes_.clear();
        return;
    }
    // A size byte of 0 stands for 256. The height is taken from the directory because the one in
    // the image header also counts the mask rows.
    const int32_t width = b[6] ? b[6] : 256;
    const int32_t height = b[7] ? b[7] : 256;
    const uint32_t entryBytes = GetLE32(&b[14]);
    // The entry's own offset, not the one-image layout's byte 22: a several-image file has its
    // first image further on.
    const uint64_t offset = GetLE32(&b[18]);
    // A 32-bit entry may hold PNG data (no BITMAPINFOHEADER); that is no image for this reader.
    if (offset + 40 > b.size() || GetLE32(&b[offset]) != 40 || b[offset + 14] != 32) {
        bytes_.clear();
        return;
    }
    IsAlpha = true;
    Bitmap.SetSize(width, height);
    Bitmap.Clear(0);
    const int32_t infoWidth = int32_t(GetLE32(&b[offset + 4]));
    const uint32_t imageSize = GetLE32(&b[offset + 20]);
    // With a size field under 100 the entry's length decides: a 16 x 16 entry of 40 + 1024 + 64 =
    // 1128 bytes gives 1024, or 256 pixels. For larger icons this may reach into the mask, where
    // the row check in the loop stops.
    uint64_t limit = imageSize >= 100 ? imageSize : (entryBytes >= 104 ? entryBytes - 104 : 0);
    const uint64_t start = offset + 40;
    // A truncated image leaves its missing pixels at the zero set above. The earlier check of
    // offset + 40 keeps the subtraction from wrapping.
    limit = std::min<uint64_t>(limit / 4, (b.size() - start) / 4);
    // Rows of the header's width, bottom-up; columns beyond the bitmap are read and dropped.
    const int64_t stride = infoWidth > 0 ? infoWidth : width;
    for (uint64_t i = 0; i < limit; ++i) {
        const int64_t row = int64_t(i / uint64_t(stride)), col = int64_t(i % uint64_t(stride));
        if (row >= height)
            break;
        if (col >= width)
            continue;
        const uint8_t* p = &b[start + 4 * i];
        Bitmap.ScanLine(int(height - 1 - row))[col] = GetLE32(p);
    }
}

void TIcon32::AssignTo(TBitmap& target) const
{
    TBitmap bmp;
    bmp.SetPixelFormat(pf32bit);
    bmp.SetSize(Bitmap.Width(), Bitmap.Height());
    for (int y = 0; y < Bitmap.Height(); ++y)
        std::memcpy(bmp.ScanLine(y), Bitmap.ScanLine(y), size_t(Bitmap.Width()) * 4);
    target = bmp;
}

std::vector<uint8_t> EncodeIcon32(const TBitmap& bitmap)
{
    const int w = bitmap.Width();
    if (w != bitmap.Height() || std::find(std::begin(kIcon32Sizes), std::end(kIcon32Sizes), w) == std::end(kIcon32Sizes))
        return {};
    // Mask rows take one bit per pixel, rounded up to 4 bytes: 48 pixels give 8 bytes a row, 384
    // in all.
    const uint32_t maskSize = uint32_t((w + 31) / 32 * 4 * w);
    const uint32_t pixelBytes = uint32_t(w * w * 4);
    const uint32_t imageBytes = 40 + pixelBytes + maskSize;
    // The zero fill also supplies the mask, which no later step writes: no pixel is masked out.
    std::vector<uint8_t> out(22 + size_t(imageBytes), 0);
    PutLE16(&out[2], 1);
    PutLE16(&out[4], 1);
    uint8_t* e = &out[6];
    e[0] = uint8_t(w);
    e[1] = uint8_t(w);
    PutLE16(e + 4, 1);
    PutLE16(e + 6, 32);
    PutLE32(e + 8, imageBytes);
    PutLE32(e + 12, 22);
    uint8_t* info = &out[22];
    PutLE32(info, 40);
    PutLE32(info + 4, uint32_t(w));
    // Twice the height, since the header counts colour and mask rows together.
    PutLE32(info + 8, uint32_t(w * 2));
    PutLE16(info + 12, 1);
    PutLE16(info + 14, 32);
    PutLE32(info + 20, pixelBytes);
    // A picture without alpha is written opaque: a zero fourth byte would hide every pixel.
    TBitmap converted;
    const TBitmap* src = &bitmap;
    // The loop below copies 24-bit and 32-bit rows; other formats go through a converted copy, so
    // the caller's bitmap stays as it is.
    if (bitmap.PixelFormat() != pf32bit && bitmap.PixelFormat() != pf24bit) {
        converted = bitmap;
        converted.SetPixelFormat(pf24bit);
        src = &converted;
    }
    uint8_t* d = &out[62];
    for (int y = w - 1; y >= 0; --y) {
        const uint8_t* s = src->ScanLine(y);
        if (src->PixelFormat() == pf32bit) {
            std::memcpy(d, s, size_t(w) * 4);
            d += size_t(w) * 4;
        } else {
            for (int x = 0; x < w; ++x, s += 3, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
            }
        }
    }
    return out;
}

bool SaveIcon32File(const std::filesystem::path& file, const TBitmap& bitmap)
{
    const std::vector<uint8_t> bytes = EncodeIcon32(bitmap);
    // Tested before the file is created, so an unsupported size leaves an existing file untouched.
    if (bytes.empty())
        return false;
    TFileStream out(file, fmCreate);
    out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    out.Flush();
    return true;
}

void TIcon::LoadFromStream(TStream& stream)
{
    std::vector<uint8_t> bytes;
    if (!ReadStreamRest(stream, bytes, kMaxPictureBytes))
        throw EInvalidGraphic("Icon file too large");
    // The picture is built apart and moved in last: an exception while decoding leaves the current
    // one in place.
    TBitmap image;
    TIcon32 alpha;
    alpha.LoadFromBytes(bytes);
    if (alpha.IsAlpha) {
        alpha.AssignTo(image);
    } else {
        TReadOnlyMemoryStream memory(bytes.data(), int64_t(bytes.size()));
        TLinearBitmap linear;
        TICOLoader().LoadFromStream(memory, "ICO", linear);
        linear.AssignTo(image);
    }
    static_cast<TBitmap&>(*this) = std::move(image);
}
