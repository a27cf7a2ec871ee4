/*
 * Writes small bitmaps as ADA containers and checks both the stored bytes and the pixels that come
 * back. Most tests go through save, which builds a descriptor and calls WriteADAStream, and then
 * either look at fixed byte offsets or call load and compare pictures. Others drive TMultipleImage
 * directly to put several named entries, a link or frames into one stream, and the last goes
 * through TImages and files on disk. The byte offsets fit only the first entry after the
 * eight-byte header, so a test that reads raw data must write that entry first.
 */
#include "imaging/AdvancedImage.h"
#include "imaging/ImageIO.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

// Sets three fields and leaves the others as the TIONDescriptor constructor made them. The bits
// count for one channel, not for a pixel: with adaRGB, 8 bits give 3 bytes a pixel and 16 bits
// give 6.
std::array<uint8_t, 66> descriptor(int32_t codec, int32_t model, int32_t bits)
{
    TIONDescriptor d;
    d.Set(TIONDescriptor::CodecOffset, codec);
    d.Set(TIONDescriptor::ModelOffset, model);
    d.Set(TIONDescriptor::BitsOffset, bits);
    return d.Bytes;
}

// The callback returns 0xRRGGBB and the bitmap stores blue first, so 0x102030 lands in memory as
// 30 20 10. The cast to uint8_t drops whatever lies above each channel's byte.
TBitmap picture24(int w, int h, const std::function<uint32_t(int, int)>& rgb)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = rgb(x, y);
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
        }
    return b;
}

TBitmap onePixel(uint8_t r, uint8_t g, uint8_t b)
{
    return picture24(1, 1, [=](int, int) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; });
}

// Returns the whole container, header included. The alpha flag asks for an alpha entry besides the
// colour entry, which makes sense only for a 32-bit bitmap.
std::vector<uint8_t> save(const TBitmap& bitmap, int32_t codec, int32_t model, int32_t bits, bool alpha = false)
{
    TMemoryStream s;
    WriteADAStream(s, bitmap, descriptor(codec, model, bits), 90, false, alpha);
    return s.Data();
}

// A false result is recorded with EXPECT_TRUE, since the ASSERT macros cannot be used in a
// function that returns a value; the caller then goes on with whatever bitmap it got. Exceptions
// from the reader pass through to the test.
TBitmap load(const std::vector<uint8_t>& file)
{
    TMemoryStream s(file);
    TBitmap out;
    EXPECT_TRUE(ReadADAStream(s, out));
    return out;
}

// Chunk data offsets of a program-written file: the first entry's descriptor and data.
constexpr size_t kDescriptorAt = 8 + 31, kSizeAt = 8 + 97, kDataAt = 8 + 105;

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not shift
// into the sign of an int. The vector must reach at least to at + 3.
int32_t le32(const std::vector<uint8_t>& f, size_t at)
{
    return int32_t(uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24);
}

// Trusts the size field of the file for the length of the copy, so use it on files that save has
// just made and not on patched or shortened ones.
std::vector<uint8_t> firstEntryData(const std::vector<uint8_t>& f)
{
    const size_t n = size_t(le32(f, kSizeAt));
    return std::vector<uint8_t>(f.begin() + kDataAt, f.begin() + kDataAt + n);
}

// Returns the largest difference of a single colour byte. Alpha is left out, and each bitmap has
// its own pixel step, so a 24-bit picture can be compared with a 32-bit one. The loops follow the
// size of a, so b must be at least as large.
int maxDifference(const TBitmap& a, const TBitmap& b)
{
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    const int ba = BitsOfPixelFormat(a.PixelFormat()) / 8, bb = BitsOfPixelFormat(b.PixelFormat()) / 8;
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(a.ScanLine(y)[ba * x + c] - b.ScanLine(y)[bb * x + c]));
    return worst;
}

}  // namespace

