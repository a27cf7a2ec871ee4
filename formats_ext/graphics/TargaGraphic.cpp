#include "formats_ext/graphics/TargaGraphic.h"

#include "formats_ext/graphics/GraphicCompression.h"
#include "platform/filestreams/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kHeaderSize = 18;
const char* const kFormatName = "TGA";

struct Header {
    uint8_t idLength, mapType, imageType;
    uint16_t mapFirst, mapLength;
    uint8_t mapEntrySize;
    uint16_t width, height;
    uint8_t depth, descriptor;
};

Header parse(const uint8_t* b)
{
    return Header{b[0], b[1], b[2], GetLE16(b + 3), GetLE16(b + 5), b[7], GetLE16(b + 12), GetLE16(b + 14), b[16], b[17]};
}

bool knownType(uint8_t type) { return type <= 3 || (type >= 9 && type <= 11); }
bool greyType(uint8_t type) { return type == 3 || type == 11; }
// Grey images of 16 bits hold a grey and an alpha byte per pixel, not a 5-5-5 word.
bool greyWithAlpha(const Header& h) { return greyType(h.imageType) && h.depth == 16; }

// The TGA 2.0 footer: the extension area's offset, the developer area's, and the signature.
constexpr int kFooterSize = 26;
const char kFooterSignature[18] = "TRUEVISION-XFILE.";
// The attributes type of the extension area: 3 useful alpha, 4 premultiplied alpha; 0 (no alpha),
// 1 and 2 (undefined) and files without the area say nothing about the alpha bytes.
constexpr int kExtensionAreaSize = 495, kAttributesTypeAt = 494;

// Whether the file's extension area says its alpha bytes are alpha. The stream's position stays.
bool alphaDeclared(TStream& stream, int64_t base)
{
    const int64_t position = stream.Position(), size = stream.Size();
    bool declared = false;
    uint8_t footer[kFooterSize];
    if (size - base >= kHeaderSize + kFooterSize) {
        stream.SetPosition(size - kFooterSize);
        if (stream.Read(footer, kFooterSize) == kFooterSize &&
            std::memcmp(footer + 8, kFooterSignature, sizeof kFooterSignature) == 0) {
            const int64_t area = base + int64_t(GetLE32(footer));
            if (GetLE32(footer) != 0 && area + kExtensionAreaSize <= size - kFooterSize) {
                uint8_t type = 0;
                stream.SetPosition(area + kAttributesTypeAt);
                declared = stream.Read(&type, 1) == 1 && (type == 3 || type == 4);
            }
        }
    }
    stream.SetPosition(position);
    return declared;
}

// Pixels of a right-to-left row back into the bitmap's left-to-right order.
void reverseRow(uint8_t* row, int64_t width, int pixelSize)
{
    for (int64_t l = 0, r = width - 1; l < r; ++l, --r)
        std::swap_ranges(row + l * pixelSize, row + (l + 1) * pixelSize, row + r * pixelSize);
}
bool knownDepth(uint8_t depth) { return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32; }
// Bytes of one stored pixel: 15- and 16-bit pixels are 5-5-5 words.
int pixelBytes(uint8_t depth) { return depth == 15 ? 2 : depth / 8; }

}  // namespace

bool TTargaGraphic::CanLoadStream(TStream& stream)
{
    uint8_t b[kHeaderSize];
    if (!PeekBytes(stream, b, kHeaderSize, kHeaderSize))
        return false;
    const Header h = parse(b);
    const uint8_t e = h.mapEntrySize;
    return knownType(h.imageType) && h.mapType <= 1 && (e == 15 || e == 16 || e == 24 || e == 32) &&
           knownDepth(h.depth);
}

