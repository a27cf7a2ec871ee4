/*
 * Loads SGI, Alias/Wavefront and Autodesk pictures into a bitmap, each class working in the same
 * three stages. CanLoadStream peeks at the header and puts the stream back where it was;
 * ReadImageHeader consumes the header and fills ImageProperties; LoadFromStream calls
 * ReadImageHeader, checks size and depth, allocates the bitmap and then fills it row by row. SGI
 * and Alias/Wavefront rows arrive as separate channels that colorManager_ merges, while Autodesk
 * rows go straight into the scan lines. File offsets count from basePosition_, the place where the
 * image began, so a picture may lie inside a larger stream. The load guard is committed as the
 * last step, after the final row.
 */
#include "formats_ext/graphics/SGIGraphic.h"

#include "formats_ext/graphics/GraphicCompression.h"
#include "platform/filestreams/ByteOrder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// A picture of width x height with bytesPerPixel bytes a pixel must stay under the picture cap;
// sizes of 0 or below give no picture at all.
bool pictureFits(int64_t width, int64_t height, int64_t bytesPerPixel)
{
    // The sign tests come first because a negative size cast to unsigned would become huge. The
    // product is formed in 64 bits: 65535 x 65535 x 4 is about 17 thousand million and would
    // overflow 32.
    return width > 0 && height > 0 && uint64_t(width) * uint64_t(height) * uint64_t(bytesPerPixel) <= kMaxPictureBytes;
}

// High byte first, whatever the byte order of the machine: the bytes 01 DA give 1 * 256 + 218 =
// 474, the SGI signature.
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// --- SGI ---

constexpr int kSGIHeader = 512;
constexpr uint16_t kSGIMagic = 474;
const char* const kSGIName = "sgi, bw or rgb(a)";

struct SGIHeader {
    uint16_t magic;
    uint8_t storage, bytesPerChannel;
    uint16_t dimension, width, height, channels;
};

// Values are matched to the fields by position, so the order of the struct's members and of this
// list must change together. Storage and bytes per channel are single bytes at 2 and 3; the rest
// are big-endian words.
SGIHeader parseSGI(const uint8_t* b)
{
    return SGIHeader{be16(b), b[2], b[3], be16(b + 4), be16(b + 6), be16(b + 8), be16(b + 10)};
}

// --- Alias/Wavefront ---

constexpr int kRLAHeader = 740;
const char* const kRLAName = "RLA";

struct RLAHeader {
    int16_t left, right, bottom, top;
    int16_t colourChannels, matteChannels;
    uint16_t revision;
    std::string gamma, channelFormat;
    uint16_t bitsPerChannel;
};

// A field may be filled to its last byte with no terminating zero, so the search for the zero is
// bounded by size and the whole field is taken when there is none.
std::string fixedText(const uint8_t* p, size_t size)
{
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, size));
    return std::string(reinterpret_cast<const char*>(p), end ? size_t(end - p) : size);
}

// The window edges are turned into signed values, since a picture may start left of or below the
// origin: FF FF reads as -1, not 65535. The revision stays unsigned because CanLoadStream compares
// it with 0xFFFE.
RLAHeader parseRLA(const uint8_t* b)
{
    return RLAHeader{int16_t(be16(b + 8)),  int16_t(be16(b + 10)), int16_t(be16(b + 12)),
                     int16_t(be16(b + 14)), int16_t(be16(b + 20)), int16_t(be16(b + 22)),
                     be16(b + 26),          fixedText(b + 28, 16), fixedText(b + 580, 32),
                     be16(b + 658)};
}

// The gamma text as a number; 1.0 when it is not a positive number.
float gammaOf(const std::string& text)
{
    // std::from_chars does not skip leading blanks, so they are stepped over here. A field of
    // blanks, or an empty one, gives 1.0.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return 1.0f;
    float value = 1.0f;
    const char* begin = text.data() + first;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    // std::from_chars also accepts "inf" and "nan", hence the test for a finite value. Text after
    // the number is ignored: "2.2 x" gives 2.2.
    if (error != std::errc() || end == begin || !std::isfinite(value) || value <= 0)
        return 1.0f;
    return value;
}

// --- Autodesk ---

constexpr int kAutodeskHeader = 32;
constexpr uint16_t kAutodeskMagic = 0x9119;
const char* const kAutodeskName = "Autodesk";

}  // namespace

// --- TSGIGraphic ---