// The size adds up as 8 header bytes, 105 bytes of entry head and 3 bytes for the one pixel, 116
// in all.
TEST(ADA, OnePixelRGBFileIs116Bytes)
{
    std::vector<uint8_t> f = save(onePixel(0x30, 0x20, 0x10), adaStandard, adaRGB, 8);
    ASSERT_EQ(f.size(), 116u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "ION*");
    // The chunk length is big-endian and does not count the eight header bytes: 116 - 8 = 108.
    EXPECT_EQ((std::vector<uint8_t>(f.begin() + 4, f.begin() + 8)), (std::vector<uint8_t>{0, 0, 0, 108}));
    // The version and the descriptor fields are little-endian, unlike the chunk length and the
    // node kind.
    EXPECT_EQ(le32(f, 8), 1);              // version
    EXPECT_EQ(f[8 + 17], 0);               // pad byte
    EXPECT_EQ(f[8 + 21], 1);               // node kind 1, big-endian at 18-21
    // The length 9 is given explicitly so that the closing zero byte takes part in the comparison;
    // kind NORI and name MAIN stand directly one after the other.
    EXPECT_EQ(std::string(f.begin() + 8 + 22, f.begin() + 8 + 31), std::string("NORIMAIN\0", 9));
    EXPECT_EQ(le32(f, kDescriptorAt), adaStandard);
    EXPECT_EQ(le32(f, kDescriptorAt + 20), 1);
    EXPECT_EQ(le32(f, kDescriptorAt + 36), adaRGB);
    EXPECT_EQ(le32(f, kDescriptorAt + 28), 0);  // reserved fields of program files are zero
    EXPECT_EQ(le32(f, kSizeAt), 3);
    EXPECT_EQ(firstEntryData(f), (std::vector<uint8_t>{0x10, 0x20, 0x30}));

    TBitmap back = load(f);
    EXPECT_EQ(back.PixelFormat(), pf24bit);
    EXPECT_EQ(back.ScanLine(0)[2], 0x30);
}

