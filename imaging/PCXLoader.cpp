/*
 * Reads and writes PCX pictures and registers the format. Loading checks the 128-byte header,
 * expands the run-coded values through a buffered byte source into a private bitmap as wide as the
 * coded lines, crops that, looks for a trailing palette and only then hands the result to the
 * caller. Saving builds the file in memory, with EncodeRun coding one row or plane-row at a time,
 * and writes it in one call. The graphic class passes plain streams through an adapter, and the
 * register and unregister functions share one static loader.
 */
#include "imaging/PCXLoader.h"

#include "platform/filestreams/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kDescription = "Zsoft Paintbrush";

// Reads the stream in blocks; running out of data is the buffered reader's short-read error.
class TByteSource {
public:
    explicit TByteSource(TBaseStream& stream) : stream_(stream), buf_(65536) {}
    // Refills the block once it is used up; a read result of zero or below counts as the end. The
    // palette search calls this form directly, since missing data there is not an error.
    bool Next(uint8_t& b)
    {
        if (pos_ == len_) {
            len_ = size_t(std::max<int64_t>(0, stream_.Read(buf_.data(), int64_t(buf_.size()))));
            pos_ = 0;
            if (len_ == 0)
                return false;
        }
        b = buf_[pos_++];
        return true;
    }
    // For the coded picture, where running out of data has to stop the load.
    uint8_t Get()
    {
        uint8_t b;
        if (!Next(b))
            throw EInOutError("Read less than expected");
        return b;
    }

private:
    TBaseStream& stream_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, len_ = 0;
};

// One row (or plane-row) of values, every `step`-th byte from `src`; runs never cross its end.
void EncodeRun(std::vector<uint8_t>& out, const uint8_t* src, int count, int step)
{
    int x = 0;
    // A count byte is 192 plus the run length, hence the limit of 63. A lone value below 192
    // stands for itself, but a lone 200 is written as 193, 200, or it would be read back as a
    // count. A hundred bytes of 7 become 255, 7, 229, 7.
    while (x < count) {
        const uint8_t v = src[int64_t(x) * step];
        int run = 1;
        while (run < 63 && x + run < count && src[int64_t(x + run) * step] == v)
            ++run;
        if (run > 1 || v >= 192)
            out.push_back(uint8_t(192 + run));
        out.push_back(v);
        x += run;
    }
}

} // namespace

std::string TPCXLoader::GetLoadFilter() { return std::string(kDescription) + " (*.pcx)|*.pcx"; }
std::string TPCXLoader::GetSaveFilter() { return std::string(kDescription) + " (*.pcx)|*.pcx"; }

void TPCXLoader::LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap)
{
    uint8_t h[128];
    if (stream.Read(h, 128) != 128)
        throw EInOutError("Read less than expected");
    const int planes = h[65];
    if (h[0] != 10 || h[1] != 5 || h[2] != 1 || h[3] != 8 || (planes != 1 && planes != 3))
        throw ELinearBitmap("Unsupported file format");
    // The corners are inclusive: 0 to 639 gives 640. Reversed corners give zero or less and are
    // refused below.
    const int width = int(GetLE16(h + 8)) - int(GetLE16(h + 4)) + 1;
    const int height = int(GetLE16(h + 10)) - int(GetLE16(h + 6)) + 1;
    const int bytesPerLine = GetLE16(h + 66);
    if (width <= 0 || height <= 0 || bytesPerLine == 0)
        throw ELinearBitmap("Invalid bitmap size");
    // Rows cannot be wider than the data that codes them; widening would size a blank picture
    // from the header alone.
    if (width > bytesPerLine)
        throw ELinearBitmap("PCX: bytes per line " + IntToStr(bytesPerLine) + " below the width " + IntToStr(width));
    // A run codes at most 63 values in two bytes: a file too short to fill the picture is refused
    // before the picture is allocated.
    const int64_t total = int64_t(bytesPerLine) * planes * height;
    if (stream.BytesLeft() * 63 < total)
        throw EInOutError("Read less than expected");

    TLinearBitmap image;
    // Padding at the line ends is coded like pixels, so the bitmap takes it in as extra columns,
    // which are cut off after decoding.
    image.New(bytesPerLine, height, planes == 1 ? pf8bitCode : pf24bitCode);
    TByteSource src(stream);
    int64_t done = 0;
    int row = 0, plane = 0, x = 0;
    uint8_t* line = image.ScanLine(0);
    while (done < total) {
        uint8_t value = src.Get();
        int count = 1;
        if (value >= 192) {
            // A count byte of exactly 192 would mean a run of zero; it is taken as one.
            count = std::max(value & 63, 1);
            value = src.Get();
        }
        // Has to come before the writes: the loops below rely on count and would run past the last
        // line.
        if (done + count > total)
            throw ELinearBitmap("Error in bitmap data");
        done += count;
        if (planes == 1) {
            for (; count > 0; --count) {
                line[x] = value;
                // A run may continue in the next row. After the last pixel x is not reset, but by
                // then done equals total and nothing more is written.
                if (++x == bytesPerLine && ++row < height) {
                    x = 0;
                    line = image.ScanLine(row);
                }
            }
        } else {
            // Plane-rows red, green, blue; the model stores blue, green, red.
            for (; count > 0; --count) {
                // Plane 0 goes to byte 2 of the pixel and plane 2 to byte 0, so red of column 5
                // lands at 5 * 3 + 2 = 17.
                line[int64_t(x) * 3 + 2 - plane] = value;
                if (++x == bytesPerLine) {
                    x = 0;
                    if (++plane == 3) {
                        plane = 0;
                        if (++row < height)
                            line = image.ScanLine(row);
                    }
                }
            }
        }
    }
    if (width != bytesPerLine)
        image.ResizeCanvas(width, height, 0, 0, 0);

    if (planes == 1) {
        // Without a palette marker the picture keeps a grey palette.
        std::memcpy(image.Palette, GrayPalette, 768);
        uint8_t b;
        // Bytes before the first 12 are passed over. If fewer than 768 bytes follow it, the grey
        // palette stays.
        while (src.Next(b)) {
            if (b != 12)
                continue;
            uint8_t pal[768];
            int got = 0;
            while (got < 768 && src.Next(pal[got]))
                ++got;
            if (got == 768)
                SwapPaletteOrder(pal, image.Palette);
            break;
        }
    }
    // The caller's bitmap is first touched here, so an exception above leaves it as it was.
    bitmap.TakeOver(image);
}