bool TSGIGraphic::CanLoadStream(TStream& stream)
{
    const int64_t start = stream.Position();
    if (stream.Size() - start <= kSGIHeader)
        return false;
    uint8_t b[kSGIHeader];
    const bool read = stream.Read(b, kSGIHeader) == kSGIHeader;
    // The position goes back before the verdict, whether or not the read succeeded, so that
    // another format can be tried on the same stream.
    stream.SetPosition(start);
    const SGIHeader h = parseSGI(b);
    return read && h.magic == kSGIMagic && (h.bytesPerChannel == 1 || h.bytesPerChannel == 2) && h.dimension >= 1 &&
           h.dimension <= 3;
}

bool TSGIGraphic::ReadImageHeader(TStream& stream, uint32_t index)
{
    TExtendedGraphic::ReadImageHeader(stream, index);
    uint8_t b[kSGIHeader];
    stream.ReadBuffer(b, kSGIHeader);
    const SGIHeader h = parseSGI(b);
    if (h.magic != kSGIMagic)
        return false;
    TImageProperties& p = ImageProperties;
    p.Options = ifBigEndian;
    p.BitsPerSample = uint8_t(8 * h.bytesPerChannel);
    p.Width = h.width;
    p.Height = h.height;
    p.SamplesPerPixel = uint8_t(h.channels);
    // Three channels are taken as RGB and four as RGBA; another count, such as 1 or 2, becomes
    // csIndexed and is later shown through a grey palette from channel 0.
    p.ColorScheme = h.channels == 3 ? csRGB : h.channels == 4 ? csRGBA : csIndexed;
    p.BitsPerPixel = uint8_t(p.BitsPerSample * p.SamplesPerPixel);
    p.Compression = h.storage == 1 ? ctRLE : ctNone;
    return true;
}

