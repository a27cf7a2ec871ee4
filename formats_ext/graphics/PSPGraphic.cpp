/*
 * Reads a Paint Shop Pro file of major version 3 or later into a bitmap, taking the first layer of
 * an accepted type and nothing after it. A file is a fixed header followed by blocks, each giving
 * its own length, so unknown blocks and unread tails are passed over by jumping to a block's end.
 * The header pass fills ImageProperties, major_ and compression_, which the later steps depend on:
 * major_ decides the layout of each block, compression_ how channels are unpacked. The block walk
 * then keeps the palette and hands layers to the layer loader, which gathers the channels into
 * planes and converts them row by row.
 */
#include "formats_ext/graphics/PSPGraphic.h"

#include "formats_ext/graphics/GraphicCompression.h"
#include "platform/filestreams/ByteOrder.h"

#include <zlib.h>

#include <cstring>
#include <strings.h>

namespace {

constexpr int kFileHeaderSize = 36;
constexpr int kAttributesSize = 42;
constexpr int kLayerInfoSize = 115;
constexpr int kLayerNameSize = 256;  // major version 3
const char* const kFormatName = "PSP";
const char kSignature[] = "Paint Shop Pro Image File";

enum PSPBlock : uint16_t { pbImageAttributes = 0, pbPalette = 2, pbLayerBank = 3, pbLayer = 4 };
enum PSPCompression : uint16_t { pcNone = 0, pcRLE = 1, pcLZ77 = 2, pcJPEG = 3 };
enum PSPChannel : uint16_t { chComposite = 0, chRed = 1, chGreen = 2, chBlue = 3 };

// The most bytes one packed byte can give: a run-length pair gives 127, deflate about 1032.
int64_t maxRatio(uint16_t compression) { return compression == pcNone ? 1 : compression == pcRLE ? 64 : 1032; }

// Called before a buffer is sized by a length from the file, so a false length of gigabytes throws
// instead of being allocated. Comparing with what is left, and not adding to the position, keeps
// the test free of overflow.
void needBytes(TStream& stream, int64_t count)
{
    if (count < 0 || count > stream.Size() - stream.Position())
        throw EReadError("Stream read error");
}

// A position equal to the stream's size is accepted: a block may end exactly where the file does.
void goTo(TStream& stream, int64_t position)
{
    if (position > stream.Size())
        throw EReadError("Stream read error");
    stream.SetPosition(position);
}

uint32_t readLE32(TStream& stream)
{
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    return GetLE32(b);
}

uint16_t readLE16(TStream& stream)
{
    uint8_t b[2];
    stream.ReadBuffer(b, 2);
    return GetLE16(b);
}

}  // namespace

// The signature is compared without regard to case and without its terminating zero, hence the
// size less one.
bool TPSPGraphic::CanLoadStream(TStream& stream)
{
    uint8_t b[kFileHeaderSize];
    return PeekBytes(stream, b, kFileHeaderSize, kFileHeaderSize) && strncasecmp(reinterpret_cast<const char*>(b), kSignature, sizeof kSignature - 1) == 0 &&
           GetLE16(b + 32) >= 3;
}

// Version 3 headers take 14 bytes, later ones 10; in both the length is the last four bytes, at
// offset 10 or 6. It counts from the end of the header, so a header at 100 in a version 4 file
// with length 50 gives an end of 160. That end may lie past the stream, which callers must test
// before seeking. False means too few bytes or no '~' marker, and callers take it as the end of
// the blocks.
bool TPSPGraphic::readBlockHeader(TStream& stream, BlockHeader& header) const
{
    const int size = major_ == 3 ? 14 : 10;
    if (stream.Size() - stream.Position() < size)
        return false;
    uint8_t b[14];
    stream.ReadBuffer(b, size);
    if (b[0] != '~')
        return false;
    header.id = GetLE16(b + 4);
    header.end = stream.Position() + GetLE32(b + size - 4);
    return true;
}

