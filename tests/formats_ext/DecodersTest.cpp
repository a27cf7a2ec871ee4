/*
 * Checks the raster decompressors on hand-packed bytes and on data written by zlib and libtiff.
 * The helper decode runs one block into a buffer filled with 0xEE, so a test sees bytes left
 * unwritten as well as bytes written too far. For fax and JPEG, libtiff encodes a generated
 * picture into a temporary file, the raw strips are read back, and the decoder's output is
 * compared with the source rows or with libtiff's own decode. The zlib and JPEG decoders have to
 * be started before their first block; the others take blocks at once.
 */
#include "formats_ext/graphics/GraphicCompression.h"
#include "platform/classlib/Warnings.h"
#include "support/ExceptionText.h"

#include <gtest/gtest.h>

#include <tiffio.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>

using testsupport::messageOf;

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes packed into unpacked bytes (pixels for Truevision) of a buffer with a guard zone after
// it; the guard must stay untouched.
Bytes decode(TDecoder& decoder, const Bytes& packed, int64_t unpacked, int64_t unpackedBytes = -1)
{
    // A negative size means that one unit is one byte. Truevision counts pixels, so 300 pixels of
    // 24 bits pass 300 and 900.
    if (unpackedBytes < 0)
        unpackedBytes = unpacked;
    // The last 16 bytes are the guard. The same fill inside the target marks bytes the decoder
    // left alone, which is why expected results can contain 0xEE.
    Bytes out(size_t(unpackedBytes) + 16, 0xEE);
    const uint8_t* source = packed.data();
    uint8_t* target = out.data();
    decoder.Decode(source, target, int64_t(packed.size()), unpacked);
    for (size_t i = size_t(unpackedBytes); i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "written past the unpacked size at " << i;
    out.resize(size_t(unpackedBytes));
    return out;
}

std::filesystem::path tempFile(const std::string& name)
{
    auto dir = std::filesystem::temp_directory_path() / "qn-decoders-test";
    std::filesystem::create_directories(dir);
    return dir / name;
}

}  // namespace