void TSGIGraphic::LoadFromStream(TStream& stream)
{
    TLoadGuard guard(*this);
    stream_ = &stream;
    basePosition_ = stream.Position();
    if (!ReadImageHeader(stream, 0))
        RaiseGraphicErrorFmt(gesInvalidImage, {kSGIName});
    progressRect_ = Rect(0, 0, ImageProperties.Width, 1);
    Progress(psStarting, 0, false, "Preparing...");
    // The header is read a second time because the loader needs its unreduced channel count and
    // bytes per channel. This also leaves the stream at byte 512, where the row tables of a
    // run-length image begin.
    stream.SetPosition(basePosition_);
    uint8_t b[kSGIHeader];
    stream.ReadBuffer(b, kSGIHeader);
    const SGIHeader h = parseSGI(b);
    const TImageProperties& p = ImageProperties;
    const int64_t width = h.width, height = h.height, sampleBytes = h.bytesPerChannel;
    // ReadImageHeader checks the signature but not the sample size, so it is refused here. The
    // size is tested at 4 bytes a pixel, the widest bitmap this method makes.
    if ((sampleBytes != 1 && sampleBytes != 2) || !pictureFits(width, height, 4))
        RaiseGraphicErrorFmt(gesInvalidImage, {kSGIName});

    // The file stores z size channels; RGB(A) pictures use three or four of them, every other
    // one shows channel 0 in grey.
    const bool rgb = p.ColorScheme == csRGB, rgba = p.ColorScheme == csRGBA;
    const int64_t stored = std::max<int64_t>(1, h.channels);
    const int used = rgba ? 4 : rgb ? 3 : 1;
    const int64_t rowBytes = width * sampleBytes;
    const int64_t left = stream.Size() - basePosition_ - kSGIHeader;
    const bool runLength = p.Compression == ctRLE;

    std::vector<uint32_t> starts, lengths;
    std::unique_ptr<TSGIRLEDecoder> decoder;
    if (runLength) {
        // The tables cover the stored channels, also those that are not shown. With 4 channels of
        // 100 rows there are 400 starts followed by 400 lengths, 4 bytes each, so 3200 bytes must
        // be present before the vectors are sized.
        const int64_t entries = height * stored;
        if (left < entries * 8)
            throw EReadError("Stream read error");
        starts.resize(size_t(entries));
        lengths.resize(size_t(entries));
        stream.ReadBuffer(starts.data(), entries * 4);
        stream.ReadBuffer(lengths.data(), entries * 4);
        // Both tables were read as raw big-endian words and are turned into native numbers in
        // place; readRow relies on that.
        for (auto* table : {&starts, &lengths})
            for (uint32_t& v : *table)
                v = GetBE32(reinterpret_cast<const uint8_t*>(&v));
        decoder = std::make_unique<TSGIRLEDecoder>(p.BitsPerSample);
    } else if (left < used * height * rowBytes) {
        throw EReadError("Stream read error");
    }

    TColorManager& cm = colorManager_;
    cm.SourceOptions = coNeedByteSwap;
    cm.TargetOptions = 0;
    cm.SetSourceSampleBits(p.BitsPerSample);
    cm.SetTargetSampleBits(8);
    cm.SetSourceSampleCount(uint8_t(used));
    cm.SetTargetSampleCount(uint8_t(used));
    cm.SetSourceColorScheme(rgba ? csRGBA : rgb ? csRGB : csIndexed);
    cm.SetTargetColorScheme(rgba ? csBGRA : rgb ? csBGR : csIndexed);
    SetPixelFormat(cm.PixelFormatFor(csTarget));
    SetSize(int(width), int(height));
    // One-channel pixels are palette indices in the bitmap, so they need a grey ramp to show as
    // levels.
    if (used == 1)
        Palette() = cm.MakeGreyPalette(false);
    Progress(psEnding, 0, false);
    Progress(psStarting, 0, false, "Transfering...");

    std::vector<std::vector<uint8_t>> channels(static_cast<size_t>(used), std::vector<uint8_t>(size_t(rowBytes)));
    std::vector<uint8_t> packed;
    // Fetches row r of channel c into target. Channels are stored one after another, so with 100
    // rows, row 5 of channel 2 is entry 205 in the tables, or starts at 512 + 205 * rowBytes in
    // raw data.
    auto readRow = [&](int64_t c, int64_t r, std::vector<uint8_t>& target) {
        const int64_t index = c * height + r;
        if (runLength) {
            const int64_t start = basePosition_ + starts[size_t(index)], size = lengths[size_t(index)];
            // A row that lies outside the file is a read error, not a huge buffer.
            if (start > stream.Size() || size > stream.Size() - start)
                throw EReadError("Stream read error");
            packed.resize(size_t(size));
            stream.SetPosition(start);
            stream.ReadBuffer(packed.data(), size);
            // The buffer is reused from row to row. Clearing it makes a row that unpacks short end
            // in zeros instead of samples of the previous row.
            std::fill(target.begin(), target.end(), uint8_t(0));
            const uint8_t* source = packed.data();
            uint8_t* out = target.data();
            decoder->Decode(source, out, size, rowBytes);
        } else {
            stream.SetPosition(basePosition_ + kSGIHeader + index * rowBytes);
            stream.ReadBuffer(target.data(), rowBytes);
        }
    };
    std::vector<const void*> planes;
    for (const auto& c : channels)
        planes.push_back(c.data());
    for (int64_t r = 0; r < height; ++r) {
        for (int c = 0; c < used; ++c)
            readRow(c, r, channels[size_t(c)]);
        uint8_t* line = ScanLine(int(height - 1 - r));
        // Grey bytes are already valid palette indices and are copied as they are; 16-bit grey
        // must pass through the converter to be cut down to 8 bits.
        if (used == 1 && sampleBytes == 1)
            std::memcpy(line, channels[0].data(), size_t(width));
        else
            cm.ConvertLine(used == 1 ? std::vector<const void*>{planes[0]} : planes, line, uint32_t(width));
        RowProgress(int(r), int(height));
    }
    Progress(psEnding, 100, false);
    guard.Commit();
}

// --- TRLAGraphic ---

bool TRLAGraphic::CanLoadStream(TStream& stream)
{
    const int64_t start = stream.Position();
    if (stream.Size() - start <= kRLAHeader)
        return false;
    uint8_t b[kRLAHeader];
    const bool read = stream.Read(b, kRLAHeader) == kRLAHeader;
    stream.SetPosition(start);
    const RLAHeader h = parseRLA(b);
    // An "xyz" image is recognised here although ReadImageHeader answers false for it, so such a
    // file reaches this class and ends in its error message.
    return read && h.revision == 0xFFFE && (SameText(h.channelFormat, "rgb") || SameText(h.channelFormat, "xyz"));
}