bool TPSPGraphic::ReadImageHeader(TStream& stream, uint32_t index)
{
    TExtendedGraphic::ReadImageHeader(stream, index);
    uint8_t b[kFileHeaderSize];
    stream.ReadBuffer(b, kFileHeaderSize);
    // Must be set before the first readBlockHeader, which takes the header size from it.
    major_ = GetLE16(b + 32);
    if (strncasecmp(reinterpret_cast<const char*>(b), kSignature, sizeof kSignature - 1) != 0 || major_ < 3)
        return false;
    BlockHeader block;
    if (!readBlockHeader(stream, block))
        throw EReadError("Stream read error");
    if (major_ >= 4)
        readLE32(stream);  // chunk length
    uint8_t a[kAttributesSize];
    stream.ReadBuffer(a, kAttributesSize);
    TImageProperties& p = ImageProperties;
    p.Version = major_;
    // A stored size above 2147483647 turns negative here and is then refused by the test for <= 0
    // in LoadFromStream.
    p.Width = int32_t(GetLE32(a));
    p.Height = int32_t(GetLE32(a + 4));
    double resolution;
    std::memcpy(&resolution, a + 8, 8);
    // Kept as stored, next to the translated p.Compression, because loadLayer picks the decoder by
    // it for every channel.
    compression_ = GetLE16(a + 17);
    const uint16_t depth = GetLE16(a + 19);
    const bool grey = a[27] != 0;
    if (depth == 24) {
        p.BitsPerSample = 8;
        p.SamplesPerPixel = 3;
        p.ColorScheme = csRGB;
    } else {
        // The cast keeps the low eight bits: a depth of 264 would become 8 and look valid, which
        // is why depths above 255 are set to 0 below.
        p.BitsPerSample = uint8_t(depth);
        p.SamplesPerPixel = 1;
        p.ColorScheme = grey ? csG : csIndexed;
    }
    p.BitsPerPixel = uint8_t(p.SamplesPerPixel * p.BitsPerSample);
    switch (compression_) {
    case pcNone: p.Compression = ctNone; break;
    case pcRLE: p.Compression = ctRLE; break;
    case pcLZ77: p.Compression = ctLZ77; break;
    case pcJPEG: p.Compression = ctJPEG; break;
    default: p.Compression = ctUnknown; break;
    }
    // Unit 2 is scaled by 2.54, the step from per centimetre to per inch: 100 becomes 254.
    p.XResolution = float(a[16] == 2 ? resolution * 2.54 : resolution);
    p.YResolution = p.XResolution;
    // A depth the bits field cannot hold is no depth this reader knows.
    if (depth > 255)
        p.BitsPerSample = 0;
    // Passes over attributes beyond the 42 bytes read and leaves the stream on the next block,
    // where LoadFromStream starts its walk without seeking.
    goTo(stream, block.end);
    return true;
}

void TPSPGraphic::LoadFromStream(TStream& stream)
{
    TLoadGuard guard(*this);
    basePosition_ = stream.Position();
    // A palette from an earlier load must not colour this picture.
    palette_.clear();
    if (!ReadImageHeader(stream, 0))
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});
    const TImageProperties& p = ImageProperties;
    progressRect_ = Rect(0, 0, p.Width, 1);
    Progress(psStarting, 0, false, "Preparing...");
    if (p.BitsPerSample != 1 && p.BitsPerSample != 4 && p.BitsPerSample != 8)
        RaiseGraphicErrorFmt(gesInvalidColorFormat, {kFormatName});
    // Every size below is a product of width and height: bounded here, none of them can overflow.
    if (p.Width <= 0 || p.Height <= 0 || uint64_t(p.Width) * uint64_t(p.Height) > 8 * kMaxPictureBytes)
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});
    // No JPEG decoder reads these channels; better no picture than a wrong one.
    if (compression_ == pcJPEG)
        RaiseGraphicErrorFmt(gesUnsupportedFeature, {"JPEG compression", kFormatName});
    if (compression_ > pcJPEG)
        RaiseGraphicErrorFmt(gesUnsupportedFeature, {"Compression " + std::to_string(compression_), kFormatName});
    TColorManager& cm = colorManager_;
    cm.SourceOptions = 0;
    cm.TargetOptions = 0;
    cm.SetSourceSampleBits(p.BitsPerSample);
    cm.SetTargetSampleBits(p.BitsPerSample);
    cm.SetSourceSampleCount(p.SamplesPerPixel);
    cm.SetTargetSampleCount(p.SamplesPerPixel);
    cm.SetSourceColorScheme(p.ColorScheme);
    // Colour planes are written as BGR. loadLayer changes both schemes again if the layer has an
    // alpha channel.
    cm.SetTargetColorScheme(p.ColorScheme == csRGB ? uint8_t(csBGR) : p.ColorScheme);
    Progress(psEnding, 0, false);

    bool loaded = false;
    BlockHeader block;
    // Ends at the first layer loaded, at data that is no block, or at a block reaching past the
    // stream. As the first layer ends it, a palette counts only if it comes before the layer bank.
    while (!loaded && readBlockHeader(stream, block)) {
        if (block.id == pbPalette) {
            if (major_ >= 4)
                readLE32(stream);  // chunk length
            const uint32_t count = readLE32(stream);
            // Widened before multiplying: in 32 bits a count of 0x40000000 times 4 would wrap to 0
            // and pass.
            needBytes(stream, int64_t(count) * 4);
            // Entries beyond the 256 a palette holds are not read.
            std::vector<uint8_t> entries(size_t(std::min<uint32_t>(count, 256)) * 4);
            stream.ReadBuffer(entries.data(), int64_t(entries.size()));
            palette_ = cm.MakeColorMapPalette({entries.data()}, entries.size(), 1, int(count), true);
        } else if (block.id == pbLayerBank) {
            Progress(psStarting, 0, false, "Loading data...");
            BlockHeader layer;
            // The bank's own end bounds the search, so blocks after it are not taken for layers.
            while (stream.Position() < block.end && readBlockHeader(stream, layer) && layer.id == pbLayer) {
                if (loadLayer(stream)) {
                    loaded = true;
                    break;
                }
                if (layer.end > stream.Size())
                    break;
                // A refused layer leaves the stream somewhere inside it; the next header is found
                // only from the layer's end.
                stream.SetPosition(layer.end);
            }
        }
        if (loaded || block.end > stream.Size())
            break;
        stream.SetPosition(block.end);
    }
    // A file without a raster layer would show a black picture of its declared size.
    if (!loaded)
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});
    Progress(psEnding, 100, false);
    guard.Commit();
}