// Each decoder on its edge cases, including packets that claim more than the block holds or more
// than the target takes.
TEST(Decoders, EdgeTable)
{
    struct Case {
        const char* what;
        // A factory gives each row of the table a fresh decoder, so no state passes from one case
        // to the next.
        std::function<std::unique_ptr<TDecoder>()> make;
        Bytes packed;
        int64_t unpacked;
        Bytes expected;
    };
    // Counts above 128 repeat the next byte 257 - n times: 254 gives 3, and 0xF0 gives 17, cut to
    // the 4 bytes of the target. Counts below 128 copy n + 1 literals, and 128 does nothing.
    auto packbits = [] { return std::make_unique<TPackbitsRLEDecoder>(); };
    // A byte with both top bits set holds a count in its low six bits: 193 is 1, 192 is 0 and 0xFF
    // is 63. Other bytes, such as 9, stand for themselves.
    auto pcx = [] { return std::make_unique<TPCXRLEDecoder>(); };
    // Here the top bit means copy, not repeat: 0x83 copies three bytes, 0x02 writes the 9 twice,
    // and 0 ends the row before the 4.
    auto sgi8 = [] { return std::make_unique<TSGIRLEDecoder>(8); };
    // At 16 bits the codes are big-endian words and count words: 0x0082 copies two of them, 0x0002
    // writes AA BB twice.
    auto sgi16 = [] { return std::make_unique<TSGIRLEDecoder>(16); };
    // The first two bytes, here 9 and 0, are skipped. Then the top bit means repeat, so 0x83 gives
    // three 7s, a plain 2 copies two bytes, and 0 ends the data before the 5.
    auto cut = [] { return std::make_unique<TCUTRLEDecoder>(); };
    // Codes above 128 repeat the next byte n - 128 times, so 130 gives two 5s; smaller ones copy n
    // bytes.
    auto psp = [] { return std::make_unique<TPSPRLEDecoder>(); };
    // Counts are signed bytes: 0xFE is -2 and copies two literals, while 1 writes the next byte 1
    // + 1 times.
    auto rla = [] { return std::make_unique<TRLADecoder>(); };
    // The row is 8 pixels wide. 0x83 is 1000 0011: 1000 is the code for three white pixels and
    // 0011 for five black ones, so the row is 00011111, or 31.
    auto mh8 = [] { return std::make_unique<TCCITTMHDecoder>(0, false, 8, false); };
    // The argument is the row width in 4-bit pixels. The top two bits of a byte pick the code: 11
    // a literal pixel, 00 a run of the last pixel, 01 three 2-bit deltas, 10 two 3-bit deltas. So
    // 0xC1, 0x55 reads 1, then +1 three times: 1, 2, 3, 4.
    auto thunder4 = [] { return std::make_unique<TThunderDecoder>(4); };
    const uint8_t E = 0xEE;
    // In the 3-bit delta case 0x9D is 10 011 101: 5 + 3 gives 8, and the second delta falls
    // outside the two-pixel row. With three pixels to a row the last byte is half used, so its low
    // half keeps the E of the fill: 0x5E and 0x2E.
    const Case cases[] = {
        {"packbits run", packbits, {254, 170}, 3, {170, 170, 170}},
        {"packbits no-op", packbits, {128}, 2, {E, E}},
        {"packbits literal", packbits, {2, 1, 2, 3}, 3, {1, 2, 3}},
        {"packbits run past the target", packbits, {0xF0, 5}, 4, {5, 5, 5, 5}},
        {"packbits literal past the block", packbits, {10, 1, 2}, 4, {1, 2, E, E}},
        {"pcx one", pcx, {193, 7}, 2, {7, E}},
        {"pcx zero count", pcx, {192, 7}, 2, {E, E}},
        {"pcx run past the target", pcx, {0xFF, 1}, 5, {1, 1, 1, 1, 1}},
        {"pcx count without its byte", pcx, {9, 0xC5}, 3, {9, E, E}},
        {"sgi 8-bit", sgi8, {0x83, 1, 2, 3, 0x02, 9, 0, 4}, 6, {1, 2, 3, 9, 9, E}},
        {"sgi 8-bit copy past the block", sgi8, {0x85, 1, 2}, 4, {1, 2, E, E}},
        {"sgi 16-bit", sgi16, {0, 0x82, 1, 2, 3, 4, 0, 0x02, 0xAA, 0xBB, 0, 0}, 8, {1, 2, 3, 4, 0xAA, 0xBB, 0xAA, 0xBB}},
        {"dr halo", cut, {9, 0, 0x83, 7, 2, 1, 2, 0, 5}, 6, {7, 7, 7, 1, 2, E}},
        {"dr halo literal past the target", cut, {9, 0, 5, 1, 2, 3, 4, 5}, 3, {1, 2, 3}},
        {"paintshop", psp, {130, 5, 2, 8, 9}, 4, {5, 5, 8, 9}},
        {"paintshop run past the target", psp, {0xFF, 5}, 3, {5, 5, 5}},
        {"wavefront", rla, {0xFE, 4, 5, 1, 6}, 4, {4, 5, 6, 6}},
        {"wavefront run past the target", rla, {100, 6}, 2, {6, 6}},
        {"modified huffman white 3 black 5", mh8, {0x83}, 1, {31}},
        {"thunderscan literal and repeat", thunder4, {0xC5, 0x03}, 4, {0x55, 0x55, E, E}},
        {"thunderscan 2-bit deltas", thunder4, {0xC1, 0x55}, 2, {0x12, 0x34}},
        {"thunderscan 3-bit deltas", [] { return std::make_unique<TThunderDecoder>(2); }, {0xC5, 0x9D}, 1, {0x58}},
        // Every row starts from 0 and fills whole bytes: row 1 is 5, 5, 5; row 2 the deltas 0, +1, +1.
        {"thunderscan rows of odd width", [] { return std::make_unique<TThunderDecoder>(3); }, {0xC5, 0x02, 0x45},
         4, {0x55, 0x5E, 0x01, 0x2E}},
        // A run longer than the row ends with the row; the next code starts the next one.
        {"thunderscan run cut at the row end", thunder4, {0xC7, 0x09, 0xC1, 0x40}, 4, {0x77, 0x77, 0x11, 0x11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoder = c.make();
        EXPECT_EQ(decode(*decoder, c.packed, c.unpacked), c.expected);
    }
}

TEST(Decoders, TargaPackets)
{
    // Encoding: pixels before the first equal pair go raw, then the run.
    const Bytes A{1, 2, 3}, B{4, 5, 6}, C{7, 8, 9};
    Bytes row;
    for (const Bytes* p : {&A, &A, &A, &B, &C})
        row.insert(row.end(), p->begin(), p->end());
    // A packet head holds the count minus one, with the top bit set for a run. A, A, A, B, C
    // becomes 130 (128 + 3 - 1) with one A, then 1 with the two raw pixels: 11 bytes for 15.
    TTargaRLEDecoder coder(24);
    Bytes out(2 * row.size());
    int64_t stored = 0;
    coder.Encode(row.data(), out.data(), 5, stored);
    out.resize(size_t(stored));
    EXPECT_EQ(out, (Bytes{130, 1, 2, 3, 1, 4, 5, 6, 7, 8, 9}));
    coder.Encode(A.data(), out.data(), 1, stored);
    // The count is set anew by each call, not added to the 11 from before.
    EXPECT_EQ(stored, 4);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 1, 2, 3}));

    // Long rows split packets at 128 pixels, and decode back.
    Bytes wide(300 * 3);
    // The first 200 pixels alternate between 0 and 1, so none equals its neighbour and they need
    // more than one raw packet. The last 100 are a single run of 7s.
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = i < 600 ? uint8_t(i / 3 % 2) : 7;
    Bytes packed(2 * wide.size());
    coder.Encode(wide.data(), packed.data(), 300, stored);
    packed.resize(size_t(stored));
    TTargaRLEDecoder decoder(24);
    EXPECT_EQ(decode(decoder, packed, 300, 900), wide);

    // A run packet whose pixel is cut off writes nothing.
    TTargaRLEDecoder cut(32);
    // 0x81 asks for two pixels of 4 bytes, but only 2 bytes follow, so all 8 target bytes must
    // keep the fill.
    EXPECT_EQ(decode(cut, {0x81, 1, 2}, 2, 8), Bytes(8, 0xEE));
}

