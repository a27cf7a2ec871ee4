/*
 * Reads HIPS images into an 8-bit gray or 24-bit bitmap, and registers both the loader and a
 * picture class that uses the bitmap's own loading. LoadFromStream first walks the text header
 * line by line, then reads the pixels as binary through the same text reader, so every header line
 * and skipped block must be consumed in exact order or the pixel data starts at the wrong byte.
 * The header settles a Kind and a colour count, which together decide the size check, the byte
 * count required and the decoding branch.
 */
#include "imaging/HIPSLoader.h"
#include "platform/filestreams/ByteOrder.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

const char* const kHIPSDescription = "HIPS image";

// Header lines come one by one; a missing line reads as empty text, which the integer
// conversion then refuses.
std::string nextLine(TTextStream& text)
{
    std::string line;
    if (!text.ReadLine(line))
        line.clear();
    return line;
}

// Rounds half to even and clamps to a byte; not-a-number counts as 0.
uint8_t floatToByte(float v)
{
    if (!(v == v))
        return 0;
    if (v <= 0.0f)
        return 0;
    if (v >= 255.0f)
        return 255;
    return uint8_t(std::nearbyint(v));
}

// Assembles the 32-bit pattern first, so p needs no alignment: bytes 00 00 80 3F become
// 0x3F800000, which is 1.0. floatBE gets the same value from 3F 80 00 00.
float floatLE(const uint8_t* p)
{
    return std::bit_cast<float>(GetLE32(p));
}

float floatBE(const uint8_t* p)
{
    return std::bit_cast<float>(GetBE32(p));
}

// Skips count bytes forward without reading them (a skip beyond the end fails on the next read).
void skipBytes(TBaseStream& s, int32_t count)
{
    // Zero and negative counts are ignored, so a bad header number cannot move the stream
    // backwards.
    if (count > 0)
        s.Seek(count, soCurrent);
}

// The RGB kinds keep the three samples of a pixel together; Floats with several colours stores one
// whole plane after another.
enum class Kind { Bytes, RGBBytes, Floats, RGBFloats };

}  // namespace

std::string THIPSLoader::GetLoadFilter()
{
    return std::string(kHIPSDescription) + " (*.hips)|*.hips;*.hip";
}