// Expects the stream just behind the layer's block header. Returns false for a layer type it does
// not take, before the colour manager or the bitmap is touched, so the caller can go on to the
// next layer. Otherwise it builds the whole picture and returns true, or throws.
bool TPSPGraphic::loadLayer(TStream& stream)
{
    uint8_t info[kLayerInfoSize];
    if (major_ == 3) {
        goTo(stream, stream.Position() + kLayerNameSize);
        stream.ReadBuffer(info, kLayerInfoSize);
        if (info[0] != 0)
            return false;
    } else {
        // The chunk length counts from its own field, so the start is noted first; jumping to
        // start plus length passes over fields beyond the 115 bytes read.
        const int64_t chunk = stream.Position();
        const uint32_t chunkLength = readLE32(stream);
        const uint16_t nameLength = readLE16(stream);
        goTo(stream, stream.Position() + nameLength);
        stream.ReadBuffer(info, kLayerInfoSize);
        goTo(stream, chunk + chunkLength);
        if (info[0] > 1)
            return false;
    }
    const int64_t channelInfo = stream.Position();
    const uint32_t channelInfoLength = major_ >= 4 ? readLE32(stream) : 0;
    readLE16(stream);  // bitmap count
    const uint16_t channelCount = readLE16(stream);
    if (major_ >= 4)
        goTo(stream, channelInfo + channelInfoLength);

    const TImageProperties& p = ImageProperties;
    const bool colour = p.ColorScheme == csRGB;
    const bool alpha = colour && channelCount > 3;
    TColorManager& cm = colorManager_;
    if (alpha) {
        cm.SetSourceColorScheme(csRGBA);
        cm.SetTargetColorScheme(csBGRA);
        cm.SetSourceSampleCount(4);
        cm.SetTargetSampleCount(4);
    }
    // Asked only after the alpha switch above, since the target scheme and sample count decide the
    // format.
    const TPixelFormat format = cm.PixelFormatFor(csTarget);
    const int64_t width = p.Width, height = p.Height;
    const int bits = p.BitsPerSample;
    // Bytes in a stored row of one plane. At 1 bit a width of 10 takes 2 bytes; at 4 bits it takes
    // 6, one more than the pixels fill, and a width of 9 takes 5.
    const int64_t rowSize = bits == 1 ? (width + 7) / 8 : bits == 4 ? width / 2 + 1 : width;
    const int64_t planeBytes = rowSize * height;
    const int planeCount = colour ? (alpha ? 4 : 3) : 1;
    // Bitmap rows are rounded up to 32 bits: 5 pixels of 24 bits are 120 bits, so 16 bytes.
    const int64_t bitmapBytes = (width * BitsOfPixelFormat(format) + 31) / 32 * 4 * height;
    // What the load holds: the picture and its planes; and the data left must be able to fill a plane.
    if (uint64_t(bitmapBytes) + uint64_t(planeBytes) * uint64_t(planeCount) > kMaxPictureBytes)
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});
    if ((stream.Size() - stream.Position()) * maxRatio(compression_) < planeBytes)
        throw EReadError("Stream read error");
    {
        // Converts zero pixels, so a scheme or depth without a converter fails here, before the
        // planes are allocated.
        uint8_t probe[8] = {};
        cm.ConvertLine(std::vector<const void*>(size_t(planeCount), probe), probe, 0);
    }

    // Planes red, green, blue, composite for colour layers; the composite alone for the others.
    // Each is sized from the picture, whatever a channel says it unpacks to, and filled by the
    // first channel of its type only (a transparency mask comes after the image's own channel).
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(planeCount));
    std::vector<bool> filled(static_cast<size_t>(planeCount), false);
    for (uint16_t i = 0; i < channelCount; ++i) {
        BlockHeader channel;
        if (!readBlockHeader(stream, channel))
            break;
        if (major_ >= 4)
            readLE32(stream);  // chunk length
        const uint32_t packedLength = readLE32(stream);
        const uint32_t unpackedLength = readLE32(stream);
        readLE16(stream);  // bitmap type
        const uint16_t type = readLE16(stream);
        // Types 1, 2 and 3 go to planes 0, 1 and 2. The composite goes to plane 3 with alpha, to
        // plane 0 in a grey or indexed picture, and is passed over in a three-channel colour one,
        // where the slot stays -1.
        int slot = -1;
        if (colour && type >= chRed && type <= chBlue)
            slot = type - chRed;
        else if (type == chComposite)
            slot = colour ? (alpha ? 3 : -1) : 0;
        if (slot >= 0 && !filled[size_t(slot)]) {
            filled[size_t(slot)] = true;
            std::vector<uint8_t>& plane = planes[size_t(slot)];
            plane.assign(static_cast<size_t>(planeBytes), 0);
            // Caps the output at the plane. With a plane of 1000 bytes, a channel claiming 4000 is
            // cut to 1000, and one claiming 600 leaves the last 400 at zero.
            const int64_t unpacked = std::min<int64_t>(unpackedLength, planeBytes);
            if (compression_ == pcNone) {
                const int64_t count = std::min<int64_t>(packedLength, unpacked);
                needBytes(stream, count);
                stream.ReadBuffer(plane.data(), count);
            } else {
                needBytes(stream, packedLength);
                std::vector<uint8_t> packed(packedLength);
                stream.ReadBuffer(packed.data(), int64_t(packed.size()));
                const uint8_t* source = packed.data();
                uint8_t* target = plane.data();
                if (compression_ == pcRLE) {
                    TPSPRLEDecoder().Decode(source, target, packedLength, unpacked);
                } else {
                    // Z_FINISH fits because the whole packed channel is in memory and goes through
                    // in a single Decode call.
                    TLZ77Decoder decoder(Z_FINISH, false);
                    decoder.StartDecoding();
                    decoder.Decode(source, target, packedLength, unpacked);
                    const int result = decoder.ZLibResult();
                    decoder.FinishDecoding();
                    // A full plane with data left over (Z_BUF_ERROR) is not an error.
                    if (result < 0 && result != Z_BUF_ERROR)
                        RaiseGraphicErrorFmt(gesCompression, {kFormatName});
                }
            }
        }
        if (channel.end > stream.Size())
            break;
        stream.SetPosition(channel.end);
    }

    Progress(psEnding, 0, false);
    Progress(psStarting, 0, false, "Transfering...");
    // The bitmap is sized only now, after every channel has been unpacked, so damaged data throws
    // before this point.
    SetPixelFormat(format);
    SetSize(int(width), int(height));
    if (format <= pf8bit) {
        std::vector<TRGBQuad> palette = p.ColorScheme == csG ? cm.MakeGreyPalette(false) : palette_;
        if (!palette.empty()) {
            // Fits the table to the depth: 16 entries at 4 bits, 256 at 8. A shorter palette is
            // filled up with default entries, a longer one cut.
            palette.resize(size_t(1) << bits);
            Palette() = std::move(palette);
        }
    }
    // A channel that never appeared left its plane empty; zeros give the row pointers below valid
    // memory to point into.
    for (auto& plane : planes)
        if (plane.empty())
            plane.assign(static_cast<size_t>(planeBytes), 0);
    std::vector<const void*> sources(static_cast<size_t>(planeCount));
    for (int64_t y = 0; y < height; ++y) {
        for (int c = 0; c < planeCount; ++c)
            sources[size_t(c)] = planes[size_t(c)].data() + y * rowSize;
        if (planeCount == 1)
            cm.ConvertLine(sources[0], ScanLine(int(y)), uint32_t(width));
        else
            cm.ConvertLine(sources, ScanLine(int(y)), uint32_t(width));
        RowProgress(int(y), int(height));
    }
    return true;
}
