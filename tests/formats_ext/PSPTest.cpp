// No Debian program writes Paintshop Pro files, so the fixtures are built here from the format's
// block layout.
#include "formats_ext/graphics/PSPGraphic.h"
#include "support/ExceptionText.h"
#include "support/GraphicBytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

using testsupport::messageOf;
using testsupport::load;

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kInvalid = "Cannot load image. Invalid or unexpected PSP image format.";

void le16(Bytes& b, uint32_t v)
{
    // The high bytes are dropped without complaint, so a value above 0xFFFF keeps just its low 16
    // bits.
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void le32(Bytes& b, uint32_t v)
{
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}

void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

// The stated unpacked length is kept apart from the stored data and never derived from it, so a
// test can make the two disagree. The bitmap type comes last with a default, which lets ordinary
// channels be written with three values.
struct Channel {
    uint16_t type;        // 0 composite, 1 red, 2 green, 3 blue
    Bytes data;           // as stored
    uint32_t unpacked;    // the length the channel says it unpacks to
    uint16_t bitmapType = 0;
};

struct Layer {
    uint8_t type = 1;
    std::vector<Channel> channels;
};

// Holds one picture and turns it into a file. Fields can be changed between calls of bytes(), and
// nothing is checked against the channel data, so a test may state sizes, depths or lengths that
// the data contradicts.
struct PspFile {
    uint16_t major = 5;
    uint32_t width = 2, height = 2;
    uint16_t compression = 0, depth = 24;
    bool grey = false;
    Bytes palette;  // entries of 4 bytes, blue-green-red-reserved
    std::vector<Layer> layers;

    Bytes block(uint16_t id, const Bytes& payload) const
    {
        Bytes b{'~', 'B', 'K', 0};
        le16(b, id);
        // Version 3 headers carry the payload length twice, making them 14 bytes long; the other
        // versions have one length and 10 bytes.
        if (major == 3)
            le32(b, uint32_t(payload.size()));
        le32(b, uint32_t(payload.size()));
        append(b, payload);
        return b;
    }

    // A block's length stands before its payload, so nested blocks are built from the inside out:
    // channels go into a layer, layers into the bank, and the finished bank is written after the
    // attributes and the optional palette.
    Bytes bytes() const
    {
        Bytes b(32, 0);
        // The text with its line feed and 0x1A takes 27 bytes; the other 5 of the 32-byte
        // signature field stay zero.
        std::memcpy(b.data(), "Paint Shop Pro Image File\n\x1a", 27);
        le16(b, major);
        le16(b, 0);
        Bytes attributes;
        // From version 4 on the attributes start with their own length, which counts its own 4
        // bytes: 4 + 4 + 4 + 8 + 1 + 2 + 2 + 2 + 4 + 1 + 14 = 46. Adding or widening a field below
        // means changing this number too.
        if (major >= 4)
            le32(attributes, 46);
        le32(attributes, width);
        le32(attributes, height);
        const double resolution = 72;
        attributes.resize(attributes.size() + 8);
        // The double is copied in the host's byte order, unlike the integers, which le16 and le32
        // put low byte first on any host.
        std::memcpy(&attributes[attributes.size() - 8], &resolution, 8);
        attributes.push_back(1);  // inches
        le16(attributes, compression);
        le16(attributes, depth);
        le16(attributes, 1);
        le32(attributes, 0);
        attributes.push_back(grey ? 1 : 0);
        attributes.resize(attributes.size() + 14, 0);
        append(b, block(0, attributes));
        if (!palette.empty()) {
            Bytes p;
            // The 8 covers this length field itself and the entry count after it, not the entries.
            if (major >= 4)
                le32(p, 8);
            le32(p, uint32_t(palette.size() / 4));
            append(p, palette);
            append(b, block(2, p));
        }
        Bytes bank;
        for (const Layer& layer : layers) {
            Bytes l;
            Bytes info(115, 0);
            info[0] = layer.type;
            // The layer's name differs by version: version 3 has a fixed field of 256 bytes, left
            // zero here, while later versions store a length and then the name. Those also precede
            // the part with its size, here 4 + 2 + 3 + 115 = 124.
            if (major == 3) {
                l.resize(256, 0);
                append(l, info);
            } else {
                le32(l, 4 + 2 + 3 + 115);
                le16(l, 3);
                append(l, Bytes{'L', 'y', '1'});
                append(l, info);
                // Again a length that includes itself: 4 bytes here and two 16-bit values below,
                // the second being the channel count.
                le32(l, 8);
            }
            le16(l, 1);
            le16(l, uint16_t(layer.channels.size()));
            for (const Channel& c : layer.channels) {
                Bytes ch;
                // The channel header is 4 + 4 + 4 + 2 + 2 = 16 bytes with its own length; the
                // stored data follows it and is not counted.
                if (major >= 4)
                    le32(ch, 16);
                le32(ch, uint32_t(c.data.size()));
                le32(ch, c.unpacked);
                le16(ch, c.bitmapType);
                le16(ch, c.type);
                append(ch, c.data);
                append(l, block(5, ch));
            }
            append(bank, block(4, l));
        }
        append(b, block(3, bank));
        return b;
    }
};

Bytes deflate(const Bytes& raw)
{
    // compressBound gives the largest size the result can have, so the output cannot run out of
    // room. compress then sets size to the bytes really written, and the buffer is cut to that.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    compress(out.data(), &size, raw.data(), uLong(raw.size()));
    out.resize(size);
    return out;
}

// Run-length: a header of 128 + n repeats the next byte n times, a header below 128 copies n bytes.
Bytes rle(const Bytes& raw)
{
    // One copy packet holds all the data, so it must stay below 128 bytes: a larger count would
    // read as a repeat header. Four bytes get the header 4.
    Bytes out{uint8_t(raw.size())};
    append(out, raw);
    return out;
}

// A 2 x 2 picture with one plane per colour, rows top first. Pixel (0, 0) is red 10, green 50,
// blue 90, and pixel (1, 1) is 40, 80, 120. Values other than 0 and 1 for the compression deflate
// the planes.
PspFile rgbFile(uint16_t compression)
{
    PspFile f;
    f.compression = compression;
    const Bytes planes[3] = {{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}};
    Layer layer;
    for (uint16_t c = 0; c < 3; ++c) {
        const Bytes stored = compression == 0 ? planes[c] : compression == 1 ? rle(planes[c]) : deflate(planes[c]);
        layer.channels.push_back(Channel{uint16_t(c + 1), stored, 4});
    }
    f.layers.push_back(layer);
    return f;
}

}  // namespace

