/*
 * Checks icon and cursor files byte by byte along two routes: the loader for palette and 24-bit
 * images, which turns magenta into the mask and back, and the separate reader and writer for
 * 32-bit images with alpha. Save and Load wrap the first route, and OneImageIcon builds small
 * files whose size fields can be made to disagree. Offsets in the tests follow the file layout: a
 * 6-byte header, 16 bytes per directory entry, then a 40-byte image header, so a single image
 * starts at 22 and its data at 62. The cursor hotspot is state outside the bitmap, kept per thread
 * between a load and a save.
 */
#include "JpegTiffTestUtil.h"

#include "imaging/ICOLoader.h"
#include "imaging/Icon32.h"
#include "imaging/IconList.h"

#include <cstring>
#include <thread>

using namespace fmt_test;

namespace {

// Little-endian, with no range check: at + 3 must lie inside the vector. The casts come before the
// shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t DWord(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t Word(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

std::vector<uint8_t> Save(TLinearBitmap& b, const std::string& ext = "ICO")
{
    TICOLoader loader;
    TMemoryStream s;
    loader.SaveToStream(s, ext, b);
    return s.Data();
}

TLinearBitmap Load(const std::vector<uint8_t>& bytes, const std::string& ext = "ICO")
{
    TICOLoader loader;
    TMemoryStream s(bytes);
    TLinearBitmap b;
    loader.LoadFromStream(s, ext, b);
    return TLinearBitmap(b);
}

// Needs a 24-bit bitmap, since it steps three bytes per pixel.
void SetBGR(TLinearBitmap& b, int x, int y, uint8_t blue, uint8_t green, uint8_t red)
{
    uint8_t* p = b.ScanLine(y) + 3 * x;
    p[0] = blue;
    p[1] = green;
    p[2] = red;
}

// An icon file of one image with the given entry and header sizes.
std::vector<uint8_t> OneImageIcon(int entryW, int entryH, int infoW, int infoH, int bits, int type = 1,
                                  uint16_t w1 = 1, uint16_t w2 = 0)
{
    TIconList list;
    list.FileType = type;
    // The image header's height counts the colour rows and the mask rows together, so a 16 x 16
    // icon has infoH 32 and the list is given half of it.
    TIconImage& im = list.NewImage(infoW, infoH / 2, bits);
    im.Word1 = w1;
    im.Word2 = w2;
    TMemoryStream s;
    list.SaveToStream(s);
    std::vector<uint8_t> b = s.Data();
    // The size fields are patched after saving, so that the entry can contradict the image header.
    // Bytes 6 and 7 are the entry's width and height; 22 + 8 is the low byte of the header's
    // height.
    b[6] = uint8_t(entryW);
    b[7] = uint8_t(entryH);
    b[22 + 8] = uint8_t(infoH);
    b[22 + 9] = uint8_t(infoH >> 8);
    return b;
}

TBitmap Bitmap32(int w, int h)
{
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.ScanLine(y) + 4 * x;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 200;
            // Alpha runs from 0 to 240 over 16 columns and wraps to 0 at column 16 in wider
            // pictures.
            p[3] = uint8_t(x * 16);
        }
    return b;
}

}  // namespace

TEST(ICOLoader, MagentaBecomesMaskAndComesBack)
{
    TLinearBitmap b;
    b.New(5, 3, pf24bitCode);
    b.FillBytes(0x33);
    SetBGR(b, 1, 0, 0xFF, 0, 0xFF);  // magenta, top row
    SetBGR(b, 4, 2, 0xFF, 0, 0xFF);
    const std::vector<uint8_t> file = Save(b);
    // One 24-bit image: colour rows of 16 bytes, mask rows of 4, both bottom-up.
    ASSERT_EQ(file.size(), 6u + 16 + 40 + 3 * 16 + 3 * 4);
    // Five 24-bit pixels take 15 bytes, padded to 16; five mask bits take one byte, padded to 4.
    const size_t colour = 6 + 16 + 40, mask = colour + 48;
    EXPECT_EQ(Word(file, 22 + 14), 24);
    const uint8_t* topRow = &file[colour + 2 * 16];
    EXPECT_EQ(topRow[3], 0);  // the magenta pixel is black in the colour bits
    EXPECT_EQ(topRow[4], 0);
    EXPECT_EQ(topRow[5], 0);
    // The leftmost pixel is the highest bit of a mask byte: column 1 is 0x80 >> 1 = 0x40, and
    // column 4 is 0x80 >> 4 = 0x08. The top row is the third one stored.
    EXPECT_EQ(file[mask + 2 * 4], 0x40);  // top row, column 1
    EXPECT_EQ(file[mask + 0 * 4], 0x08);  // bottom row, column 4

    TLinearBitmap back = Load(file);
    ASSERT_EQ(back.PixelFormat, pf24bitCode);
    ASSERT_EQ(back.Size, b.Size);
    EXPECT_EQ(std::memcmp(back.Map, b.Map, size_t(b.Size)), 0);
}