bool TTargaGraphic::ReadImageHeader(TStream& stream, uint32_t index)
{
    TExtendedGraphic::ReadImageHeader(stream, index);
    uint8_t b[kHeaderSize];
    stream.ReadBuffer(b, kHeaderSize);
    const Header h = parse(b);
    TImageProperties& p = ImageProperties;
    p.Width = h.width;
    p.Height = h.height;
    switch (h.depth) {
    case 8:
        p.ColorScheme = (h.imageType == 3 || h.imageType == 11) ? csG : csIndexed;
        p.BitsPerSample = 8;
        p.SamplesPerPixel = 1;
        break;
    case 15:
    case 16:
        if (greyWithAlpha(h)) {
            p.ColorScheme = csGA;
            p.BitsPerSample = 8;
            p.SamplesPerPixel = 2;
            p.HasAlpha = true;
            break;
        }
        p.ColorScheme = csRGB;
        p.BitsPerSample = 5;
        p.SamplesPerPixel = 3;
        break;
    case 24:
        p.ColorScheme = csRGB;
        p.BitsPerSample = 8;
        p.SamplesPerPixel = 3;
        break;
    case 32:
        p.ColorScheme = csRGBA;
        p.BitsPerSample = 8;
        p.SamplesPerPixel = 4;
        p.HasAlpha = true;
        break;
    default:
        break;
    }
    p.BitsPerPixel = uint8_t(p.SamplesPerPixel * p.BitsPerSample);
    p.Compression = h.imageType >= 9 && h.imageType <= 11 ? ctRLE : ctNone;
    return true;
}