TEST(PSP, ColourLayersInEachCompressionAndVersion)
{
    const struct {
        uint16_t major, compression;
    } cases[] = {{5, 0}, {5, 1}, {5, 2}, {4, 2}, {3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "major " << c.major << " compression " << c.compression);
        PspFile f = rgbFile(c.compression);
        f.major = c.major;
        if (c.major == 3)
            f.layers[0].type = 0;  // the raster type of that version
        TPSPGraphic g;
        load(g, f.bytes());
        ASSERT_EQ(g.PixelFormat(), pf24bit);
        ASSERT_EQ(g.Width(), 2);
        // Rows hold blue, green, red, while the file has planes. Pixel (0, 1) is the third value
        // of each plane, hence 110, 70, 30.
        const uint8_t* row1 = g.ScanLine(1);
        EXPECT_EQ(row1[0], 110);  // blue of pixel (0, 1)
        EXPECT_EQ(row1[1], 70);
        EXPECT_EQ(row1[2], 30);
        EXPECT_EQ(g.ScanLine(0)[5], 20);  // red of pixel (1, 0)
        EXPECT_EQ(g.ImageProperties.Version, c.major);
    }
}

TEST(PSP, HeaderProperties)
{
    PspFile f = rgbFile(2);
    const Bytes bytes = f.bytes();
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    TPSPGraphic g;
    EXPECT_TRUE(g.CanLoadStream(stream));
    // The stream is not rewound after the format test, so the two calls have to work one after the
    // other on the same stream.
    ASSERT_TRUE(g.ReadImageHeader(stream, 0));
    const TImageProperties& p = g.ImageProperties;
    EXPECT_EQ(p.ColorScheme, csRGB);
    EXPECT_EQ(p.BitsPerPixel, 24);
    EXPECT_EQ(p.Compression, ctLZ77);
    EXPECT_FLOAT_EQ(p.XResolution, 72);
    EXPECT_FLOAT_EQ(p.YResolution, 72);

    // Major version 2 is refused, by the format test and by the header reader.
    f.major = 2;
    const Bytes old = f.bytes();
    TReadOnlyMemoryStream oldStream(old.data(), int64_t(old.size()));
    EXPECT_FALSE(g.CanLoadStream(oldStream));
    EXPECT_FALSE(g.ReadImageHeader(oldStream, 0));
    EXPECT_EQ(messageOf([&] { load(g, old); }), kInvalid);
}