bool TRLAGraphic::ReadImageHeader(TStream& stream, uint32_t index)
{
    TExtendedGraphic::ReadImageHeader(stream, index);
    uint8_t b[kRLAHeader];
    stream.ReadBuffer(b, kRLAHeader);
    const RLAHeader h = parseRLA(b);
    if (SameText(h.channelFormat, "xyz"))
        return false;
    TImageProperties& p = ImageProperties;
    p.Options = ifBigEndian;
    // Three colour channels and one matte give 4 samples, which at 8 bits each makes 32 bits a
    // pixel.
    p.SamplesPerPixel = uint8_t(h.colourChannels + (h.matteChannels == 1 ? 1 : 0));
    p.BitsPerSample = uint8_t(h.bitsPerChannel);
    p.BitsPerPixel = uint8_t(p.BitsPerSample * p.SamplesPerPixel);
    if (SameText(h.channelFormat, "rgb"))
        p.ColorScheme = h.matteChannels > 0 ? csRGBA : csRGB;
    p.FileGamma = gammaOf(h.gamma);
    p.Compression = ctRLE;
    // Both edges belong to the picture: left 0 and right 639 make 640 columns. Top and bottom may
    // come in either order, so the height takes the absolute difference: bottom 0 and top 479 make
    // 480 rows, with BottomUp set.
    p.Width = int32_t(h.right) - h.left + 1;
    p.Height = std::abs(int32_t(h.bottom) - h.top) + 1;
    p.BottomUp = h.bottom < h.top;
    return true;
}

void TRLAGraphic::LoadFromStream(TStream& stream)
{
    TLoadGuard guard(*this);
    basePosition_ = stream.Position();
    // An "xyz" image would load as nothing; saying so beats an empty picture.
    if (!ReadImageHeader(stream, 0))
        RaiseGraphicErrorFmt(gesInvalidImage, {kRLAName});
    const TImageProperties& p = ImageProperties;
    const int64_t width = p.Width, height = p.Height;
    if (!pictureFits(width, height, 4))
        RaiseGraphicErrorFmt(gesInvalidImage, {kRLAName});
    // Channels of 8 or 16 bits; any other depth would convert to a blank picture.
    if (p.BitsPerSample != 8 && p.BitsPerSample != 16)
        RaiseGraphicErrorFmt(gesInvalidColorFormat, {kRLAName});
    progressRect_ = Rect(0, 0, p.Width, 1);
    Progress(psStarting, 0, false, "Transfering...");

    TColorManager& cm = colorManager_;
    cm.SourceOptions = coNeedByteSwap;
    cm.TargetOptions = 0;
    const bool alpha = p.ColorScheme == csRGBA;
    cm.SetSourceSampleCount(p.SamplesPerPixel);
    cm.SetTargetSampleCount(p.SamplesPerPixel);
    cm.SetSourceSampleBits(p.BitsPerSample);
    cm.SetTargetSampleBits(std::min<uint8_t>(p.BitsPerSample, 8));
    cm.SetSourceColorScheme(p.ColorScheme);
    cm.SetTargetColorScheme(alpha ? csBGRA : csBGR);
    // A gamma of 1.0, which gammaOf also returns for unusable text, leaves the samples as stored.
    // Another value builds the correction before the first row is converted and is noted in the
    // options.
    if (p.FileGamma != 1.0f) {
        cm.InitGamma(p.FileGamma, 2.2f);
        cm.TargetOptions |= coApplyGamma;
        ImageProperties.Options |= ifGamma;
    }

    // The scan-line table must be there before the picture is made.
    if (stream.Size() - stream.Position() < height * 4)
        throw EReadError("Stream read error");
    // One big-endian offset for each row, counted from the start of the image.
    std::vector<uint32_t> offsets(static_cast<size_t>(height));
    stream.ReadBuffer(offsets.data(), height * 4);
    for (uint32_t& v : offsets)
        v = GetBE32(reinterpret_cast<const uint8_t*>(&v));
    SetPixelFormat(alpha ? pf32bit : pf24bit);
    SetSize(int(width), int(height));

    const int64_t rowBytes = width * (p.BitsPerSample / 8);
    std::vector<std::vector<uint8_t>> channels(4, std::vector<uint8_t>(static_cast<size_t>(rowBytes)));
    std::vector<const void*> planes;
    for (const auto& c : channels)
        planes.push_back(c.data());
    std::vector<uint8_t> packed;
    TRLADecoder decoder;
    // Reads the channel record at the current position: a 2-byte big-endian length, then that many
    // packed bytes. The length is at most 65535, so the buffer stays small. Each call leaves the
    // stream at the next record, so the calls must follow the file's channel order.
    auto readChannel = [&](std::vector<uint8_t>& target) {
        uint8_t size[2];
        stream.ReadBuffer(size, 2);
        const int64_t n = be16(size);
        packed.resize(size_t(n));
        stream.ReadBuffer(packed.data(), n);
        std::fill(target.begin(), target.end(), uint8_t(0));
        const uint8_t* source = packed.data();
        uint8_t* out = target.data();
        decoder.Decode(source, out, n, rowBytes);
    };
    for (int64_t i = 0; i < height; ++i) {
        // Only the start of a row is looked up; its channels lie behind each other and are read in
        // sequence.
        stream.SetPosition(basePosition_ + offsets[size_t(i)]);
        for (int c = 0; c < (alpha ? 4 : 3); ++c)
            readChannel(channels[size_t(c)]);
        uint8_t* line = ScanLine(int(p.BottomUp ? height - 1 - i : i));
        cm.ConvertLine(alpha ? planes : std::vector<const void*>(planes.begin(), planes.begin() + 3), line,
                       uint32_t(width));
        RowProgress(int(i), int(height));
    }
    Progress(psEnding, 100, false);
    guard.Commit();
}

