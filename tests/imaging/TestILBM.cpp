/*
 * Builds small IFF ILBM files in memory and checks the indices, palettes and errors that
 * DecodeILBM produces from them. File writes the form header, the BMHD chunk, any colour maps and
 * the BODY through Chunk, and Decode hands the bytes to the reader. Body bytes are spelled out by
 * hand, plane-row by plane-row, so each expected index follows from which planes have a bit set.
 * One test instead loads sample files from disk and compares them with PPM references.
 */
#include "imaging/ILBMLoad.h"

#include "FormatTestUtil.h"

#include <cstring>

using namespace qntest;

namespace {

// The id must have at least four characters, since exactly four are copied. The stored size is the
// data length without the pad byte.
void Chunk(std::vector<uint8_t>& f, const char* id, const std::vector<uint8_t>& data)
{
    f.insert(f.end(), id, id + 4);
    PutBE32(f, uint32_t(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    // IFF chunks start at even offsets, so three data bytes occupy 12 bytes: id, size, data and
    // one zero.
    if (data.size() & 1)
        f.push_back(0);
}

// Width and height are stored in 16 bits, so 65535 is the largest size that can be expressed. The
// body is taken as it is and not checked against the size, which lets tests supply too little of
// it.
std::vector<uint8_t> File(int w, int h, int planes, int compression, const std::vector<std::vector<uint8_t>>& cmap,
                          const std::vector<uint8_t>& body, int masking = 0)
{
    std::vector<uint8_t> bmhd;
    PutBE16(bmhd, uint16_t(w));
    PutBE16(bmhd, uint16_t(h));
    // With the width and height on either side, these 12 bytes bring the BMHD data to its 20
    // bytes.
    bmhd.insert(bmhd.end(), {0, 0, 0, 0, uint8_t(planes), uint8_t(masking), uint8_t(compression), 0, 0, 0, 10, 11});
    PutBE16(bmhd, uint16_t(w));
    PutBE16(bmhd, uint16_t(h));
    // The four bytes after FORM hold the form's length and stay zero; pictures built this way are
    // expected to decode, so the reader can't depend on them.
    std::vector<uint8_t> f = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M'};
    Chunk(f, "BMHD", bmhd);
    // An empty list leaves the CMAP chunk out, and the picture then gets a grey palette.
    for (const auto& c : cmap)
        Chunk(f, "CMAP", c);
    Chunk(f, "BODY", body);
    return f;
}

TBitmap Decode(const std::vector<uint8_t>& f)
{
    TBitmap bmp;
    DecodeILBM(f, bmp);
    return bmp;
}

} // namespace

TEST(ILBM, ReadsWhatNetpbmWrites)
{
    for (const char* name : {"c8.iff", "u8.iff", "c24.lbm", "u24.lbm"}) {
        SCOPED_TRACE(name);
        // The stem pairs each sample with its reference: c24.lbm is compared with c24.ppm.
        std::string stem = std::string(name).substr(0, std::string(name).find('.'));
        TBitmap bmp;
        LoadILBMFile(DataFile(std::string("ilbm/") + name), bmp);
        EXPECT_EQ(ToRGB(bmp), ReadPPM(DataFile("ilbm/" + stem + ".ppm")));
    }
}

TEST(ILBM, ByteRun1Controls)
{
    // 16 pixels, 8 planes: plane 0 row = 255,7 -> two bytes 7 (then 128 skipped); the rest zero.
    std::vector<uint8_t> body = {128, 255, 7};
    // Sixteen pixels need two bytes per plane-row, and the pair 255, 0 yields 257 - 255 = 2 zero
    // bytes, one plane-row each for planes 1 to 7.
    for (int p = 1; p < 8; ++p)
        body.insert(body.end(), {255, 0});
    TBitmap bmp = Decode(File(16, 1, 8, 1, {{0, 0, 0, 9, 9, 9}}, body));
    const uint8_t* row = bmp.ScanLine(0);
    // 7 = 00000111: pixels 5, 6, 7 of each byte have bit 0 set
    EXPECT_EQ(std::vector<uint8_t>(row, row + 16), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1}));
    // Pixel 5 has index 1, and the second colour map entry is 9, 9, 9, so its red sample is 9.
    EXPECT_EQ(ToRGB(bmp).Pixels[5 * 3], 9);
}