TEST(Decoders, Deflate)
{
    auto zlibStream = [](const Bytes& data) {
        uLongf size = compressBound(uLong(data.size()));
        Bytes out(size);
        compress(out.data(), &size, data.data(), uLong(data.size()));
        out.resize(size);
        return out;
    };
    const Bytes first(100, 7), second{1, 2, 3, 4, 5};
    const Bytes a = zlibStream(first), b = zlibStream(second);

    // With auto reset each call is a zlib stream of its own.
    TLZ77Decoder strips(Z_PARTIAL_FLUSH, true);
    strips.StartDecoding();
    EXPECT_EQ(decode(strips, a, 100), first);
    // The second stream decodes only because the decoder starts over; otherwise it would stay at
    // the end of the first, as the next block shows.
    EXPECT_EQ(decode(strips, b, 5), second);
    strips.FinishDecoding();

    // Without it a second stream after the end decodes nothing; a target that is too small stops
    // inflate at its end.
    TLZ77Decoder once(Z_PARTIAL_FLUSH, false);
    once.StartDecoding();
    EXPECT_EQ(decode(once, a, 60), Bytes(60, 7));
    EXPECT_EQ(once.AvailableOutput(), 0);
    // AvailableInput counts the bytes inflate has not read yet. They are the tail of a, and the
    // next call has to go on from exactly there, with the stream still open inside the decoder.
    const Bytes rest(a.end() - once.AvailableInput(), a.end());
    EXPECT_EQ(decode(once, rest, 40), Bytes(40, 7));
    EXPECT_EQ(once.ZLibResult(), Z_STREAM_END);
    EXPECT_EQ(decode(once, b, 5), Bytes(5, 0xEE));
    once.FinishDecoding();

    TLZ77Decoder broken(Z_FINISH, false);
    broken.StartDecoding();
    // 0x78, 0x9C is a valid zlib header, but the low three bits of 0xFF announce a block type that
    // does not exist. The failure shows as a negative ZLibResult, not as an exception.
    EXPECT_EQ(decode(broken, {0x78, 0x9C, 0xFF, 0xFF}, 4), Bytes(4, 0xEE));
    EXPECT_LT(broken.ZLibResult(), 0);
    broken.FinishDecoding();
}

