#include "formats_ext/graphics/PSDGraphic.h"

#include "formats_ext/graphics/GraphicCompression.h"
#include "platform/filestreams/ByteOrder.h"

#include <cstring>

namespace {

constexpr int kHeaderSize = 26;
const char* const kFormatName = "PSD or PDD";
// Two PackBits bytes give at most 128 bytes: packed data shorter than that cannot hold its rows.
constexpr int64_t kPackBitsMaxRatio = 64;

enum PSDMode : uint16_t {
    pmBitmap = 0, pmGrey = 1, pmIndexed = 2, pmRGB = 3, pmCMYK = 4, pmMultichannel = 7, pmDuotone = 8, pmLab = 9,
};

struct Header {
    uint16_t version, channels;
    uint32_t height, width;
    uint16_t depth, mode;
};

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

Header parse(const uint8_t* b)
{
    return Header{be16(b + 4), be16(b + 12), GetBE32(b + 14), GetBE32(b + 18), be16(b + 22), be16(b + 24)};
}

uint32_t readBE32(TStream& stream)
{
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    return GetBE32(b);
}

// Skips a section; one that reaches past the end of the stream is a file cut short.
void skip(TStream& stream, int64_t count)
{
    if (count > stream.Size() - stream.Position())
        throw EReadError("Stream read error");
    stream.Seek(count, soCurrent);
}

uint8_t schemeOf(uint16_t mode, uint16_t channels)
{
    switch (mode) {
    case pmBitmap:
    case pmGrey:
    case pmDuotone: return csG;
    case pmIndexed: return csIndexed;
    case pmRGB:
    case pmMultichannel: return channels == 3 ? csRGB : csRGBA;
    case pmCMYK: return csCMYK;
    case pmLab: return csCIELab;
    default: return csUnknown;
    }
}

// Planes a colour scheme's converter reads; 1 for grey and indexed, which use the first channel.
int planesOf(uint8_t scheme)
{
    switch (scheme) {
    case csRGB:
    case csCIELab: return 3;
    case csRGBA:
    case csCMYK: return 4;
    default: return 1;
    }
}

}  // namespace

bool TPSDGraphic::CanLoadStream(TStream& stream)
{
    uint8_t b[kHeaderSize];
    return PeekBytes(stream, b, kHeaderSize, kHeaderSize) && strncasecmp(reinterpret_cast<const char*>(b), "8BPS", 4) == 0 && be16(b + 4) == 1;
}

bool TPSDGraphic::ReadImageHeader(TStream& stream, uint32_t index)
{
    TExtendedGraphic::ReadImageHeader(stream, index);
    uint8_t b[kHeaderSize];
    stream.ReadBuffer(b, kHeaderSize);
    if (std::memcmp(b, "8BPS", 4) != 0)
        return false;
    const Header h = parse(b);
    TImageProperties& p = ImageProperties;
    p.Options = ifBigEndian;
    p.BitsPerSample = uint8_t(h.depth);
    p.Channels = uint8_t(h.channels);
    p.SamplesPerPixel = uint8_t(h.channels < 5 ? h.channels : 4);
    p.BitsPerPixel = uint8_t(p.SamplesPerPixel * p.BitsPerSample);
    p.Width = int32_t(h.width);
    p.Height = int32_t(h.height);
    p.ColorScheme = schemeOf(h.mode, h.channels);
    for (int section = 0; section < 3; ++section)  // colour mode data, resources, layers and masks
        skip(stream, readBE32(stream));
    uint8_t c[2];
    stream.ReadBuffer(c, 2);
    p.Compression = be16(c) == 1 ? ctPackedBits : ctNone;
    return true;
}