void TTargaGraphic::LoadFromStream(TStream& stream)
{
    TLoadGuard guard(*this);
    basePosition_ = stream.Position();
    ReadImageHeader(stream, 0);
    stream.SetPosition(basePosition_);
    progressRect_ = Rect(0, 0, ImageProperties.Width, 1);
    Progress(psStarting, 0, false, "Preparing...");

    uint8_t b[kHeaderSize];
    stream.ReadBuffer(b, kHeaderSize);
    const Header h = parse(b);
    // Depths and types without a defined layout would leave the rows' size to guesswork.
    if (!knownType(h.imageType) || !knownDepth(h.depth))
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});
    const bool topFirst = h.descriptor & 0x20;
    const bool rightToLeft = h.descriptor & 0x10;
    const bool greyAlpha = greyWithAlpha(h);
    stream.Seek(h.idLength, soCurrent);

    const TImageProperties& p = ImageProperties;
    TColorManager& cm = colorManager_;
    cm.SetSourceSampleCount(p.SamplesPerPixel);
    cm.SetTargetSampleCount(greyAlpha ? 4 : p.SamplesPerPixel);
    cm.SetSourceSampleBits(p.BitsPerSample);
    cm.SetTargetSampleBits(p.BitsPerSample);
    cm.SetSourceColorScheme(p.ColorScheme);
    cm.SetTargetColorScheme(greyAlpha ? csBGRA : csBGR);
    cm.SourceOptions = 0;
    cm.TargetOptions = 0;
    // The rows are stored in the bitmap's own order and are not converted, except grey with
    // alpha, which becomes 32-bit.
    const TPixelFormat format = greyAlpha       ? pf32bit
                                : h.depth == 8  ? pf8bit
                                : h.depth <= 16 ? pf15bit
                                : h.depth == 24 ? pf24bit
                                                : pf32bit;

    std::vector<TRGBQuad> palette;
    const bool grey = greyType(h.imageType) && !greyAlpha;
    if (h.mapType == 1 || grey) {
        const int entryBytes = h.mapEntrySize == 15 ? 2 : (h.mapEntrySize + 7) / 8;
        std::vector<uint8_t> map;
        if (h.mapType == 1) {
            // Consumed even when the image does not use it, so the pixels are read from their place.
            map.resize(size_t(h.mapLength) * size_t(entryBytes));
            stream.ReadBuffer(map.data(), int64_t(map.size()));
        }
        if (grey) {
            palette = cm.MakeGreyPalette(false);
        } else if (h.mapEntrySize == 24 || h.mapEntrySize == 32) {
            palette = cm.MakeColorMapPalette({map.data()}, map.size(), h.mapEntrySize == 24 ? 0 : 1, h.mapLength, true);
        } else if (h.mapEntrySize == 15 || h.mapEntrySize == 16) {
            for (size_t i = 0; i < std::min<size_t>(h.mapLength, 256); ++i) {
                const uint16_t w = GetLE16(&map[2 * i]);
                palette.push_back(TRGBQuad{uint8_t((w << 3) & 255), uint8_t((w & 0x3E0) >> 2), uint8_t((w & 0x7C00) >> 7), 0});
            }
        }
    }

    const int64_t width = h.width, height = h.height;
    const int64_t rowBytes = width * pixelBytes(h.depth);
    const int bitmapPixel = BitsOfPixelFormat(format) / 8;
    const uint64_t largerRow = uint64_t(std::max<int64_t>(rowBytes, width * bitmapPixel));
    if (h.imageType != 0 && largerRow * uint64_t(height) > kMaxPictureBytes)
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});
    // The file must hold the rows it declares (run-length packets take at least a header and a
    // pixel per 128 pixels) before the picture is allocated.
    const int64_t left = stream.Size() - stream.Position();
    const bool runLength = h.imageType >= 9;
    const int64_t pixels = width * height;
    const int64_t least = h.imageType == 0 ? 0
                          : runLength      ? (pixels + 127) / 128 * (1 + pixelBytes(h.depth))
                                           : rowBytes * height;
    if (left < least)
        throw EReadError("Stream read error");

    SetPixelFormat(format);
    // A file without image data gets no picture: its declared size alone would let 18 bytes
    // claim a gigabyte.
    if (h.imageType != 0)
        SetSize(int(width), int(height));
    if (format == pf8bit && !palette.empty()) {
        // Indices beyond a short colour map show black.
        palette.resize(256);
        Palette() = std::move(palette);
    }
    Progress(psEnding, 0, false);
    Progress(psStarting, 0, false, "Transfering...");

    if (h.imageType != 0 && height > 0 && width > 0) {
        // Grey with alpha is read into a row of its own and converted into the scan line.
        std::vector<uint8_t> stored(greyAlpha ? size_t(rowBytes) : 0);
        auto lineOf = [&](int64_t i) { return ScanLine(int(topFirst ? i : height - 1 - i)); };
        auto rowFor = [&](int64_t i) { return greyAlpha ? stored.data() : lineOf(i); };
        auto finishRow = [&](int64_t i) {
            uint8_t* line = lineOf(i);
            if (greyAlpha)
                cm.ConvertLine(stored.data(), line, uint32_t(width));
            if (rightToLeft)
                reverseRow(line, width, bitmapPixel);
            RowProgress(int(i), int(height));
        };
        if (!runLength) {
            for (int64_t i = 0; i < height; ++i) {
                stream.ReadBuffer(rowFor(i), rowBytes);
                finishRow(i);
            }
        } else {
            // Packed rows are at most twice their unpacked size; more is never read.
            const int64_t limit = std::min(left, 2 * rowBytes * height);
            std::vector<uint8_t> packed(static_cast<size_t>(limit));
            const int64_t got = stream.Read(packed.data(), limit);
            TTargaRLEDecoder decoder(h.depth);
            const uint8_t* source = packed.data();
            const uint8_t* const end = packed.data() + got;
            for (int64_t i = 0; i < height; ++i) {
                uint8_t* target = rowFor(i);
                if (greyAlpha)
                    std::fill(stored.begin(), stored.end(), uint8_t(0));
                decoder.Decode(source, target, end - source, width);
                finishRow(i);
            }
            // The stream continues after the packets that were used.
            stream.SetPosition(stream.Position() - (end - source));
        }
        if (format == pf32bit)
            keepOrDropAlpha(stream);
    }
    Progress(psEnding, 100, false);
    guard.Commit();
}