namespace {

struct FaxCase {
    const char* what;
    uint16_t compression;
    uint32_t group3Options;
    uint16_t fillOrder;
};

// A bilevel picture with short and long runs (past the extended make-up codes).
std::vector<Bytes> faxPicture(uint32_t width, uint32_t height)
{
    std::mt19937 random(7);
    const uint32_t rowBytes = (width + 7) / 8;
    std::vector<Bytes> rows(height, Bytes(rowBytes, 0));
    for (uint32_t y = 0; y < height; ++y) {
        if (y == 3)
            continue;  // one all-white row
        // Odd rows start on black. A fax row begins with a white code, so the encoder has to write
        // a white run of length 0 there.
        bool black = y % 2;
        for (uint32_t x = 0; x < width;) {
            // Row 5 is odd, so its single run makes it all black. About a quarter of the other
            // runs are drawn from 0 to 2999 pixels, past the 2560 of the longest make-up code; the
            // rest stay below 70, around the 63 a run can have without one. A run of 0 only
            // switches the colour.
            const uint32_t run = y == 5 ? width : (random() % 4 == 0 ? random() % 3000 : random() % 70);
            for (uint32_t i = 0; i < run && x < width; ++i, ++x)
                if (black)
                    rows[y][x / 8] |= uint8_t(0x80 >> (x % 8));
            black = !black;
        }
    }
    return rows;
}

}  // namespace

// The fax decoders read what libtiff's fax encoder writes, row for row.
TEST(Decoders, FaxCodesMatchLibtiff)
{
    const uint32_t width = 5000, height = 12;
    const auto rows = faxPicture(width, height);
    const FaxCase cases[] = {
        {"group 3", COMPRESSION_CCITTFAX3, 0, FILLORDER_MSB2LSB},
        {"group 3 with fill bits", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, FILLORDER_MSB2LSB},
        {"group 3 reversed bits", COMPRESSION_CCITTFAX3, 0, FILLORDER_LSB2MSB},
        {"modified huffman", COMPRESSION_CCITTRLE, 0, FILLORDER_MSB2LSB},
        {"modified huffman reversed bits", COMPRESSION_CCITTRLE, 0, FILLORDER_LSB2MSB},
        {"modified huffman word-aligned", COMPRESSION_CCITTRLEW, 0, FILLORDER_MSB2LSB},
    };
    // The handler is global to the process, so libtiff's warnings stay quiet in later tests as
    // well.
    TIFFSetWarningHandler(nullptr);
    for (const FaxCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = tempFile("fax.tif").string();
        TIFF* out = TIFFOpen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(out, TIFFTAG_FILLORDER, c.fillOrder);
        TIFFSetField(out, TIFFTAG_COMPRESSION, c.compression);
        // libtiff knows this tag only once the compression has been set, so the order matters.
        if (c.compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, c.group3Options);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
        for (uint32_t y = 0; y < height; ++y)
            ASSERT_EQ(TIFFWriteScanline(out, const_cast<uint8_t*>(rows[y].data()), y, 0), 1);
        TIFFClose(out);

        TIFF* in = TIFFOpen(file.c_str(), "r");
        ASSERT_NE(in, nullptr);
        const tmsize_t rawSize = TIFFRawStripSize(in, 0);
        Bytes raw(static_cast<size_t>(rawSize));
        // The raw read neither decompresses nor turns the bits round, so the decoder has to be
        // told when they are reversed.
        ASSERT_EQ(TIFFReadRawStrip(in, 0, raw.data(), rawSize), rawSize);
        TIFFClose(in);

        const bool reversed = c.fillOrder == FILLORDER_LSB2MSB;
        std::unique_ptr<TDecoder> decoder;
        if (c.compression == COMPRESSION_CCITTFAX3)
            decoder = std::make_unique<TCCITTFax3Decoder>(c.group3Options, reversed, width, false);
        else
            decoder = std::make_unique<TCCITTMHDecoder>(0, reversed, width, c.compression == COMPRESSION_CCITTRLEW);
        const uint32_t rowBytes = (width + 7) / 8;
        const Bytes got = decode(*decoder, raw, int64_t(rowBytes) * height);
        for (uint32_t y = 0; y < height; ++y)
            EXPECT_EQ(Bytes(got.begin() + y * rowBytes, got.begin() + (y + 1) * rowBytes), rows[y]) << "row " << y;
    }
}

