/*
 * Converts headerless pixel data to bitmaps and back through TRAW, then does the same for whole
 * files whose format LoadRawFormat and SaveRawFormat pick by extension. TRAW works from its
 * Settings, which must be in place before decoding or encoding, or come from a side file when
 * UseHeaderFile is on. Decode and Encode wrap a new TRAW per call, so no settings carry over
 * between cases. LoadRawFormat returns false for a file it refuses, but throws when the file can't
 * be opened or a number in its header can't be parsed.
 */
#include "imaging/RawImage.h"

#include "FormatTestUtil.h"

using namespace qntest;

namespace {

// The defaults describe the simplest data: top row first, starting at byte 0, with the channels of
// a pixel side by side.
TRawImageSettings Settings(int w, int h, uint8_t mode, int offset = 0, bool bottomUp = false, uint8_t layout = rlPlain)
{
    return TRawImageSettings{w, h, mode, offset, uint8_t(bottomUp), layout};
}

// Also checks that the bitmap is 24-bit whatever the pixel mode, grey and unknown modes included.
// If LoadFromBytes throws, the exception passes through to the caller, which the tests of bad
// settings depend on.
RGBImage Decode(const TRawImageSettings& s, const std::vector<uint8_t>& data)
{
    TRAW raw;
    raw.Settings = s;
    raw.LoadFromBytes(data);
    EXPECT_EQ(raw.Bitmap->PixelFormat(), pf24bit);
    return ToRGB(*raw.Bitmap);
}

// `existing` stands for the former content of the file being written over; the encoder keeps its
// bytes before the data offset.
std::vector<uint8_t> Encode(const TRawImageSettings& s, const TBitmap& bmp, std::vector<uint8_t> existing = {})
{
    TRAW raw;
    raw.Settings = s;
    *raw.Bitmap = bmp;
    return raw.EncodeOver(std::move(existing));
}

// The picture takes ownership of a heap copy, so the caller's bitmap stays independent. Returning
// the same picture lets the call stand inside a save call.
TPicture& Picture(TPicture& pic, const TBitmap& bmp)
{
    pic.SetGraphic(std::make_unique<TBitmap>(bmp));
    return pic;
}

const TBitmap kRedBlue = MakeBitmap(2, 1, {255, 0, 0, 0, 0, 255});

} // namespace