// Many writers leave the alpha bytes of 32-bit pixels 0 without meaning transparency: such a
// picture would show nothing. Alpha bytes that are all 0 count only where the extension area
// says they are alpha; otherwise the picture is opaque.
void TTargaGraphic::keepOrDropAlpha(TStream& stream)
{
    const int64_t width = Width();
    for (int y = 0; y < Height(); ++y) {
        const uint8_t* row = ScanLine(y);
        for (int64_t x = 0; x < width; ++x)
            if (row[4 * x + 3] != 0)
                return;
    }
    if (alphaDeclared(stream, basePosition_))
        return;
    for (int y = 0; y < Height(); ++y) {
        uint8_t* row = ScanLine(y);
        for (int64_t x = 0; x < width; ++x)
            row[4 * x + 3] = 255;
    }
}

void TTargaGraphic::WriteTarga(TStream& stream, bool runLength)
{
    progressRect_ = Rect(0, 0, Width(), 1);
    Progress(psStarting, 0, false, "Preparing...");
    if (Empty())
        return;
    if (Width() > 0xFFFF || Height() > 0xFFFF)
        throw EInvalidGraphic("Truevision images are at most 65535 x 65535 pixels.");
    // The header's two sizes hold 16 bits; 1- and 4-bit pictures go as 8 bits, and 5-6-5 words as
    // the 5-5-5 words the format stores.
    const TBitmap* image = this;
    TBitmap converted;
    const TPixelFormat pf = PixelFormat();
    if (pf == pf1bit || pf == pf4bit || pf == pf16bit) {
        converted = static_cast<const TBitmap&>(*this);
        converted.SetPixelFormat(pf == pf16bit ? pf15bit : pf8bit);
        image = &converted;
    }
    int bytesPerPixel;
    switch (image->PixelFormat()) {
    case pf8bit: bytesPerPixel = 1; break;
    case pf15bit:
    case pf16bit: bytesPerPixel = 2; break;
    case pf32bit: bytesPerPixel = 4; break;
    default: bytesPerPixel = 3; break;
    }

    uint8_t header[kHeaderSize] = {};
    header[1] = bytesPerPixel == 1 ? 1 : 0;
    header[2] = uint8_t(bytesPerPixel == 1 ? (runLength ? 9 : 1) : (runLength ? 10 : 2));
    PutLE16(header + 5, 256);  // colour map length
    header[7] = 24;
    PutLE16(header + 12, uint32_t(Width()));
    PutLE16(header + 14, uint32_t(Height()));
    header[16] = uint8_t(bytesPerPixel * 8);
    header[17] = 32;
    stream.WriteBuffer(header, kHeaderSize);
    if (bytesPerPixel == 1) {
        uint8_t map[256 * 3] = {};
        const auto& pal = image->Palette();
        for (size_t i = 0; i < std::min<size_t>(pal.size(), 256); ++i) {
            map[3 * i] = pal[i].rgbBlue;
            map[3 * i + 1] = pal[i].rgbGreen;
            map[3 * i + 2] = pal[i].rgbRed;
        }
        stream.WriteBuffer(map, sizeof map);
    }
    Progress(psEnding, 0, false);
    Progress(psStarting, 0, false, "Transfering...");

    const int64_t rowBytes = int64_t(image->Width()) * bytesPerPixel;
    TTargaRLEDecoder encoder(bytesPerPixel * 8);
    std::vector<uint8_t> buffer(static_cast<size_t>(2 * rowBytes));
    for (int y = 0; y < image->Height(); ++y) {
        const uint8_t* row = image->ScanLine(y);
        if (runLength) {
            int64_t stored = 0;
            encoder.Encode(row, buffer.data(), image->Width(), stored);
            stream.WriteBuffer(buffer.data(), stored);
        } else {
            stream.WriteBuffer(row, rowBytes);
        }
        RowProgress(y, image->Height());
    }
    Progress(psEnding, 100, false);
}