TEST(ADA, ColourModelValues)
{
    // CMY is stored in reverse, yellow first: 255 - 3, 255 - 2, 255 - 1. CMYK is stored in the
    // order of its letters: the largest channel is 200, so K = 255 - 200 = 55 and C, M, Y are 200
    // less each channel, 100, 50, 0. Grey 20 agrees with the mean, 61 div 3, whereas a weighted
    // luma would give 22. The last three columns differ from the input where the conversion loses
    // something, as with pure red, which returns as 254 from YCbCr and 253 from YUV.
    const struct {
        int32_t model;
        uint8_t r, g, b;
        std::vector<uint8_t> stored;
        uint8_t backR, backG, backB;
    } cases[] = {
        {adaGrayScale, 31, 20, 10, {20}, 20, 20, 20},
        {adaCMY, 1, 2, 3, {252, 253, 254}, 1, 2, 3},
        {adaCMYK, 100, 150, 200, {100, 50, 0, 55}, 100, 150, 200},
        {adaYCbCr, 255, 0, 0, {76, 85, 255}, 254, 0, 0},
        {adaYUV, 255, 255, 255, {255, 128, 128}, 255, 255, 255},
        {adaYUV, 255, 0, 0, {76, 84, 255}, 253, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> f = save(onePixel(c.r, c.g, c.b), adaStandard, c.model, 8);
        EXPECT_EQ(firstEntryData(f), c.stored) << c.model;
        TBitmap back = load(f);
        const uint8_t* p = back.ScanLine(0);
        EXPECT_EQ(p[2], c.backR) << c.model;
        EXPECT_EQ(p[1], c.backG) << c.model;
        EXPECT_EQ(p[0], c.backB) << c.model;
    }
}

// A wider sample holds the 8-bit value shifted up, not scaled: 0x30 becomes 0x3000 at 16 bits and
// 0x00300000 at 32 bits, where the topmost byte stays zero.
TEST(ADA, ChannelSizesWidenEverySample)
{
    TBitmap pic = picture24(3, 2, [](int x, int y) { return uint32_t(0x102030 + x * 0x010101 + y * 0x100000); });
    std::vector<uint8_t> f16 = save(pic, adaStandard, adaRGB, 16);
    std::vector<uint8_t> d16 = firstEntryData(f16);
    ASSERT_EQ(d16.size(), 6u * 3 * 2);
    EXPECT_EQ(d16[0], 0);
    EXPECT_EQ(d16[1], 0x30);  // blue of pixel 0 as 0x3000 little-endian
    std::vector<uint8_t> d32 = firstEntryData(save(pic, adaStandard, adaRGB, 32));
    ASSERT_EQ(d32.size(), 12u * 3 * 2);
    EXPECT_EQ((std::vector<uint8_t>(d32.begin(), d32.begin() + 4)), (std::vector<uint8_t>{0, 0, 0x30, 0}));
    EXPECT_EQ(maxDifference(load(f16), pic), 0);
}

// Runs 4 codecs x 7 models x 3 channel sizes, 84 files. The models are walked by number, so the
// loop depends on their values being 1 to 7.
TEST(ADA, RoundTripEveryModelChannelSizeAndCodec)
{
    // A smooth picture of few colours, so that the paletted model is exact and chroma sharing small.
    TBitmap pic = picture24(9, 7, [](int x, int y) {
        // No channel overflows into the next: red ends at 120, green at 108 and blue at 140. The
        // 63 pixels cannot need more colours than a palette of 256 entries holds.
        return uint32_t((40 + 10 * x) << 16 | (60 + 8 * y) << 8 | (90 + 4 * x + 3 * y));
    });
    TBitmap grey = picture24(9, 7, [](int x, int y) { return uint32_t(0x010101 * (30 + 20 * x + y)); });
    for (int32_t codec : {adaStandard, adaHuffman, adaDelta, adaJPEG})
        for (int32_t model = 1; model <= 7; ++model)
            for (int32_t bits : {8, 16, 32}) {
                // The grey model drops the colour, so only a source that is grey already can come
                // back within the tolerance.
                const TBitmap& source = model == adaGrayScale ? grey : pic;
                std::vector<uint8_t> f = save(source, codec, model, bits);
                TBitmap back = load(f);
                // The codec is looked at before the model because JPEG and delta are lossy and may
                // replace the model asked for. Zero remains for the two lossless codecs with
                // models that convert exactly.
                int tolerance = 0;
                if (codec == adaJPEG)
                    tolerance = 12;
                else if (codec == adaDelta)
                    tolerance = 12;  // quantised to multiples of 3 and one U, V per three pixels
                else if (model == adaYCbCr || model == adaYUV)
                    tolerance = 3;
                EXPECT_LE(maxDifference(back, source), tolerance)
                    << "codec " << codec << " model " << model << " bits " << bits;
            }
}

// The descriptor in the file may differ from the one asked for. Delta turns any of the models
// tried here into YUV with 8-bit channels, while JPEG changes RGB to YCbCr but leaves grey alone.
TEST(ADA, ForcedModelAndCodecCombinations)
{
    TBitmap pic = onePixel(10, 200, 30);
    std::vector<uint8_t> delta = save(pic, adaDelta, adaRGB, 16);
    EXPECT_EQ(le32(delta, kDescriptorAt + 36), adaYUV);
    EXPECT_EQ(le32(delta, kDescriptorAt + 44), 8);
    EXPECT_EQ(le32(delta, kDescriptorAt + 62), 3);  // row length 3 x width
    EXPECT_EQ(le32(save(pic, adaDelta, adaYCbCr, 32), kDescriptorAt + 44), 8);
    std::vector<uint8_t> jpeg = save(pic, adaJPEG, adaRGB, 8);
    EXPECT_EQ(le32(jpeg, kDescriptorAt + 36), adaYCbCr);
    EXPECT_EQ(le32(save(pic, adaJPEG, adaGrayScale, 8), kDescriptorAt + 36), adaGrayScale);

    // The alpha plane with codec 5 keeps the grey model and holds a one-component JPEG.
    TMultipleImage ada;
    // The descriptor asks for YCbCr on purpose: the alpha entry has to be written as grey all the
    // same, without changing the setting for entries added later.
    ada.Descriptor.Bytes = descriptor(adaJPEG, adaYCbCr, 8);
    ada.SetBitmap(picture24(8, 8, [](int x, int) { return uint32_t(0x010101 * (x * 30)); }));
    ada.AddAlphaImage("MAIN");
    EXPECT_EQ(ada.Descriptor.ColorModel(), adaYCbCr);  // restored after the entry
    TMemoryStream s;
    ada.SaveToStream(s);
    const std::vector<uint8_t>& f = s.Data();
    EXPECT_EQ(std::string(f.begin() + 8 + 22, f.begin() + 8 + 26), "ALPI");
    EXPECT_EQ(le32(f, kDescriptorAt + 36), adaGrayScale);
    // FF D8 is the JPEG start-of-image marker, so the entry data is a JPEG stream of its own.
    EXPECT_EQ(f[kDataAt], 0xFF);
    EXPECT_EQ(f[kDataAt + 1], 0xD8);
}

// The callback ignores y, so all rows are equal and every difference from the row above is zero.
// Three pixels make one group of 5 bytes, three Y with one shared U and V, which is why a width of
// 3 gives one group a row.
TEST(ADA, DeltaStoresFirstRowThenZeros)
{
    TBitmap pic = picture24(3, 4, [](int x, int) { return uint32_t(0x405060 + 0x0A0B0C * x); });
    std::vector<uint8_t> packed = firstEntryData(save(pic, adaDelta, adaYUV, 8));
    std::vector<uint8_t> grouped(64);
    // For uncompress this is the buffer's capacity on entry and the number of bytes written on
    // return, so it must be set before the call.
    uLongf n = uLongf(grouped.size());
    ASSERT_EQ(uncompress(grouped.data(), &n, packed.data(), uLong(packed.size())), Z_OK);
    // 12 pixels are 4 groups of 5 bytes; the first group is the first row.
    ASSERT_EQ(n, 20u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NE(grouped[i], 0) << i;
    for (size_t i = 5; i < 20; ++i)
        EXPECT_EQ(grouped[i], 0) << i;
}

// The alpha values 60 * x + y differ for every pixel, so swapped rows or columns would show. The
// zlib codec is lossless, which allows an exact comparison.
TEST(ADA, AlphaPlaneRoundTripAndNameMismatch)
{
    TBitmap pic;
    pic.SetPixelFormat(pf32bit);
    pic.SetSize(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = pic.ScanLine(y) + 4 * x;
            p[0] = uint8_t(10 * x), p[1] = uint8_t(20 * y), p[2] = 200, p[3] = uint8_t(60 * x + y);
        }
    TBitmap back = load(save(pic, adaHuffman, adaRGB, 8, true));
    ASSERT_EQ(back.PixelFormat(), pf32bit);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(back.ScanLine(y)[4 * x + 3], 60 * x + y);

    // An alpha entry of another name is not paired.
    TMultipleImage ada;
    ada.Descriptor.Bytes = descriptor(adaStandard, adaRGB, 8);
    ada.SetBitmap(onePixel(1, 2, 3));
    ada.AddNormalImage("MAIN");
    ada.AddAlphaImage("OTHER");
    TMemoryStream s;
    ada.SaveToStream(s);
    EXPECT_EQ(load(s.Data()).PixelFormat(), pf24bit);
}

// Entries and links are nodes read in the order in which they were written, and reading one also
// loads its picture into reader.Bitmap. The red byte tells which picture is loaded: 1 for FIRST,
// 200 for SECOND.
TEST(ADA, LinkNodeLoadsTheNamedEntry)
{
    TMultipleImage ada;
    ada.Descriptor.Bytes = descriptor(adaStandard, adaRGB, 8);
    ada.SetBitmap(onePixel(1, 2, 3));
    ada.AddNormalImage("FIRST");
    ada.SetBitmap(onePixel(200, 100, 50));
    ada.AddNormalImage("SECOND");
    // The link carries its own kind number and text, and then the name and kind of the entry it
    // points to.
    ada.WriteNode(TNode{2, "see first", "FIRST", "NORI"});
    TMemoryStream s;
    ada.SaveToStream(s);

    TMultipleImage reader;
    s.SetPosition(0);
    ASSERT_TRUE(reader.LoadFromStream(s));
    TNode node;
    reader.ReadNode(node);
    EXPECT_EQ(node.EntryName, "FIRST");
    reader.ReadNode(node);
    EXPECT_EQ(node.EntryName, "SECOND");
    EXPECT_EQ(reader.Bitmap.ScanLine(0)[2], 200);
    reader.ReadNode(node);
    EXPECT_EQ(node.Kind, 2);
    EXPECT_EQ(node.LinkText, "see first");
    EXPECT_EQ(node.EntryKind, "NORI");
    // The red byte goes back from 200 to 1, which shows that reading the link loaded the picture
    // of its target.
    EXPECT_EQ(reader.Bitmap.ScanLine(0)[2], 1);

    std::string last;
    // Three nodes were written but only two are counted, since a link is not an entry. The second
    // argument receives the name of the last entry counted.
    EXPECT_EQ(reader.CountEntries("", last), 2);
    EXPECT_EQ(last, "SECOND");
    EXPECT_EQ(reader.CountEntries("ALPI", last), 0);
    // Entry numbers start at 1, and a number past the last entry gives an empty name and no
    // exception.
    EXPECT_EQ(reader.GetEntryName(2, "NORI"), "SECOND");
    EXPECT_EQ(reader.GetEntryName(3, ""), "");
    // Loading by name does not depend on the reading position: SECOND lies before the link that
    // was read last.
    EXPECT_TRUE(reader.LoadImage("SECOND", "NORI"));
    EXPECT_EQ(reader.Bitmap.ScanLine(0)[2], 200);
    EXPECT_FALSE(reader.LoadImage("THIRD", "NORI"));
    EXPECT_EQ(reader.Bitmap.Width(), 1);  // unchanged
    // This failure differs from the one before it: here the bitmap is cleared, while a name that
    // is not found leaves the loaded picture in place.
    EXPECT_FALSE(reader.LoadImage("", "NORI"));
    EXPECT_TRUE(reader.Bitmap.Empty());
}

TEST(ADA, FramesComeInTurnAndStartAgain)
{
    TMultipleImage ada;
    ada.Descriptor.Bytes = descriptor(adaHuffman, adaRGB, 8);
    for (uint8_t v : {10, 20, 30}) {
        ada.SetBitmap(onePixel(v, v, v));
        // The three entries share one name and the middle one is of another kind, so the walk over
        // the frames has to select by kind.
        ada.AddImage("f", v == 20 ? "NORI" : "FRAM");
    }
    TMemoryStream s;
    ada.SaveToStream(s);
    TMultipleImage reader;
    s.SetPosition(0);
    ASSERT_TRUE(reader.LoadFromStream(s));
    std::vector<int> seen;
    // Three calls for two frames: the third one has to wrap round to the first frame.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(reader.LoadNextFrame());
        seen.push_back(reader.Bitmap.ScanLine(0)[0]);
    }
    EXPECT_EQ(seen, (std::vector<int>{10, 30, 10}));
}

// There are two ways to refuse. A missing file, an empty stream and a wrong version give false,
// while bytes that do not begin with the container's id raise EVIFFBadID.
TEST(ADA, ContainersThatDoNotOpen)
{
    TIONImage ada;
    EXPECT_FALSE(ada.OpenFile("/nonexistent/file.ada"));
    TMemoryStream empty;
    EXPECT_FALSE(ada.LoadFromStream(empty));
    std::vector<uint8_t> f = save(onePixel(1, 2, 3), adaStandard, adaRGB, 8);
    // Byte 8 is the low byte of the little-endian version, the first field after the id and the
    // length.
    f[8] = 2;  // version 2
    TMemoryStream wrongVersion(f);
    EXPECT_FALSE(ada.LoadFromStream(wrongVersion));
    // After a failed load the object acts as a container without entries, and asking it for a
    // picture or a count raises nothing.
    EXPECT_FALSE(ada.LoadImage("MAIN", "NORI"));
    std::string last;
    EXPECT_EQ(ada.CountEntries("", last), 0);
    // Not an IFF file at all.
    TMemoryStream png(std::vector<uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0});
    EXPECT_THROW(ada.LoadFromStream(png), EVIFFBadID);
}