TEST(PSP, PaletteGreyAndPackedDepths)
{
    TPSPGraphic g;
    // 8-bit indexed with its palette block.
    PspFile f;
    f.depth = 8;
    // Two entries; the second has blue 40, green 50 and red 60, so swapped colours would show in
    // the checks below.
    f.palette = {1, 2, 3, 0, 40, 50, 60, 0};
    f.layers.push_back(Layer{1, {Channel{0, {0, 1, 1, 0}, 4}}});
    load(g, f.bytes());
    ASSERT_EQ(g.PixelFormat(), pf8bit);
    EXPECT_EQ(g.ScanLine(0)[1], 1);
    EXPECT_EQ(g.Palette()[1].rgbBlue, 40);
    EXPECT_EQ(g.Palette()[1].rgbRed, 60);

    // 8-bit grey gets a grey ramp.
    f.grey = true;
    // With no palette the builder leaves out the palette block, so the ramp has to come from the
    // loader and replace the entries of the previous load.
    f.palette.clear();
    load(g, f.bytes());
    EXPECT_EQ(g.Palette()[77].rgbRed, 77);

    // 4 bits: rows of width div 2 + 1 bytes, so a 3-pixel row takes 2 bytes.
    f.grey = false;
    f.depth = 4;
    f.width = 3;
    f.palette = Bytes(16 * 4, 9);
    // Each row is padded to 2 bytes: pixels 1, 2, 3 and then 4, 5, 6. Taking the rows as packed
    // without padding would shift the second one.
    f.layers = {Layer{1, {Channel{0, {0x12, 0x30, 0x45, 0x60}, 4}}}};
    load(g, f.bytes());
    ASSERT_EQ(g.PixelFormat(), pf4bit);
    EXPECT_EQ(g.ScanLine(0)[0], 0x12);
    EXPECT_EQ(g.ScanLine(1)[0], 0x45);
    // The low half of the second byte lies beyond the third pixel, so it is masked out.
    EXPECT_EQ(g.ScanLine(1)[1] & 0xF0, 0x60);

    // 1 bit: (width + 7) div 8.
    f.depth = 1;
    f.width = 9;
    f.palette = {0, 0, 0, 0, 255, 255, 255, 0};
    // Nine pixels need (9 + 7) / 8 = 2 bytes. The first row is all ones, and in the second just
    // pixel 7 is set.
    f.layers = {Layer{1, {Channel{0, {0xFF, 0x80, 0x01, 0x00}, 4}}}};
    load(g, f.bytes());
    ASSERT_EQ(g.PixelFormat(), pf1bit);
    EXPECT_EQ(g.ScanLine(0)[1], 0x80);
    EXPECT_EQ(g.ScanLine(1)[0], 0x01);
}