TEST(ICOLoader, PaletteImagesChooseFourOrEightBits)
{
    TLinearBitmap b;
    b.New(4, 2, pf8bitCode);
    std::memset(b.Palette, 0, 768);
    for (int i = 0; i < 256; ++i)
        b.Palette[3 * i + 1] = uint8_t(i);  // green ramp
    b.Palette[3 * 200] = 0xFF;  // entry 200 is magenta
    b.Palette[3 * 200 + 1] = 0;
    b.Palette[3 * 200 + 2] = 0xFF;
    // Apart from the magenta index 200, the highest index is 15, so 4 bits are enough. Index 200
    // itself does not fit and survives through the mask.
    const uint8_t px[] = {1, 15, 200, 3, 0, 7, 200, 9};
    // Rows of 4 one-byte pixels need no padding, so both can be copied at once.
    std::memcpy(b.Map, px, 8);
    std::vector<uint8_t> four = Save(b);
    EXPECT_EQ(Word(four, 22 + 14), 4);
    EXPECT_EQ(four[6 + 2], 16);  // colour count
    // The terms are file header, entry, image header, 16 palette entries of 4 bytes, two colour
    // rows of 2 bytes padded to 4, and two mask rows.
    EXPECT_EQ(four.size(), 6u + 16 + 40 + 16 * 4 + 2 * 4 + 2 * 4);
    TLinearBitmap back = Load(four);
    ASSERT_EQ(back.PixelFormat, pf8bitCode);
    EXPECT_EQ(back.ScanLine(0)[1], 15);
    EXPECT_EQ(back.ScanLine(1)[3], 9);
    // The magenta pixels come back in magenta, at the added entry 255.
    EXPECT_EQ(back.ScanLine(0)[2], 255);
    EXPECT_EQ(back.Palette[765], 0xFF);
    EXPECT_EQ(back.Palette[766], 0);
    EXPECT_EQ(back.Palette[767], 0xFF);

    b.Map[0] = 16;  // an index above 15 needs 8 bits
    std::vector<uint8_t> eight = Save(b);
    EXPECT_EQ(Word(eight, 22 + 14), 8);
    // The colour count is a single byte, so 256 colours are written as 0.
    EXPECT_EQ(eight[6 + 2], 0);
    TLinearBitmap back8 = Load(eight);
    // The saved palette blanks the magenta entry, so the loader's 8-bit route paints magenta
    // into a true-colour picture.
    ASSERT_EQ(back8.PixelFormat, pf24bitCode);
    EXPECT_EQ(back8.ScanLine(0)[3 * 2 + 2], 0xFF);
    EXPECT_EQ(back8.ScanLine(0)[3 * 2 + 1], 0);
    EXPECT_EQ(back8.ScanLine(0)[1], 16);  // green of index 16
}

TEST(IconList, OneBitRowsAndSizeChecks)
{
    TIconImage one(16, 16, 1);
    // Sixteen one-bit pixels fill 2 bytes, and rows are rounded up to 4. The palette has two
    // entries of 4 bytes.
    EXPECT_EQ(one.XorLineBytes, 4);
    EXPECT_EQ(one.AndLineBytes, 4);
    EXPECT_EQ(one.PaletteSize, 8);
    EXPECT_THROW(TIconImage(4, 4, 32), Exception);

    // A 32 x 32 entry over a 32 x 64 header loads; 48 x 96 under 32 x 32 does not.
    EXPECT_EQ(Load(OneImageIcon(32, 32, 32, 64, 1)).Width, 32);
    try {
        Load(OneImageIcon(32, 32, 48, 96, 4));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Size mismatch in icon 0");
    }
}