void TPCXLoader::SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap)
{
    const TLinearBitmap* source = &bitmap;
    TLinearBitmap converted;
    // Other formats are converted in a copy; the caller's bitmap keeps its own.
    if (bitmap.PixelFormat != pf8bitCode && bitmap.PixelFormat != pf24bitCode) {
        converted.Assign(bitmap);
        converted.ChangePixelFormat(pf24bitCode);
        source = &converted;
    }
    const TLinearBitmap& img = *source;
    if (img.Width < 1 || img.Height < 1 || img.Width > 65535 || img.Height > 65535)
        throw ELinearBitmap("PCX: width and height must be 1 to 65535 pixels");
    const bool indexed = img.PixelFormat == pf8bitCode;

    std::vector<uint8_t> out(128, 0);
    out[0] = 10;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    // The first corner stays zero, so the last one is the size minus one, which fits 16 bits up to
    // 65535.
    PutLE16(&out[8], img.Width - 1);
    PutLE16(&out[10], img.Height - 1);
    PutLE16(&out[12], 96);
    PutLE16(&out[14], 96);
    out[65] = indexed ? 1 : 3;
    // Lines carry no padding, so such a file loads without the crop.
    PutLE16(&out[66], img.Width);

    for (int y = 0; y < img.Height; ++y) {
        const uint8_t* line = img.ScanLine(y);
        if (indexed) {
            EncodeRun(out, line, img.Width, 1);
        } else {
            // Red, green and blue rows in that order, picked from blue-first pixels by the start
            // offset.
            EncodeRun(out, line + 2, img.Width, 3);
            EncodeRun(out, line + 1, img.Width, 3);
            EncodeRun(out, line, img.Width, 3);
        }
    }
    if (indexed) {
        out.push_back(12);
        uint8_t pal[768];
        SwapPaletteOrder(img.Palette, pal);
        out.insert(out.end(), pal, pal + 768);
    }
    stream.WriteBuffer(out.data(), int64_t(out.size()));
}

void TPCXGraphic::LoadFromStream(TStream& stream)
{
    TStreamAdapter adapter(stream);
    Image.LoadFromStream(adapter, "PCX");
}

void TPCXGraphic::SaveToStream(TStream& stream)
{
    TStreamAdapter adapter(stream);
    Image.SaveToStream(adapter, "PCX");
}

TPCXLoader& PCXLoader()
{
    // Created on the first call. Registering and removing depend on getting the same address.
    static TPCXLoader loader;
    return loader;
}

void RegisterPCXUnit()
{
    RegisterLoader(&PCXLoader());
    TPicture::RegisterFileFormat("pcx", kDescription, "TPCXGraphic", [] { return std::make_unique<TPCXGraphic>(); });
}

void UnregisterPCXUnit()
{
    TPicture::UnregisterGraphicClass("TPCXGraphic");
    BitmapLoaders().Remove(&PCXLoader());
}