TEST(RawImage, PixelModes)
{
    const std::vector<uint8_t> px = {10, 20, 30, 40, 50, 60};
    EXPECT_EQ(Decode(Settings(2, 1, rpmRGB), px).Pixels, px);
    EXPECT_EQ(Decode(Settings(2, 1, rpmBGR), px).Pixels, (std::vector<uint8_t>{30, 20, 10, 60, 50, 40}));
    // CMY is the complement of RGB: 0 gives 255 and 255 gives 0. CMYK below also takes off black:
    // 200 with black 100 gives 255 - 200 - 100 = -45, stored as 0, while 0 and 10 give 155 and
    // 145.
    EXPECT_EQ(Decode(Settings(1, 1, rpmCMY), {0, 255, 255}).Pixels, (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(Decode(Settings(2, 1, rpmGray), {7, 200}).Pixels, (std::vector<uint8_t>{7, 7, 7, 200, 200, 200}));
    // CMYK: 255 - colour - black, 0 below 0
    EXPECT_EQ(Decode(Settings(2, 1, rpmCMYK), {200, 0, 10, 100, 0, 0, 0, 255}).Pixels,
              (std::vector<uint8_t>{0, 155, 145, 0, 0, 0}));
    // an unknown mode leaves the blank picture of the requested size
    RGBImage blank = Decode(Settings(2, 2, 9), px);
    EXPECT_EQ(blank.Width, 2);
    EXPECT_EQ(blank.Pixels, std::vector<uint8_t>(12, 0));
}

// When reading, running out of data is no error. In the 2 x 2 CMY case 5 of 12 bytes are there:
// the first three make one pixel, and the two left over are dropped.
TEST(RawImage, OffsetBottomUpAndShortData)
{
    // the data offset skips a header; bottom-up puts the first stored row at the bottom
    EXPECT_EQ(Decode(Settings(1, 3, rpmGray, 2, true), {99, 99, 1, 2, 3}).Pixels,
              (std::vector<uint8_t>{3, 3, 3, 2, 2, 2, 1, 1, 1}));
    // data shorter than the picture: the rest stays as the new bitmap had it (no partial pixel)
    EXPECT_EQ(Decode(Settings(2, 2, rpmCMY), {0, 255, 255, 1, 2}).Pixels,
              (std::vector<uint8_t>{255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // An offset past the end of the data decodes to a blank picture; the encoder refuses such an
    // offset.
    EXPECT_EQ(Decode(Settings(1, 1, rpmRGB, 1000), {1, 2, 3}).Pixels, (std::vector<uint8_t>{0, 0, 0}));
    // width or height 0 or less: an empty bitmap
    EXPECT_EQ(Decode(Settings(0, 5, rpmRGB), {1, 2, 3}).Width, 0);
    EXPECT_EQ(Decode(Settings(-3, 5, rpmRGB), {1, 2, 3}).Width, 0);
}

TEST(RawImage, RunLengthAndPlanarLayouts)
{
    // count 0 produces nothing, count 255 produces 255 pixels
    std::vector<uint8_t> rle = {0, 9, 9, 9, 255, 1, 2, 3, 1, 4, 5, 6};
    // A packet is a count followed by one RGB pixel. The counts 0 + 255 + 1 add up to the width of
    // 256, so pixels 0 to 254 come from the second packet and pixel 255 from the third.
    RGBImage img = Decode(Settings(256, 1, rpmRGB, 0, false, rlRunLength), rle);
    EXPECT_EQ(std::vector<uint8_t>(img.Pixels.begin(), img.Pixels.begin() + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::vector<uint8_t>(img.Pixels.begin() + 254 * 3, img.Pixels.begin() + 255 * 3),
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::vector<uint8_t>(img.Pixels.end() - 3, img.Pixels.end()), (std::vector<uint8_t>{4, 5, 6}));
    // expansion stops at the picture's size however many packets follow
    std::vector<uint8_t> many;
    // These packets would expand to 25,500,000 pixels, of which the 3 x 1 picture takes three.
    for (int i = 0; i < 100000; ++i)
        many.insert(many.end(), {255, 1, 1, 1});
    EXPECT_EQ(Decode(Settings(3, 1, rpmRGB, 0, false, rlRunLength), many).Pixels, std::vector<uint8_t>(9, 1));
    // planar: three planes of width x height bytes
    EXPECT_EQ(Decode(Settings(2, 1, rpmRGB, 1, false, rlPlanar), {0, 1, 2, 3, 4, 5, 6}).Pixels,
              (std::vector<uint8_t>{1, 3, 5, 2, 4, 6}));
    // grey ignores the layout
    EXPECT_EQ(Decode(Settings(2, 1, rpmGray, 0, false, rlRunLength), {5, 6}).Pixels,
              (std::vector<uint8_t>{5, 5, 5, 6, 6, 6}));
}

TEST(RawImage, SizesFromTheUserAreChecked)
{
    // Multiplied in 32 bits, these sides would wrap to 1, and 70000 x 70000 to 605,032,704, both
    // of which look like possible sizes. The check must come before such a product is used.
    QN_EXPECT_THROW_MSG(Decode(Settings(0x7FFFFFFF, 0x7FFFFFFF, rpmRGB), {}), ERawImage,
                        "RAW: invalid image size 2147483647 x 2147483647");
    QN_EXPECT_THROW_MSG(Decode(Settings(70000, 70000, rpmRGB), {}), ERawImage, "RAW: invalid image size 70000 x 70000");
    QN_EXPECT_THROW_MSG(Decode(Settings(1, 1, rpmRGB, -4), {}), ERawImage, "RAW: invalid data offset -4");
}

TEST(RawImage, WritesEachModeAndLayout)
{
    const TBitmap two = MakeBitmap(2, 1, {255, 128, 0, 10, 20, 30});
    EXPECT_EQ(Encode(Settings(2, 1, rpmRGB), two), (std::vector<uint8_t>{255, 128, 0, 10, 20, 30}));
    EXPECT_EQ(Encode(Settings(2, 1, rpmBGR), two), (std::vector<uint8_t>{0, 128, 255, 30, 20, 10}));
    EXPECT_EQ(Encode(Settings(2, 1, rpmCMY), two), (std::vector<uint8_t>{0, 127, 255, 245, 235, 225}));
    // Grey is the red channel alone, not a weighted mean: (255, 128, 0) gives 255 and (10, 20, 30)
    // gives 10.
    EXPECT_EQ(Encode(Settings(2, 1, rpmGray), two), (std::vector<uint8_t>{255, 10}));
    // Black is the smallest of the three complements and is taken off each. For (10, 20, 30) they
    // are 245, 235 and 225, so black is 225 and the rest 20, 10 and 0.
    EXPECT_EQ(Encode(Settings(2, 1, rpmCMYK), two), (std::vector<uint8_t>{0, 127, 255, 0, 20, 10, 0, 225}));
    EXPECT_EQ(Encode(Settings(2, 1, rpmRGB, 0, false, rlPlanar), two), (std::vector<uint8_t>{255, 10, 128, 20, 0, 30}));
    // The encoder does no run-length packing: with that layout it writes the same bytes as with
    // the plain one.
    EXPECT_EQ(Encode(Settings(2, 1, rpmRGB, 0, false, rlRunLength), two), Encode(Settings(2, 1, rpmRGB), two));
    const TBitmap column = MakeBitmap(1, 2, {1, 2, 3, 4, 5, 6});
    // The lower row, 4 5 6, is stored first.
    EXPECT_EQ(Encode(Settings(1, 2, rpmRGB, 0, true), column), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
    // the bytes before the offset are kept and the rest replaced; an offset beyond them is refused
    EXPECT_EQ(Encode(Settings(1, 1, rpmRGB, 3), MakeBitmap(1, 1, {7, 8, 9}), {1, 2, 3, 4, 5, 6, 7}),
              (std::vector<uint8_t>{1, 2, 3, 7, 8, 9}));
    // Bytes 0 and 1 would have to be kept, but the existing data has just one.
    QN_EXPECT_THROW_MSG(Encode(Settings(1, 1, rpmRGB, 2), MakeBitmap(1, 1, {7, 8, 9}), {1}), ERawImage,
                        "RAW: the data offset 2 lies beyond the end of the file");
    // An unknown mode is an error when writing, although decoding with one gives a blank picture.
    EXPECT_THROW(Encode(Settings(1, 1, 5), MakeBitmap(1, 1, {7, 8, 9})), ERawImage);
}

TEST(RawImage, FilesAndTheHeaderSideFile)
{
    TempDir dir;
    TRAW raw;
    raw.Settings = Settings(2, 1, rpmCMYK, 4, true, rlPlain);
    raw.UseHeaderFile = true;
    *raw.Bitmap = kRedBlue;
    // The file must exist beforehand, since the offset of 4 keeps its first four bytes. Two CMYK
    // pixels end at 4 + 2 * 4 = 12, so the 13th byte shows that the old tail is cut off.
    WriteAll(dir / "a.raw", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    raw.SaveToFile(dir / "a.raw");
    EXPECT_EQ(ReadAll(dir / "a.raw"), (std::vector<uint8_t>{9, 9, 9, 9, 0, 255, 255, 0, 255, 255, 0, 0}));
    // The side file is five little-endian 32-bit integers: width 2, height 1, pixel mode 4, offset
    // 4 and bottom-up 1. The layout is not among them.
    EXPECT_EQ(ReadAll(dir / "a.raw.header"),
              (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0}));

    TRAW back;
    // No Settings are given here: size, mode, offset and row order all have to come from the side
    // file before the pixels are decoded.
    back.UseHeaderFile = true;
    back.LoadFromFile(dir / "a.raw");
    EXPECT_EQ(back.Settings.Width, 2);
    EXPECT_EQ(back.Settings.PixelMode, rpmCMYK);
    EXPECT_EQ(ToRGB(*back.Bitmap), ToRGB(kRedBlue));
    back.FreeBitmap();
    EXPECT_EQ(back.Bitmap, nullptr);

    TRAW missing;
    EXPECT_THROW(missing.LoadFromFile(dir / "none.raw"), EStreamError);
    missing.UseHeaderFile = true;
    WriteAll(dir / "b.raw", {1});
    // Two bytes are too few for the 20-byte side file. That gives ERawImage, whereas a data file
    // that can't be opened gives EStreamError.
    WriteAll(dir / "b.raw.header", {1, 2});
    EXPECT_THROW(missing.LoadFromFile(dir / "b.raw"), ERawImage);
}

TEST(RawFormats, PatternFiles)
{
    TempDir dir;
    TPicture pic;
    const TBitmap img = MakeBitmap(3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    SaveRawFormat(dir / "p.pat", Picture(pic, img));
    std::vector<uint8_t> f = ReadAll(dir / "p.pat");
    ASSERT_EQ(f.size(), 39u + 3 * 2 * 3);
    std::vector<uint8_t> head;
    // Big-endian words for header size, version, width, height and bytes per pixel. They take 20
    // bytes and the text after them 19, which makes the 39.
    for (uint32_t v : {39u, 1u, 3u, 2u, 3u})
        PutBE32(head, v);
    const std::string tail = "GPATLorvantica QN 6";
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 39), head);
    EXPECT_EQ(f[39], 1);  // the pixels overwrite the name's 0 byte
    TPicture back;
    ASSERT_TRUE(LoadRawFormat(dir / "p.pat", back));
    EXPECT_EQ(ToRGB(back.Bitmap()), ToRGB(img));

    // 1 byte per pixel is grey; 4 is refused
    f[19] = 1;
    // With one byte per pixel the 3 x 2 picture needs six bytes, so the first six of the old
    // pixels, 1 to 6, become its greys.
    f.resize(39 + 6);
    // The upper-case extension shows that the format is chosen without regard to case.
    WriteAll(dir / "g.PAT", f);
    ASSERT_TRUE(LoadRawFormat(dir / "g.PAT", back));
    EXPECT_EQ(ToRGB(back.Bitmap()).Pixels, (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6}));
    f[19] = 4;
    // 3 * 2 * 4 = 24 bytes are supplied so that the refusal comes from the pixel size and not from
    // missing data.
    f.resize(39 + 24);
    WriteAll(dir / "h.pat", f);
    TPicture untouched;
    EXPECT_FALSE(LoadRawFormat(dir / "h.pat", untouched));
    EXPECT_EQ(untouched.Graphic(), nullptr);
}

TEST(RawFormats, PhotoshopMTVAndMIFFHeaders)
{
    TempDir dir;
    TPicture pic;
    Picture(pic, kRedBlue);

    SaveRawFormat(dir / "a.psd", pic);
    std::vector<uint8_t> f = ReadAll(dir / "a.psd");
    // The 26-byte header gives 3 channels, height 1 before width 2, depth 8 and mode 3. An empty
    // colour section follows, then 70 bytes of resources in blocks of 28, 20 and 22. Six zero
    // bytes, an empty layer section and compression 0, come before the pixels.
    std::vector<uint8_t> want = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 8, 0, 3,
                                 0, 0, 0, 0, 0, 0, 0, 70,
                                 '8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16,
                                 0x00, 0x96, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x96, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05,
                                 '8', 'B', 'I', 'M', 0x03, 0xF3, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0,
                                 '8', 'B', 'I', 'M', 0x27, 0x10, 0, 0, 0, 0, 0, 10, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2,
                                 0, 0, 0, 0, 0, 0,
                                 255, 0, 0, 0, 0, 255};
    EXPECT_EQ(f, want);

    SaveRawFormat(dir / "a.mtv", pic);
    const std::string mtvHead = "2 1\n";
    want.assign(mtvHead.begin(), mtvHead.end());
    // One 0 byte separates the text line from the pixels, and the reader insists on it.
    want.insert(want.end(), {0, 255, 0, 0, 0, 0, 255});
    EXPECT_EQ(ReadAll(dir / "a.mtv"), want);
    TPicture back;
    ASSERT_TRUE(LoadRawFormat(dir / "a.mtv", back));
    EXPECT_EQ(ToRGB(back.Bitmap()), ToRGB(kRedBlue));
    // without the 0 byte the header is refused, unless the first pixel byte happens to be 0
    WriteAll(dir / "b.mtv", {'1', ' ', '1', '\n', 5, 6, 7});
    EXPECT_FALSE(LoadRawFormat(dir / "b.mtv", back));
    // A size that is no number throws EConvertError instead of returning false, so callers must
    // handle both outcomes.
    WriteAll(dir / "c.mtv", {'1', ' ', 'x', '\n', 0, 6, 7, 8});
    EXPECT_THROW(LoadRawFormat(dir / "c.mtv", back), EConvertError);

    SaveRawFormat(dir / "a.mif", pic);
    const std::string mif = "{\n  Created with Lorvantica\n}\nid=ImageMagick\nclass=DirectClass\ncolumns=2 rows=1\n\n:\n";
    want.assign(mif.begin(), mif.end());
    want.insert(want.end(), {255, 0, 0, 0, 0, 255});
    EXPECT_EQ(ReadAll(dir / "a.mif"), want);
    ASSERT_TRUE(LoadRawFormat(dir / "a.mif", back));
    EXPECT_EQ(ToRGB(back.Bitmap()), ToRGB(kRedBlue));

    // Files cut a little short load, the missing pixels left as the new bitmap had them; cut
    // to less than half of their pixels they are refused.
    const TBitmap wide = MakeBitmap(4, 1, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
    Picture(pic, wide);
    for (const char* ext : {".pat", ".mtv", ".mif"}) {
        SCOPED_TRACE(ext);
        const auto name = dir / (std::string("cut") + ext);
        SaveRawFormat(name, pic);
        std::vector<uint8_t> whole = ReadAll(name);
        // Of the 12 pixel bytes 8 remain: two whole pixels, and two odd bytes that are dropped.
        whole.resize(whole.size() - 4);
        WriteAll(name, whole);
        TPicture cut;
        ASSERT_TRUE(LoadRawFormat(name, cut));
        EXPECT_EQ(ToRGB(cut.Bitmap()).Pixels,
                  (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 0, 0, 0, 0, 0, 0}));
        // Now 5 bytes remain, less than half of 12, and the file is refused.
        whole.resize(whole.size() - 3);
        WriteAll(name, whole);
        EXPECT_FALSE(LoadRawFormat(name, cut));
    }
    // The saves that follow expect the red and blue picture again.
    Picture(pic, kRedBlue);

    SaveRawFormat(dir / "a.raw", pic);
    EXPECT_EQ(ReadAll(dir / "a.raw"), (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));

    // Saving a picture without a graphic does nothing: no file appears and no exception is thrown.
    TPicture empty;
    SaveRawFormat(dir / "e.psd", empty);
    EXPECT_FALSE(std::filesystem::exists(dir / "e.psd"));
}

TEST(RawFormats, AliasPixAndRefusedHeaders)
{
    TempDir dir;
    // Big-endian 16-bit words give width 3, height 1, two zeros and depth 24. Each packet is a
    // count, then blue, green, red; the counts 2 + 1 fill the row.
    std::vector<uint8_t> pix = {0, 3, 0, 1, 0, 0, 0, 0, 0, 24, 2, 10, 20, 30, 1, 40, 50, 60};
    WriteAll(dir / "a.pix", pix);
    TPicture back;
    ASSERT_TRUE(LoadRawFormat(dir / "a.pix", back));
    EXPECT_EQ(ToRGB(back.Bitmap()).Pixels, (std::vector<uint8_t>{30, 20, 10, 30, 20, 10, 60, 50, 40}));
    // The same bytes load under .img, so both extensions lead to one reader.
    WriteAll(dir / "a.img", pix);
    EXPECT_TRUE(LoadRawFormat(dir / "a.img", back));

    // Each entry breaks one condition. The short .pix has 9 of 10 header bytes. The huge .pat
    // claims 16384 x 16384 x 3 bytes, about 805 million, in a 24-byte file, and the lying one puts
    // its pixels at 4096 in a file of 27. The .bmp has an extension that this loader doesn't take.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> refused = {
        {"bits.pix", {0, 1, 0, 1, 0, 0, 0, 0, 0, 8, 1, 1, 2, 3}},
        {"zero.pix", {0, 0, 0, 1, 0, 0, 0, 0, 0, 24, 1, 1, 2, 3}},
        {"short.pix", {0, 1, 0, 1, 0, 0, 0, 0, 0}},
        {"huge.pix", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 24, 255, 1, 2, 3}},  // more than the file holds
        {"huge.mtv", {'9', '0', '0', '0', ' ', '9', '0', '0', '0', '\n', 0, 1, 2, 3}},
        {"huge.pat", {0, 0, 0, 24, 0, 0, 0, 1, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0, 3, 'G', 'P', 'A', 'T'}},
        {"lies.pat", {0, 0, 0x10, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 'G', 'P', 'A', 'T', 1, 2, 3}},
        {"nocolon.mif", {'c', 'o', 'l', 'u', 'm', 'n', 's', '=', '1', ' ', 'r', 'o', 'w', 's', '=', '1', '\n', 1, 2, 3}},
        {"nosize.mif", {'i', 'd', '\n', ':', '\n', 1, 2, 3}},
        {"a.bmp", {1, 2, 3}},
    };
    for (const auto& [name, bytes] : refused) {
        SCOPED_TRACE(name);
        WriteAll(dir / name, bytes);
        // A new picture each time shows that a refusal doesn't leave a half-loaded graphic behind.
        TPicture pic;
        EXPECT_FALSE(LoadRawFormat(dir / name, pic));
        EXPECT_EQ(pic.Graphic(), nullptr);
    }
    EXPECT_THROW(LoadRawFormat(dir / "missing.pat", back), EStreamError);
}