TEST(ADA, DamagedFilesFailCleanly)
{
    TBitmap pic = picture24(5, 4, [](int x, int y) { return uint32_t(0x203040 * (x + 1) + y); });
    // Takes the file by value, so the valid original stays whole for the next case and calls can
    // be nested to patch two fields. A negative value goes through uint32_t: -4 is written as FC
    // FF FF FF.
    auto patched = [](std::vector<uint8_t> f, size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
        return f;
    };
    const std::vector<uint8_t> raw = save(pic, adaStandard, adaRGB, 8);
    const std::vector<uint8_t> zip = save(pic, adaHuffman, adaRGB, 8);
    const std::vector<uint8_t> delta = save(pic, adaDelta, adaYUV, 8);
    const std::vector<uint8_t> jpeg = save(pic, adaJPEG, adaYCbCr, 8);
    std::vector<uint8_t> badZip = zip;
    // The fill skips the two-byte zlib header, so the damage is met only inside the deflate data.
    // The low three bits of 0xFF mean a last block of type 3.
    std::fill(badZip.begin() + kDataAt + 2, badZip.begin() + kDataAt + 10, 0xFF);  // reserved block type
    std::vector<uint8_t> badJpeg = jpeg;
    badJpeg[kDataAt + 1] = 0;  // no start-of-image marker
    // Each case changes one thing in a valid file. The picture has 5 x 4 x 3 = 60 bytes of
    // samples, so a width of 6 would need 72 and a height of 40 would need 600.
    const struct {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"entry size beyond the chunk", patched(raw, kSizeAt, 1000)},
        {"width larger than the data", patched(raw, kDescriptorAt + 20, 6)},
        {"huge width", patched(raw, kDescriptorAt + 20, 0x7FFFFFFF)},
        {"negative height", patched(raw, kDescriptorAt + 24, -4)},
        {"unknown model", patched(raw, kDescriptorAt + 36, 9)},
        {"zlib output shorter than the picture", patched(zip, kDescriptorAt + 24, 40)},
        {"bad zlib data", badZip},
        {"delta with row length 0", patched(delta, kDescriptorAt + 62, 0)},
        {"delta picture larger than its data", patched(delta, kDescriptorAt + 20, 500)},
        {"bad JPEG data", badJpeg},
        {"JPEG size beyond the chunk", patched(jpeg, kSizeAt, 100000)},
    };
    for (const auto& c : cases) {
        TMemoryStream s(c.file);
        TBitmap out;
        EXPECT_THROW(ReadADAStream(s, out), Exception) << c.what;
    }
    // Declared sizes are weighed with everything the load holds (widened samples, row data and the
    // picture) before anything is inflated: 16384 x 16383 16-bit RGB would take 3 GiB.
    const std::vector<uint8_t> wide = save(pic, adaHuffman, adaRGB, 16);
    {
        // The samples alone would take 268419072 x 6 = 1610514432 bytes, which still fits a signed
        // 32-bit number, so a check of that product for overflow would let them through.
        TMemoryStream s(patched(patched(wide, kDescriptorAt + 20, 16384), kDescriptorAt + 24, 16383));
        TBitmap out;
        // The message is compared because a later failure to inflate would raise an Exception too;
        // only this text shows that the size check refused the file.
        try {
            ReadADAStream(s, out);
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "ADA: invalid image size 16384 x 16383");
        }
    }
    // Every truncation of every codec either loads what is there or raises; none may crash.
    for (const auto* file : {&raw, &zip, &delta, &jpeg})
        for (size_t n = 0; n < file->size(); ++n) {
            // Starts with the empty file and ends one byte short of the full one. Only Exception
            // is caught, so anything thrown outside that family fails the test.
            TMemoryStream s(std::vector<uint8_t>(file->begin(), file->begin() + n));
            TBitmap out;
            try {
                ReadADAStream(s, out);
            } catch (const Exception&) {
            }
        }
}