TEST(ICOLoader, ErrorsAndLimits)
{
    TLinearBitmap big;
    // The width alone breaks the limit here; the height of 10 would fit.
    big.New(300, 10, pf24bitCode);
    try {
        Save(big);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Image is too large for icon");
    }
    // A valid header of type 1 whose image count is 0.
    const std::vector<uint8_t> empty = {0, 0, 1, 0, 0, 0};
    try {
        Load(empty);
        FAIL();
    } catch (const ELinearBitmap& e) {
        EXPECT_STREQ(e.what(), "No icons in file");
    }
    // 32-bit images are not for the registry route.
    try {
        Load(OneImageIcon(16, 16, 16, 32, 8));  // valid first
        std::vector<uint8_t> b = OneImageIcon(16, 16, 16, 32, 8);
        // Changes only the low byte of the image header's bit depth. The same file loaded just
        // before, so the new depth is what gets refused.
        b[22 + 14] = 32;
        Load(b);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Unsupported pixel format");
    }
}

TEST(ICOLoader, HostileFilesFailCleanly)
{
    const std::vector<uint8_t> good = OneImageIcon(16, 16, 16, 32, 4);
    // The cut falls inside the mask, which is the last 64 bytes of a 16 x 16 image.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 10);
    std::vector<uint8_t> farOffset = good;
    // Bytes 18 to 21 are the entry's image offset, now 0x7FFFFFFF, far past the end.
    farOffset[18] = 0xFF;
    farOffset[19] = 0xFF;
    farOffset[20] = 0xFF;
    farOffset[21] = 0x7F;
    // 65535 entries that all point at the one image.
    std::vector<uint8_t> many(good.begin(), good.begin() + 6);
    // The count field becomes 0xFFFF = 65535, the most it can hold.
    many[4] = 0xFF;
    many[5] = 0xFF;
    for (int i = 0; i < 65535; ++i)
        many.insert(many.end(), good.begin() + 6, good.begin() + 22);
    // Offsets in the copies still say 22: point them all at the image after the directory.
    const uint32_t imageAt = uint32_t(many.size());
    for (int i = 0; i < 65535; ++i) {
        size_t e = 6 + 16 * size_t(i) + 12;
        for (int k = 0; k < 4; ++k)
            many[e + k] = uint8_t(imageAt >> (8 * k));
    }
    many.insert(many.end(), good.begin() + 22, good.end());
    for (const auto* bytes : {&truncated, &farOffset}) {
        try {
            Load(*bytes);
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Read less than expected");
        }
    }
    // Overlapping entries are legal but capped in total; this file stays well below the cap.
    EXPECT_EQ(Load(many).Width, 16);
}

TEST(ICOLoader, CursorHotspotIsPerThread)
{
    TLinearBitmap b;
    b.New(4, 4, pf24bitCode);
    b.FillBytes(0);
    // Earlier loads on this thread may have left another hotspot, and the check after the join
    // expects 0.
    TICOLoader::SetHotspot(0, 0);
    // The worker has to read the hotspot itself, because its values are not visible from the main
    // thread.
    std::thread worker([] {
        Load(OneImageIcon(16, 16, 16, 32, 4, 2, 7, 9), "CUR");
        EXPECT_EQ(TICOLoader::HotspotX(), 7);
        EXPECT_EQ(TICOLoader::HotspotY(), 9);
    });
    worker.join();
    EXPECT_EQ(TICOLoader::HotspotX(), 0);
    Load(OneImageIcon(16, 16, 16, 32, 4, 2, 3, 5), "CUR");
    // Neither the bitmap nor a shared loader carries the hotspot from the load to this save, as
    // Load and Save each make their own loader. It travels through the thread's static state.
    const std::vector<uint8_t> cur = Save(b, "CUR");
    EXPECT_EQ(Word(cur, 2), 2);
    EXPECT_EQ(Word(cur, 6 + 4), 3);
    EXPECT_EQ(Word(cur, 6 + 6), 5);
}