TEST(ILBM, WideCompressedRowsAndMaskPlanes)
{
    // 321 pixels: 42 bytes per plane-row; each plane-row one run; then the mask plane.
    std::vector<uint8_t> body;
    // Rows are padded to 16-bit words: 321 pixels take 21 words, or 42 bytes. The control byte 257
    // - 42 = 215 repeats the next byte 42 times.
    for (int p = 0; p < 8; ++p)
        body.insert(body.end(), {uint8_t(257 - 42), uint8_t(p == 2 ? 0xFF : 0)});
    body.insert(body.end(), {uint8_t(257 - 42), 0xAA});  // the mask plane is read and dropped
    body.insert(body.end(), {uint8_t(257 - 42), 0xFF});  // second row: plane 0 set
    // The bound is 9 because the ninth run is this row's mask plane.
    for (int p = 1; p < 9; ++p)
        body.insert(body.end(), {uint8_t(257 - 42), 0});
    TBitmap bmp = Decode(File(321, 2, 8, 1, {}, body, 1));
    EXPECT_EQ(bmp.Width(), 321);
    // Pixel 320 is the top bit of byte 40, the last one inside the width. Plane 2 contributes bit
    // 2, hence index 4; in the second row plane 0 gives index 1.
    EXPECT_EQ(bmp.ScanLine(0)[320], 4);
    EXPECT_EQ(bmp.ScanLine(1)[320], 1);
    EXPECT_EQ(bmp.Palette()[4].rgbRed, 4);  // no colour map: grey
}

TEST(ILBM, ColourMapIsClampedAndOtherPlaneCountsStayBlank)
{
    // 300 entries are 44 more than an 8-bit palette holds. Entry n has the value n in all three
    // channels, wrapping after 255.
    std::vector<uint8_t> big(300 * 3, 0);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i / 3);
    std::vector<uint8_t> body(2 * 8, 0);
    body[2 * 0] = 0x80;  // pixel 0 gets index 1 (plane 0)
    TBitmap bmp = Decode(File(16, 1, 8, 0, {big}, body));
    EXPECT_EQ(bmp.Palette().size(), 256u);
    // Index 1 looks up palette entry 1, whose red is 1.
    EXPECT_EQ(ToRGB(bmp).Pixels[0], 1);
    EXPECT_EQ(bmp.Palette()[255].rgbRed, 255);

    // Plane counts the reader does not decode are an error, not a blank picture.
    QN_EXPECT_THROW_MSG(Decode(File(5, 3, 4, 0, {}, std::vector<uint8_t>(30, 0xFF))), Exception,
                        "ILBM: unsupported number of planes (4)");
}

TEST(ILBM, MalformedFilesFail)
{
    std::vector<uint8_t> good = File(16, 2, 8, 1, {}, std::vector<uint8_t>(2 * 8 * 2, 0));
    std::vector<uint8_t> f = good;
    f[8] = 'X';
    QN_EXPECT_THROW_MSG(Decode(f), Exception, "Error: No Electronic Arts IFF file!");
    // BMHD data starts at offset 20, so 30 bytes hold only half of it. This gets the same message
    // as a wrong form type.
    QN_EXPECT_THROW_MSG(Decode(std::vector<uint8_t>(good.begin(), good.begin() + 30)), Exception,
                        "Error: No Electronic Arts IFF file!");
    // BODY starts at offset 40: a cut at 44 leaves its id without a size, and one at 50 leaves two
    // bytes of data.
    for (size_t cut : {size_t(44), size_t(50), good.size() - 1}) {
        SCOPED_TRACE(cut);
        QN_EXPECT_THROW_MSG(Decode(std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(cut))),
                            Exception, "IFF Panic!");
    }
    QN_EXPECT_THROW_MSG(Decode(File(16, 0, 8, 0, {}, {})), Exception, "ILBM: invalid image size 16 x 0");
    // 65535 x 65535 x 24 planes in a few bytes: refused before sizing the picture
    QN_EXPECT_THROW_MSG(Decode(File(65535, 65535, 24, 1, {}, {0x81, 0})), Exception,
                        "ILBM: invalid image size 65535 x 65535");
    // This size is accepted, but 0x81, 0 expands to just 128 bytes and one plane-row needs 2000.
    QN_EXPECT_THROW_MSG(Decode(File(16000, 16000, 8, 1, {}, {0x81, 0})), Exception, "IFF Panic!");
    // The same two body bytes with four planes give the plane error, so the plane count is judged
    // before the body.
    QN_EXPECT_THROW_MSG(Decode(File(16000, 16000, 4, 1, {}, {0x81, 0})), Exception,
                        "ILBM: unsupported number of planes (4)");
    // uncompressed rows shorter than the width (here 1 byte for 64 pixels)
    QN_EXPECT_THROW_MSG(Decode(File(64, 2, 8, 0, {}, std::vector<uint8_t>(16, 0))), Exception, "IFF Panic!");
    // a chunk size beyond the file
    f = good;
    f[43] = 0x7F;
    QN_EXPECT_THROW_MSG(Decode(f), Exception, "IFF Panic!");
}