TEST(Decoders, FaxDataThatEndsOrBreaks)
{
    // Cut anywhere, the decoders stop inside the target; rows before the cut stay right.
    const uint32_t width = 64, height = 4, rowBytes = 8;
    const auto rows = faxPicture(width, height);
    const std::string file = tempFile("cut.tif").string();
    TIFF* out = TIFFOpen(file.c_str(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
    for (uint32_t y = 0; y < height; ++y)
        TIFFWriteScanline(out, const_cast<uint8_t*>(rows[y].data()), y, 0);
    TIFFClose(out);
    TIFF* in = TIFFOpen(file.c_str(), "r");
    Bytes raw(size_t(TIFFRawStripSize(in, 0)));
    TIFFReadRawStrip(in, 0, raw.data(), tmsize_t(raw.size()));
    TIFFClose(in);
    // Goes from an empty block to the whole strip, with a new decoder for each length. The pixels
    // are dropped; the check is the guard zone inside decode.
    for (size_t cut = 0; cut <= raw.size(); ++cut) {
        TCCITTFax3Decoder decoder(0, false, width, false);
        decode(decoder, Bytes(raw.begin(), raw.begin() + cut), rowBytes * height);
    }
    // Codes that do not exist end the row; the next rows still come.
    TCCITTMHDecoder mh(0, false, 8, false);
    // The 16 zero bits match no code, so the first row comes out white, written as 0 and not left
    // at 0xEE. Decoding picks up again at 0x83, the row of 3 white and 5 black pixels.
    EXPECT_EQ(decode(mh, {0x00, 0x00, 0x83}, 2), (Bytes{0, 31}));
}

namespace {

// A JPEG-compressed TIFF strip by strip, with its tables and properties.
struct JpegTiff {
    TImageProperties properties;
    std::vector<Bytes> strips;
    Bytes rgb;  // libtiff's own decode, red, green, blue
};

// Writes a test picture with libtiff, then reads it back twice: raw strips as input for the
// decoder and decoded rows as the reference. The properties are filled in by hand to match the
// file.
JpegTiff writeJpegTiff(uint16_t photometric, uint32_t width, uint32_t height, uint32_t rowsPerStrip)
{
    JpegTiff t;
    const std::string file = tempFile("jpeg.tif").string();
    TIFF* out = TIFFOpen(file.c_str(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    if (photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    Bytes row(size_t(width) * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            row[3 * x] = uint8_t(x * 255 / width);
            row[3 * x + 1] = uint8_t(y * 255 / height);
            row[3 * x + 2] = uint8_t((x + y) % 2 ? 200 : 60);
        }
        TIFFWriteScanline(out, row.data(), y, 0);
    }
    TIFFClose(out);

    TIFF* in = TIFFOpen(file.c_str(), "r");
    uint32_t count = 0;
    void* tables = nullptr;
    // The table memory belongs to the TIFF handle, so it is copied before TIFFClose.
    if (TIFFGetField(in, TIFFTAG_JPEGTABLES, &count, &tables) && count > 0)
        t.properties.JPEGTables.assign(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + count);
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(in); ++s) {
        Bytes raw(size_t(TIFFRawStripSize(in, s)));
        TIFFReadRawStrip(in, s, raw.data(), tmsize_t(raw.size()));
        t.strips.push_back(std::move(raw));
    }
    // The colour mode is not stored in the file and has to be set again before reading, or the
    // scanlines would come back as subsampled YCbCr.
    if (photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    t.rgb.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        TIFFReadScanline(in, t.rgb.data() + size_t(y) * width * 3, y, 0);
    TIFFClose(in);

    TImageProperties& p = t.properties;
    p.Width = int32_t(width);
    p.Height = int32_t(height);
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    p.PlanarConfig = 1;
    p.ColorScheme = photometric == PHOTOMETRIC_YCBCR ? csYCbCr : csRGB;
    p.RowsPerStrip = {rowsPerStrip};
    p.YCbCrSubSampling = photometric == PHOTOMETRIC_YCBCR ? Bytes{2, 2} : Bytes{};
    p.BytesPerLine = width * 3;
    return t;
}

// Decodes every strip; the rows come out blue, green, red.
Bytes decodeStrips(JpegTiff& t)
{
    TImageProperties& p = t.properties;
    const uint32_t perStrip = p.RowsPerStrip[0];
    Bytes out(size_t(p.BytesPerLine) * uint32_t(p.Height));
    TTIFFJPEGDecoder decoder(p);
    decoder.StartDecoding();
    p.CurrentRow = 0;
    for (const Bytes& strip : t.strips) {
        // The last strip may be shorter: 37 rows in strips of 16 give 16, 16 and 5.
        const uint32_t rows = std::min<uint32_t>(perStrip, uint32_t(p.Height) - p.CurrentRow);
        const uint8_t* source = strip.data();
        uint8_t* target = out.data() + size_t(p.CurrentRow) * p.BytesPerLine;
        decoder.Decode(source, target, int64_t(strip.size()), int64_t(rows) * p.BytesPerLine);
        p.CurrentRow += rows;
    }
    decoder.FinishDecoding();
    return out;
}

}  // namespace

TEST(Decoders, TiffJpegStrips)
{
    // YCbCr samples and RGB ones (no colour conversion in the JPEG data).
    for (uint16_t photometric : {PHOTOMETRIC_RGB, PHOTOMETRIC_YCBCR}) {
        SCOPED_TRACE(photometric);
        JpegTiff t = writeJpegTiff(photometric, 45, 37, 16);
        ASSERT_FALSE(t.properties.JPEGTables.empty());
        ASSERT_EQ(t.strips.size(), 3u);
        const Bytes bgr = decodeStrips(t);
        int worst = 0;
        for (size_t i = 0; i < bgr.size(); i += 3)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(bgr[i + size_t(c)]) - int(t.rgb[i + 2 - size_t(c)])));
        EXPECT_LE(worst, 2);  // the same libjpeg, blue and red the right way round
    }
    JpegTiff t = writeJpegTiff(PHOTOMETRIC_YCBCR, 45, 37, 16);

    // A strip that ends early is said, not fatal.
    std::vector<std::string> warnings;
    // The sink captures the local vector, so it is taken out again before the test can return.
    SetWarningSink([&](const std::string& caption, const std::string& text) { warnings.push_back(caption + ": " + text); });
    t.strips[1].resize(t.strips[1].size() / 2);
    decodeStrips(t);
    SetWarningSink(nullptr);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.front(), "Warning: JPEG decompression error. Unexpected end of input.");
}

// Inside a block each property that was made to disagree with the JPEG data is put right before
// the next one is changed, so a message points to one cause.
TEST(Decoders, TiffJpegRefusals)
{
    {
        JpegTiff t = writeJpegTiff(PHOTOMETRIC_YCBCR, 16, 16, 16);
        t.properties.RowsPerStrip = {8};
        EXPECT_EQ(messageOf([&] { decodeStrips(t); }), "Improper JPEG strip/tile size.");
    }
    {
        JpegTiff t = writeJpegTiff(PHOTOMETRIC_YCBCR, 16, 16, 16);
        t.properties.BitsPerSample = 12;
        EXPECT_EQ(messageOf([&] { decodeStrips(t); }), "Improper JPEG data precision.");
        t.properties.BitsPerSample = 8;
        t.properties.SamplesPerPixel = 1;
        EXPECT_EQ(messageOf([&] { decodeStrips(t); }), "Improper JPEG component count.");
        t.properties.SamplesPerPixel = 3;
        t.properties.YCbCrSubSampling = {1, 1};
        EXPECT_EQ(messageOf([&] { decodeStrips(t); }), "Improper JPEG sampling factors.");
        t.properties.YCbCrSubSampling = {2, 2};
        t.properties.BytesPerLine = 47;  // narrower than a decoded row
        EXPECT_EQ(messageOf([&] { decodeStrips(t); }), "Improper JPEG strip/tile size.");
        t.properties.BytesPerLine = 48;
        EXPECT_EQ(messageOf([&] {
                      // Calls the decoder directly, because decodeStrips passes whole rows only.
                      // 16 * 48 - 1 = 767 bytes end inside the last row.
                      TTIFFJPEGDecoder decoder(t.properties);
                      decoder.StartDecoding();
                      decode(decoder, t.strips[0], 16 * 48 - 1);
                  }),
                  "Fractional JPEG scanline unsupported.");
        // Tables must be a tables-only stream: neither a whole image nor something else.
        t.properties.JPEGTables = t.strips[0];
        EXPECT_EQ(messageOf([&] { decodeStrips(t); }), "Bogus JPEG tables field.");
        t.properties.JPEGTables = {0x00, 0x01};
        EXPECT_EQ(messageOf([&] { decodeStrips(t); }), "Bogus JPEG tables field.");
    }
    {
        // Neither YCbCr nor RGB: libjpeg refuses to turn samples of unknown colour into blue,
        // green, red.
        JpegTiff t = writeJpegTiff(PHOTOMETRIC_RGB, 16, 16, 16);
        t.properties.ColorScheme = csCMY;
        std::string message;
        // The wording comes from libjpeg, so any message will do. If nothing is thrown, it stays
        // empty and the test fails.
        try {
            decodeStrips(t);
        } catch (const EGraphicCompression& e) {
            message = e.Message();
        }
        EXPECT_FALSE(message.empty());
    }
}