// --- TAutodeskGraphic ---

bool TAutodeskGraphic::CanLoadStream(TStream& stream)
{
    const int64_t start = stream.Position();
    if (stream.Size() - start <= kAutodeskHeader)
        return false;
    uint8_t b[kAutodeskHeader];
    const bool read = stream.Read(b, kAutodeskHeader) == kAutodeskHeader;
    stream.SetPosition(start);
    // The word at byte 10 must be 8, stored low byte first. ReadImageHeader tests the signature
    // alone, so this is the stricter check.
    return read && GetLE16(b) == kAutodeskMagic && b[10] == 8 && b[11] == 0;
}

bool TAutodeskGraphic::ReadImageHeader(TStream& stream, uint32_t index)
{
    TExtendedGraphic::ReadImageHeader(stream, index);
    uint8_t b[kAutodeskHeader];
    stream.ReadBuffer(b, kAutodeskHeader);
    if (GetLE16(b) != kAutodeskMagic)
        return false;
    TImageProperties& p = ImageProperties;
    p.Width = GetLE16(b + 2);
    p.Height = GetLE16(b + 4);
    p.ColorScheme = csIndexed;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.BitsPerPixel = 8;
    p.Compression = ctNone;
    return true;
}

void TAutodeskGraphic::LoadFromStream(TStream& stream)
{
    TLoadGuard guard(*this);
    basePosition_ = stream.Position();
    if (!ReadImageHeader(stream, 0))
        RaiseGraphicErrorFmt(gesInvalidImage, {kAutodeskName});
    const int64_t width = ImageProperties.Width, height = ImageProperties.Height;
    if (!pictureFits(width, height, 1))
        RaiseGraphicErrorFmt(gesInvalidImage, {kAutodeskName});
    stream.SetPosition(basePosition_);
    progressRect_ = Rect(0, 0, int(width), 1);
    Progress(psStarting, 0, false, "Transfering...");

    uint8_t header[kAutodeskHeader];
    stream.ReadBuffer(header, kAutodeskHeader);
    uint8_t map[768];
    // The colour map of 256 entries of 3 bytes follows the header at once, and the pixels follow
    // the map; the reads depend on that order.
    stream.ReadBuffer(map, sizeof map);
    if (stream.Size() - stream.Position() < width * height)
        throw EReadError("Stream read error");
    // Components run from 0 to 63.
    std::vector<TRGBQuad> palette(256);
    // The map holds red, green, blue, while TRGBQuad is filled blue first. A component of 63
    // becomes 252, and values from 64 up are held at 255.
    for (size_t i = 0; i < 256; ++i)
        palette[i] = TRGBQuad{ClampToByte(map[3 * i + 2] * 4), ClampToByte(map[3 * i + 1] * 4),
                              ClampToByte(map[3 * i] * 4), 0};
    SetPixelFormat(pf8bit);
    SetSize(int(width), int(height));
    Palette() = std::move(palette);
    // Rows are stored top first without padding, so width bytes go directly into each scan line.
    for (int64_t y = 0; y < height; ++y) {
        stream.ReadBuffer(ScanLine(int(y)), width);
        RowProgress(int(y), int(height));
    }
    Progress(psEnding, 100, false);
    guard.Commit();
}