// Red and green together already make all 1200 pixels different, against 256 palette entries.
TEST(ADA, PalettedModelReducesTrueColour)
{
    // More colours than the palette holds: octree quantisation with Stucki diffusion.
    TBitmap pic = picture24(40, 30, [](int x, int y) { return uint32_t((x * 6) << 16 | (y * 8) << 8 | (x * y) % 256); });
    std::vector<uint8_t> f = save(pic, adaStandard, adaPaletted, 16);
    // The palette takes 256 x 3 bytes, followed by one index byte for each pixel; the 16 bits
    // asked for do not widen the indices.
    EXPECT_EQ(firstEntryData(f).size(), 768u + 40 * 30);
    TBitmap back = load(f);
    // Sums over bytes, not pixels, so both bitmaps must be 24-bit. The limit below is on the mean
    // of 3600 differences, so single pixels may be further off.
    int64_t total = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40 * 3; ++x)
            total += std::abs(back.ScanLine(y)[x] - pic.ScanLine(y)[x]);
    EXPECT_LE(total / (40 * 30 * 3), 6);  // diffusion trades single pixels for the average
    EXPECT_EQ(f, save(pic, adaStandard, adaPaletted, 16));  // the same bytes both times
}

TEST(ADA, SaveAndLoadThroughTImages)
{
    // The directory has a fixed name and is removed at the end of the test. A run stopped by an
    // ASSERT leaves it behind, which create_directories tolerates the next time.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qn_ada_test";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "picture.ada").string();
    TImages images;
    images.AskOptions = 0;
    TBitmap& bmp = images.Picture.Bitmap();
    bmp.SetPixelFormat(pf32bit);
    bmp.SetSize(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = bmp.ScanLine(y) + 4 * x;
            // The alpha edge at x = 8 falls on the border of the 8 x 8 JPEG blocks, so no block
            // mixes 255 with 0. The codec is lossy all the same, hence the limits 240 and 15
            // below.
            p[0] = uint8_t(8 * x), p[1] = uint8_t(8 * y), p[2] = 128, p[3] = uint8_t(x < 8 ? 255 : 0);
        }
    ASSERT_EQ(images.SaveImageFile(file), 1);  // default options: JPEG codec, YCbCr, alpha plane

    TImages loaded;
    ASSERT_TRUE(loaded.LoadImageFile(file));
    TBitmap& back = loaded.Picture.Bitmap();
    EXPECT_EQ(loaded.PixelFormatName, "32 bit True Colors");
    ASSERT_EQ(back.PixelFormat(), pf32bit);
    EXPECT_GE(back.ScanLine(5)[4 * 2 + 3], 240);
    EXPECT_LE(back.ScanLine(5)[4 * 13 + 3], 15);

    std::filesystem::remove(file);
    // Where the container class returns false for a missing file, TImages raises an exception.
    EXPECT_THROW(loaded.LoadImageFile(file), Exception);
    {
        // The inner scope ends the life of the stream before the file is opened for loading. The
        // length 12 is given because the text contains zero bytes.
        TFileStream junk(file, fmCreate);
        junk.WriteBuffer("FORM\0\0\0\4ILBM", 12);
    }
    EXPECT_THROW(loaded.LoadImageFile(file), EInvalidGraphic);
    // Truncated: the chunk length runs past the end of the file.
    std::vector<uint8_t> cut = save(onePixel(1, 2, 3), adaStandard, adaRGB, 8);
    // 60 bytes keep the header but end inside the 105-byte entry head, before the size field at
    // 105.
    cut.resize(60);
    TMemoryStream(cut).SaveToFile(file);
    EXPECT_THROW(loaded.LoadImageFile(file), EInvalidGraphic);
    // Opens, but holds no entry.
    TMultipleImage none;
    TMemoryStream headerOnly;
    // Nothing was added, so the stream holds a container that opens but has no picture to show.
    none.SaveToStream(headerOnly);
    headerOnly.SaveToFile(file);
    EXPECT_THROW(loaded.LoadImageFile(file), EInvalidGraphic);
    std::filesystem::remove_all(dir);
}