void TPSDGraphic::LoadFromStream(TStream& stream)
{
    TLoadGuard guard(*this);
    basePosition_ = stream.Position();
    if (!ReadImageHeader(stream, 0))
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});
    stream.SetPosition(basePosition_);
    const TImageProperties& p = ImageProperties;
    progressRect_ = Rect(0, 0, p.Width, 1);
    Progress(psStarting, 0, false, "Preparing...");
    uint8_t b[kHeaderSize];
    stream.ReadBuffer(b, kHeaderSize);
    const Header h = parse(b);

    // Checked before anything is sized by them. Colour images take 8 or 16 bits a sample; grey
    // and indexed ones 1 or 8, and grey also 16 (narrowed like the colours).
    const uint8_t scheme = p.ColorScheme;
    const bool single = scheme == csG || scheme == csIndexed;
    const bool depthOk = single ? (h.depth == 1 || h.depth == 8 || (h.depth == 16 && scheme == csG))
                                : (h.depth == 8 || h.depth == 16);
    const int planes = planesOf(scheme);
    // Every size below is a product of width and height: bounded here, none of them can overflow.
    if (h.width == 0 || h.height == 0 || h.width > INT32_MAX || h.height > INT32_MAX || h.channels == 0 ||
        uint64_t(h.width) * h.height > 8 * kMaxPictureBytes)
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});
    if (scheme != csUnknown && (!depthOk || h.channels < planes))
        RaiseGraphicErrorFmt(gesInvalidColorFormat, {kFormatName});

    TColorManager& cm = colorManager_;
    cm.SourceOptions = coNeedByteSwap;
    cm.TargetOptions = 0;
    cm.SetSourceSampleBits(uint8_t(h.depth));
    cm.SetTargetSampleBits(uint8_t(h.depth == 16 ? 8 : h.depth));
    // Grey and indexed rows come from one plane: one sample a pixel, whatever the channel count.
    const uint8_t samples = single ? 1 : p.SamplesPerPixel;
    cm.SetSourceSampleCount(samples);
    cm.SetSourceColorScheme(scheme);
    switch (scheme) {
    case csRGB: cm.SetTargetColorScheme(csBGR); break;
    case csRGBA: cm.SetTargetColorScheme(csBGRA); break;
    case csCMYK: cm.SetTargetColorScheme(csBGR); break;
    case csCIELab:
        cm.SetTargetColorScheme(csBGR);
        cm.SourceOptions |= coLabByteRange | coLabChromaOffset;
        break;
    default: cm.SetTargetColorScheme(scheme); break;
    }
    cm.SetTargetSampleCount(scheme == csCMYK || scheme == csCIELab ? 3 : samples);
    // A mode without a converter fails here, before any buffer is sized.
    {
        uint8_t probe[8] = {};
        cm.ConvertLine(std::vector<const void*>(size_t(planes), probe), probe, 0);
    }
    const TPixelFormat format = cm.PixelFormatFor(csTarget);

    const int64_t width = h.width, height = h.height;
    const int64_t rowBytes = (width * h.depth + 7) / 8;  // of one plane
    const int64_t planeBytes = rowBytes * height;
    const int64_t bitmapBytes = (width * BitsOfPixelFormat(format) + 31) / 32 * 4 * height;
    // What the load holds: the picture and, for colour images, the planes it is converted from.
    if (uint64_t(bitmapBytes) + (single ? uint64_t(rowBytes) : uint64_t(planeBytes) * uint64_t(planes)) >
        kMaxPictureBytes)
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});

    std::vector<TRGBQuad> palette;
    const uint32_t modeDataLength = readBE32(stream);
    if (scheme == csIndexed) {
        if (modeDataLength > stream.Size() - stream.Position())
            throw EReadError("Stream read error");
        std::vector<uint8_t> map(modeDataLength);
        stream.ReadBuffer(map.data(), int64_t(map.size()));
        const size_t n = map.size() / 3;
        palette = cm.MakeColorMapPalette({map.data(), map.data() + n, map.data() + 2 * n}, n, 2, int(n), false);
    } else {
        skip(stream, modeDataLength);
        if (scheme == csG)
            palette = cm.MakeGreyPalette(h.mode == pmBitmap);
    }
    skip(stream, readBE32(stream));  // image resources
    skip(stream, readBE32(stream));  // layer and mask information
    skip(stream, 2);                 // compression, known from the header read

    // PackBits: one 16-bit byte count per row of every channel, channel after channel.
    const bool packed = p.Compression == ctPackedBits;
    const int used = single ? 1 : planes;
    std::vector<uint32_t> counts;
    int64_t packedBytes = 0;
    if (packed) {
        const int64_t tableBytes = 2 * height * h.channels;
        if (tableBytes > stream.Size() - stream.Position())
            throw EReadError("Stream read error");
        std::vector<uint8_t> table(static_cast<size_t>(tableBytes));
        stream.ReadBuffer(table.data(), tableBytes);
        counts.resize(size_t(height) * size_t(used));
        for (size_t i = 0; i < counts.size(); ++i) {
            counts[i] = be16(&table[2 * i]);
            packedBytes += counts[i];
        }
    } else {
        packedBytes = planeBytes * used;
    }
    // The stream must hold the data of the channels used, and packed data must be able to fill them.
    const int64_t left = stream.Size() - stream.Position();
    if (packedBytes > left || (packed && packedBytes * kPackBitsMaxRatio < planeBytes * used))
        throw EReadError("Stream read error");

    SetPixelFormat(format);
    SetSize(int(width), int(height));
    if (!palette.empty()) {
        palette.resize(size_t(1) << std::min(8, BitsOfPixelFormat(format)));
        Palette() = std::move(palette);
    }
    Progress(psEnding, 0, false);

    // Raw grey and indexed rows are read straight into their lines; everything else goes through
    // one buffer of the packed (or raw colour) data.
    std::vector<uint8_t> data(single && !packed ? 0 : static_cast<size_t>(packedBytes));
    if (!data.empty())
        stream.ReadBuffer(data.data(), int64_t(data.size()));
    TPackbitsRLEDecoder decoder;
    // Unpacks the next packed row, count number row, into target.
    const uint8_t* next = data.data();
    auto unpackRow = [&](size_t row, uint8_t* target) {
        const uint8_t* source = next;
        decoder.Decode(source, target, counts[row], rowBytes);
        next += counts[row];
    };

    if (single) {
        Progress(psStarting, 0, false, "Transfering...");
        // 16-bit grey rows are narrowed through one row buffer.
        const bool direct = h.depth != 16;
        std::vector<uint8_t> row(direct ? 0 : size_t(rowBytes));
        for (int64_t y = 0; y < height; ++y) {
            uint8_t* line = ScanLine(int(y));
            uint8_t* target = direct ? line : row.data();
            if (packed)
                unpackRow(size_t(y), target);
            else
                stream.ReadBuffer(target, rowBytes);
            if (!direct)
                cm.ConvertLine(row.data(), line, uint32_t(width));
            RowProgress(int(y), int(height));
        }
    } else {
        Progress(psStarting, 0, false, "Loading data...");
        std::vector<uint8_t> buffer;
        if (packed) {
            buffer.assign(static_cast<size_t>(planeBytes * used), 0);
            for (size_t r = 0; r < counts.size(); ++r)
                unpackRow(r, buffer.data() + r * size_t(rowBytes));
            data = {};
        } else {
            buffer = std::move(data);
        }
        Progress(psEnding, 0, false);
        Progress(psStarting, 0, false, "Transfering...");
        // Photoshop stores CMYK as the amount of paper left: 255 is no ink.
        if (scheme == csCMYK)
            for (uint8_t& v : buffer)
                v = uint8_t(255 - v);
        std::vector<const void*> sources(static_cast<size_t>(used));
        for (int64_t y = 0; y < height; ++y) {
            for (int c = 0; c < used; ++c)
                sources[size_t(c)] = buffer.data() + c * planeBytes + y * rowBytes;
            cm.ConvertLine(sources, ScanLine(int(y)), uint32_t(width));
            RowProgress(int(y), int(height));
        }
    }
    Progress(psEnding, 100, false);
    guard.Commit();
}