void THIPSLoader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap)
{
    TTextStream text(stream);
    nextLine(text);
    nextLine(text);
    // Skips lines until one parses as a number below 500. Text that is no number yields the
    // default 500 and keeps the loop going; the cap of 201 lines bounds the search in a file that
    // has no such line.
    for (int i = 0; i < 201; ++i) {
        std::string line;
        if (!text.ReadLine(line))
            break;
        if (StrToIntDef(line, 500) < 500)
            break;
    }
    nextLine(text);  // date
    const std::string heightLine = nextLine(text);
    // Height and width are mandatory, so they use the strict conversion, while later fields fall
    // back to defaults.
    const int32_t height = StrToInt(heightLine);
    const int32_t width = StrToInt(nextLine(text));
    const std::string kindLine = nextLine(text);

    Kind kind = Kind::Bytes;
    int32_t colors = 1;
    // The line after the width chooses the header layout, compared as text. If height is "512" and
    // this line is "512" too, the longer header with a format code follows; otherwise it must be
    // 8, and four more lines end the header.
    if (kindLine != heightLine) {
        if (StrToIntDef(kindLine, 0) != 8)
            throw ELinearBitmap("Unsupported bitmap format");
        for (int i = 0; i < 4; ++i)
            nextLine(text);
    } else {
        std::string format;
        // Only the last of these four lines is kept; it holds the format code.
        for (int i = 0; i < 4; ++i)
            format = nextLine(text);
        if (format == "0")
            kind = Kind::Bytes;
        else if (format == "3")
            kind = Kind::Floats;
        else if (format == "35")
            kind = Kind::RGBBytes;
        else if (format == "37")
            kind = Kind::RGBFloats;
        else
            throw ELinearBitmap("Unsupported bitmap format");
        // Unreadable or out-of-range counts become 1. The count matters only for Floats, where 1
        // means gray and more means planes.
        colors = StrToIntDef(nextLine(text), 1);
        if (colors < 1 || colors > 500)
            colors = 1;
        skipBytes(text, StrToIntDef(nextLine(text), 0));  // history
        skipBytes(text, StrToIntDef(nextLine(text), 0));  // description
        const int32_t params = StrToIntDef(nextLine(text), 0);
        for (int32_t i = 0; i < params; ++i) {
            std::string line;
            if (!text.ReadLine(line))
                break;  // a lying count must not spin on the end of the file
        }
        nextLine(text);  // parameter data size: nothing is skipped for it
    }

    // Gray marks the kinds that produce an 8-bit bitmap with a palette; the others need three
    // bytes per output pixel.
    const bool gray = kind == Kind::Bytes || (kind == Kind::Floats && colors == 1);
    if (width < 1 || height < 1 || !PictureSizeOk(width, height, gray ? 1 : 3))
        throw ELinearBitmap("Invalid bitmap size");

    text.NoDataExcept = true;
    const size_t w = size_t(width);
    // A header may promise far more pixels than the file holds: fail before allocating for them.
    int64_t bytesPerPixel = 1;
    switch (kind) {
    case Kind::Bytes: bytesPerPixel = 1; break;
    case Kind::RGBBytes: bytesPerPixel = 3; break;
    case Kind::RGBFloats: bytesPerPixel = 12; break;
    case Kind::Floats: bytesPerPixel = colors == 1 ? 4 : (colors > 2 ? 12 : 8); break;
    }
    // Widening width first keeps the product in 64 bits. A 512 by 512 RGBFloats image needs 512 *
    // 512 * 12 = 3145728 bytes. For Floats with five colours only the first three planes count,
    // since no more are read.
    RequireBytes(text, int64_t(width) * height * bytesPerPixel);
    switch (kind) {
    case Kind::Bytes:
        bitmap.New(width, height, pf8bitCode);
        // 768 bytes are 256 entries of three bytes; with the gray palette the file's bytes serve
        // directly as indices.
        std::memcpy(bitmap.Palette, GrayPalette, 768);
        for (int32_t y = 0; y < height; ++y)
            text.Read(bitmap.ScanLine(y), int64_t(w));
        break;
    case Kind::RGBBytes: {
        bitmap.New(width, height, pf24bitCode);
        std::vector<uint8_t> row(w * 3);
        for (int32_t y = 0; y < height; ++y) {
            text.Read(row.data(), int64_t(row.size()));
            uint8_t* d = bitmap.ScanLine(y);
            for (size_t x = 0; x < w; ++x, d += 3) {
                // The file has red first, the bitmap has blue first, so the outer two bytes change
                // places.
                d[0] = row[3 * x + 2];
                d[1] = row[3 * x + 1];
                d[2] = row[3 * x];
            }
        }
        break;
    }
    case Kind::RGBFloats: {
        bitmap.New(width, height, pf24bitCode);
        std::vector<uint8_t> row(w * 12);
        for (int32_t y = 0; y < height; ++y) {
            text.Read(row.data(), int64_t(row.size()));
            uint8_t* d = bitmap.ScanLine(y);
            for (size_t i = 0; i < w * 3; ++i)
                d[i] = floatToByte(floatLE(&row[4 * i]));
        }
        break;
    }
    case Kind::Floats:
        if (colors == 1) {
            bitmap.New(width, height, pf8bitCode);
            std::memcpy(bitmap.Palette, GrayPalette, 768);
            std::vector<uint8_t> row(w * 4);
            for (int32_t y = 0; y < height; ++y) {
                text.Read(row.data(), int64_t(row.size()));
                uint8_t* d = bitmap.ScanLine(y);
                for (size_t x = 0; x < w; ++x)
                    d[x] = floatToByte(floatBE(&row[4 * x]));
            }
        } else {
            // Planes of red, green and (from three colours on) blue; with two planes blue stays 0.
            bitmap.New(width, height, pf24bitCode);
            bitmap.FillBytes(0);
            const int planes = colors > 2 ? 3 : 2;
            std::vector<uint8_t> row(w * 4);
            for (int plane = 0; plane < planes; ++plane) {
                const int offset = 2 - plane;  // red is the third byte of a pixel
                for (int32_t y = 0; y < height; ++y) {
                    text.Read(row.data(), int64_t(row.size()));
                    // Each plane fills every third byte of the row. For the pixel at x = 2, red
                    // goes to byte 8, green to byte 7 and blue to byte 6.
                    uint8_t* d = bitmap.ScanLine(y) + offset;
                    for (size_t x = 0; x < w; ++x, d += 3)
                        *d = floatToByte(floatLE(&row[4 * x]));
                }
            }
        }
        break;
    }
}

void THIPSGraphic::LoadFromStream(TStream& stream)
{
    TStreamAdapter adapter(stream);
    // The extension is fixed, so both ".hip" and ".hips" pictures take the same path.
    Image.LoadFromStream(adapter, "HIP");
}

void RegisterHIPSLoader()
{
    // The registry is handed a plain pointer, so the loader is a static object that lives until
    // the program ends.
    static THIPSLoader loader;
    RegisterLoader(&loader);
}

void RegisterHIPSGraphic()
{
    // Both extensions share one class name, which is what UnregisterHIPSGraphic passes to remove
    // the class.
    for (const char* ext : {"hip", "hips"})
        TPicture::RegisterFileFormat(ext, kHIPSDescription, "THIPSGraphic",
                                     [] { return std::make_unique<THIPSGraphic>(); });
}

void UnregisterHIPSGraphic()
{
    TPicture::UnregisterGraphicClass("THIPSGraphic");
}