TEST(PSP, LayersAndChannelsChosen)
{
    TPSPGraphic g;
    // A vector layer (type 2) first: the raster layer after it is loaded.
    PspFile f = rgbFile(0);
    Layer vector;
    vector.type = 2;
    vector.channels.push_back(Channel{1, {255, 255, 255, 255}, 4});
    // Its red plane is all 255, so a loader that took the first layer whatever its type would give
    // 255 instead of 10.
    f.layers.insert(f.layers.begin(), vector);
    load(g, f.bytes());
    EXPECT_EQ(g.ScanLine(0)[2], 10);

    // A fourth channel makes the composite plane the alpha of a 32-bit picture.
    f = rgbFile(0);
    // The last value, bitmap type 1, marks the plane as a mask. In a 32-bit row the alpha of pixel
    // x is byte 4 * x + 3, so the checks read bytes 3 and 7.
    f.layers[0].channels.push_back(Channel{0, {0, 85, 170, 255}, 4, 1});
    load(g, f.bytes());
    ASSERT_EQ(g.PixelFormat(), pf32bit);
    EXPECT_EQ(g.ScanLine(0)[3], 0);
    EXPECT_EQ(g.ScanLine(1)[7], 255);
    EXPECT_EQ(g.ScanLine(1)[2], 30);

    // A grey layer with a transparency mask: the mask (also a composite channel) does not
    // replace the image.
    f = PspFile{};
    f.depth = 8;
    f.grey = true;
    // Both channels have type 0 and differ only in the bitmap type; choosing by channel type alone
    // would let the 255s overwrite the 7s.
    f.layers.push_back(Layer{1, {Channel{0, {7, 7, 7, 7}, 4}, Channel{0, {255, 255, 255, 255}, 4, 1}}});
    load(g, f.bytes());
    EXPECT_EQ(g.ScanLine(1)[1], 7);

    // Planes are sized from the picture: a channel that says it unpacks to less leaves the rest
    // black, and one that says more is cut to the plane.
    f = rgbFile(0);
    f.layers[0].channels[0] = Channel{1, {10}, 1};
    // The plane has 4 bytes, so 4996 of these must be dropped and the blue channel after them
    // still found. Byte 5 of the second row is the red of pixel (1, 1), which the one-byte channel
    // never reaches.
    f.layers[0].channels[1] = Channel{2, Bytes(5000, 60), 5000};
    load(g, f.bytes());
    EXPECT_EQ(g.ScanLine(0)[2], 10);
    EXPECT_EQ(g.ScanLine(1)[5], 0);
    EXPECT_EQ(g.ScanLine(1)[4], 60);
}

TEST(PSP, HostileFilesFailCleanly)
{
    // Makes a valid uncompressed file with one change applied, so the change alone accounts for
    // the error.
    auto with = [](auto change) {
        PspFile f = rgbFile(0);
        change(f);
        return f.bytes();
    };
    Bytes cut = rgbFile(0).bytes();
    // The blue data ends the file, so one of its 4 bytes is left while the lengths before it still
    // promise all four.
    cut.resize(cut.size() - 3);
    PspFile deflated = rgbFile(2);
    // A valid zlib header followed by a reserved deflate block type. The red and green channels
    // are sound, so the error comes after part of the picture has been decoded.
    deflated.layers[0].channels[2].data = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes badDeflate = deflated.bytes();
    // The message tells which check stopped the load. A 30000 x 30000 picture is refused for its
    // size, while 3000 x 3000 passes that limit and fails when the data is read.
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"wrong signature", Bytes(60, 'P'), kInvalid},
        {"JPEG channels", with([](PspFile& f) { f.compression = 3; }),
         "Cannot load image. JPEG compression not supported for PSP files."},
        {"16-bit depth", with([](PspFile& f) { f.depth = 16; }), "Invalid color format in PSP file."},
        {"no raster layer", with([](PspFile& f) { f.layers[0].type = 3; }), kInvalid},
        {"huge picture", with([](PspFile& f) { f.width = f.height = 30000; }), kInvalid},
        {"largest sizes", with([](PspFile& f) { f.width = f.height = 0x7FFFFFFF; }), kInvalid},
        {"picture the file cannot fill", with([](PspFile& f) { f.width = f.height = 3000; }), "Stream read error"},
        {"negative width", with([](PspFile& f) { f.width = 0x80000000u; }), kInvalid},
        {"channel data cut short", cut, "Stream read error"},
        {"corrupt deflate data", badDeflate, "Cannot load image. Compression error found in PSP file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new graphic for each case, so Empty() shows that the failed load left no partial
        // picture behind.
        TPSPGraphic g;
        EXPECT_EQ(messageOf([&] { load(g, c.bytes); }), c.message);
        EXPECT_TRUE(g.Empty());
    }
}