TEST(Icon32, SixteenPixelIconIsExactly1150Bytes)
{
    TempDir dir;
    const TBitmap bmp = Bitmap32(16, 16);
    ASSERT_TRUE(SaveIcon32File(dir / "a.ico", bmp));
    const std::vector<uint8_t> file = ReadAll(dir / "a.ico");
    ASSERT_EQ(file.size(), 1150u);
    EXPECT_EQ(Word(file, 2), 1);
    EXPECT_EQ(Word(file, 4), 1);
    EXPECT_EQ(Word(file, 6 + 6), 32);
    // The entry's size covers 40 header bytes, 16 x 16 x 4 = 1024 pixel bytes and 16 mask rows of
    // 4. The header's own size field, checked below, counts the pixels alone.
    EXPECT_EQ(DWord(file, 6 + 8), 1128u);
    EXPECT_EQ(DWord(file, 6 + 12), 22u);
    EXPECT_EQ(DWord(file, 22 + 8), 32u);
    EXPECT_EQ(DWord(file, 22 + 20), 1024u);
    // Bottom row first.
    EXPECT_EQ(DWord(file, 62), DWord(std::vector<uint8_t>(bmp.ScanLine(15), bmp.ScanLine(15) + 4), 0));

    TIcon32 icon;
    icon.LoadFromFile(dir / "a.ico");
    ASSERT_TRUE(icon.IsAlpha);
    ASSERT_EQ(icon.Bitmap.Width(), 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(icon.Bitmap.Pixel(x, y), DWord(std::vector<uint8_t>(bmp.ScanLine(y) + 4 * x, bmp.ScanLine(y) + 4 * x + 4), 0));

    // Each size is 40 + 4 x n x n + n mask rows. For 48 the mask row is 6 bytes padded to 8, so 40
    // + 9216 + 384 = 9640.
    const int sizes[][2] = {{22, 2064}, {32, 4264}, {48, 9640}, {64, 16936}, {128, 67624}};
    for (const auto& s : sizes) {
        const std::vector<uint8_t> e = EncodeIcon32(Bitmap32(s[0], s[0]));
        EXPECT_EQ(e.size(), size_t(22 + s[1])) << s[0];
    }
}

TEST(Icon32, UnsupportedSizeReportsFailureAndWritesNothing)
{
    TempDir dir;
    EXPECT_FALSE(SaveIcon32File(dir / "b.ico", Bitmap32(24, 24)));
    // Both sides are sizes of the supported list or its neighbours, but the picture is not square.
    EXPECT_FALSE(SaveIcon32File(dir / "c.ico", Bitmap32(16, 32)));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.ico"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c.ico"));
}

TEST(Icon32, TwentyFourBitPicturesAreWrittenOpaque)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(16, 16);
    const std::vector<uint8_t> e = EncodeIcon32(b);
    ASSERT_EQ(e.size(), 1150u);
    // Offset 62 + 3 is the alpha byte of the first stored pixel, which the 24-bit source does not
    // have.
    EXPECT_EQ(e[62 + 3], 255);
}

TEST(Icon32, OtherIconsAndHostileFiles)
{
    TIcon32 icon;
    icon.LoadFromBytes(OneImageIcon(16, 16, 16, 32, 8));
    EXPECT_FALSE(icon.IsAlpha);
    EXPECT_TRUE(icon.IsEmpty());

    // The 32-bit image of a two-image file lies after both entries: the entry's offset is used.
    std::vector<uint8_t> one = EncodeIcon32(Bitmap32(16, 16));
    std::vector<uint8_t> two(one.begin(), one.begin() + 22);
    // With two entries the image starts at 6 + 2 x 16 = 38. The offset fields sit at 18 and 34,
    // and both are set to that.
    two[4] = 2;
    two.insert(two.end(), one.begin() + 6, one.begin() + 22);  // second entry, same image
    const uint32_t at = 38;
    for (int k = 0; k < 4; ++k)
        two[18 + k] = two[34 + k] = uint8_t(at >> (8 * k));
    two.insert(two.end(), one.begin() + 22, one.end());
    icon.LoadFromBytes(two);
    ASSERT_TRUE(icon.IsAlpha);
    // Row 15 is stored first, so its pixel 3 lies 12 bytes into the pixel data.
    EXPECT_EQ(icon.Bitmap.Pixel(3, 15), DWord(one, 62 + 12));

    // Truncated pixels, lying sizes, width 0 (256) and offsets past the end never read outside.
    std::vector<uint8_t> cut(one.begin(), one.begin() + 300);
    icon.LoadFromBytes(cut);
    EXPECT_TRUE(icon.IsAlpha);
    std::vector<uint8_t> lying = one;
    // The image header still says 16, so the resulting width of 256 comes from the entry.
    lying[6] = 0;
    lying[22 + 20] = 0xFF;
    lying[22 + 21] = 0xFF;
    lying[22 + 22] = 0xFF;
    icon.LoadFromBytes(lying);
    EXPECT_EQ(icon.Bitmap.Width(), 256);
    std::vector<uint8_t> far = one;
    far[21] = 0x7F;
    icon.LoadFromBytes(far);
    // The previous load had set this to true, so a load that finds nothing has to clear the
    // earlier result.
    EXPECT_FALSE(icon.IsAlpha);
    icon.LoadFromBytes({});
    EXPECT_FALSE(icon.IsAlpha);
}
