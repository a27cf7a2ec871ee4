/*
 * Pins down the in-memory bitmap and the registry that picks a loader by file extension. The
 * bitmap tests set a few bytes, run one operation and compare bytes worked out by hand. Format
 * codes appear as plain numbers: 3 is 8-bit with a palette, 5 is 16-bit grey, 6 is 24-bit and 7 is
 * 32-bit. The registry tests use small loaders defined here, which show how an extension is
 * matched and how a loader that only knows files is served through streams.
 */
#include "imaging/LinarBitmap.h"
#include "imaging/WMFLoader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Returns an empty string when nothing is thrown, so comparing with an expected message also
// checks that the call failed. Exceptions of other types pass through.
std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

} // namespace

TEST(LinearBitmap, NewChecksFormatBeforeSize)
{
    TLinearBitmap b;
    EXPECT_EQ(messageOf([&] { b.New(0, 5, 6); }), "Invalid bitmap size");
    // Size and format are both wrong here, and the format is the one reported.
    EXPECT_EQ(messageOf([&] { b.New(0, 0, 4); }), "Unsupported pixel format");
    // 64-bit checks: 65536 x 65536 x 4 overflows 32 bits and exceeds the cap.
    EXPECT_EQ(messageOf([&] { b.New(65536, 65536, 7); }), "Invalid bitmap size");
    EXPECT_EQ(messageOf([&] { b.New(2147483647, 2, 6); }), "Invalid bitmap size");
    // The refused calls above must leave the bitmap empty, not half set up.
    EXPECT_FALSE(b.Present);
    EXPECT_EQ(b.PixelFormat, pfNoImage);

    b.New(3, 2, 6);
    b.Map[0] = 77;
    b.New(3, 2, 6);
    EXPECT_EQ(b.Map[0], 77); // same arguments keep the pixels
    // Rows are packed without padding: 3 pixels * 3 bytes = 9, and two rows make 18.
    EXPECT_EQ(b.BytesPerLine, 9);
    EXPECT_EQ(b.Size, 18);
    EXPECT_EQ(b.Palette, nullptr);
}

TEST(LinearBitmap, ChangePixelFormatValues)
{
    TLinearBitmap b;
    b.New(1, 1, 6);
    b.Map[0] = 255, b.Map[1] = 128, b.Map[2] = 64;
    b.ChangePixelFormat(3);
    // The index is laid out RRRGGGBB. Red 64 >> 5 = 2, green 128 >> 5 = 4 and blue 255 >> 6 = 3
    // give 2 * 32 + 4 * 4 + 3 = 83. The palette entry then holds the levels 73, 146 and 255 for
    // those steps.
    EXPECT_EQ(b.Map[0], 83);
    EXPECT_EQ(b.Palette[3 * 83 + 2], 73);
    EXPECT_EQ(b.Palette[3 * 83 + 1], 146);
    EXPECT_EQ(b.Palette[3 * 83], 255);
    // The eight steps are i * 255 / 7, rounded: step 2 is 72.86, so 73. Shifting i by 5 puts it in
    // the red bits.
    const int levels[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b.Palette[3 * (i << 5) + 2], levels[i]);

    TLinearBitmap g;
    g.New(1, 1, 5);
    // The sample is 0x1234, low byte first. Only its high byte 0x12 reaches the three colour
    // channels, and the fourth byte becomes 0.
    g.Map[0] = 0x34, g.Map[1] = 0x12;
    g.ChangePixelFormat(7);
    EXPECT_EQ(std::vector<int>(g.Map, g.Map + 4), (std::vector<int>{0x12, 0x12, 0x12, 0}));
    EXPECT_EQ(g.PixelSize, 4);

    EXPECT_EQ(messageOf([&] { g.ChangePixelFormat(5); }), "Unsupported pixel format");
    g.ChangePixelFormat(3); // 32-bit passes through 24-bit to the RRRGGGBB palette
    // 0x12 is 18, below the first step of each channel (32 for red and green, 64 for blue), so all
    // index bits are 0.
    EXPECT_EQ(g.Map[0], 0);
    EXPECT_FALSE(g.IsGrayScale());
}

TEST(LinearBitmap, GrowingPastTheCapIsRefusedAndKeepsThePicture)
{
    // 358 million 8-bit pixels fit the cap; in 24 bits they would not (nor fit an int32 size).
    TLinearBitmap b;
    // One byte per pixel takes 357,924,864 bytes and is accepted; three would take 1,073,774,592,
    // which is refused. The check has to come before the old pixels are given up.
    b.New(16384, 21846, 3);
    b.Map[0] = 9;
    for (uint8_t code : {6, 7})
        EXPECT_EQ(messageOf([&] { b.ChangePixelFormat(code); }), "Invalid bitmap size");
    EXPECT_EQ(b.PixelFormat, 3);
    EXPECT_EQ(b.Size, 16384 * 21846);
    EXPECT_EQ(b.Map[0], 9);
}

TEST(LinearBitmap, ResizeCanvasShiftsCropsAndFills)
{
    TLinearBitmap b;
    b.New(4, 2, 6);
    for (int i = 0; i < b.Size; ++i)
        b.Map[i] = uint8_t(i + 1);
    TLinearBitmap right(b);
    // The picture moves 10 columns to the right, so 10 * 3 = 30 fill bytes come before the 12
    // bytes of the old row.
    right.ResizeCanvas(14, 2, 10, 0, 0);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 30; ++x)
            EXPECT_EQ(right.ScanLine(y)[x], 0);
        EXPECT_EQ(0, std::memcmp(right.ScanLine(y) + 30, b.ScanLine(y), 12));
    }
    TLinearBitmap left(b);
    left.ResizeCanvas(4, 2, -3, 0, 0);
    // Shifted 3 columns to the left, old column 3 (byte 9) lands in column 0 and the other three
    // columns are filled.
    EXPECT_EQ(0, std::memcmp(left.ScanLine(1), b.ScanLine(1) + 9, 3));
    for (int x = 3; x < 12; ++x)
        EXPECT_EQ(left.ScanLine(1)[x], 0);
    TLinearBitmap down(b);
    down.ResizeCanvas(4, 3, 0, 2, 0x0000FF); // red fill, one old row survives
    EXPECT_EQ(0, std::memcmp(down.ScanLine(2), b.ScanLine(0), 12));
    // The fill colour carries red in its low byte, while pixels store blue first, so 0x0000FF ends
    // up at offset 2.
    EXPECT_EQ(down.ScanLine(0)[2], 255);
    EXPECT_EQ(down.ScanLine(0)[0], 0);

    TLinearBitmap empty;
    // Without a picture to take a format from, resizing makes an 8-bit one with the grey ramp. A
    // zero width in the later call empties it again.
    empty.ResizeCanvas(2, 2, 0, 0, 0x808080);
    EXPECT_EQ(empty.PixelFormat, 3);
    EXPECT_EQ(empty.Map[0], 128);
    EXPECT_EQ(empty.Palette[3 * 200], 200);
    empty.ResizeCanvas(0, 2, 0, 0, 0);
    EXPECT_FALSE(empty.Present);
}

TEST(LinearBitmap, ClearColorAndGrayScale)
{
    TLinearBitmap b;
    b.New(2, 1, 7);
    b.ClearColor(RGB(60, 120, 30)); // (120 + 360 + 30 + 3) div 6 = 85
    EXPECT_EQ(std::vector<int>(b.Map, b.Map + 8), std::vector<int>(8, 85));
    b.New(2, 1, 6);
    b.ClearColor(RGB(1, 2, 3));
    // Byte 3 is the blue of the second pixel and byte 5 its red, so RGB(1, 2, 3) is stored as 3,
    // 2, 1.
    EXPECT_EQ(b.Map[3], 3);
    EXPECT_EQ(b.Map[5], 1);
    EXPECT_FALSE(b.IsGrayScale());
    b.ClearColor(RGB(9, 9, 9));
    EXPECT_TRUE(b.IsGrayScale());
}

TEST(LinearBitmap, AssignToBitmapAndBack)
{
    TLinearBitmap g;
    g.New(3, 2, 5);
    for (int i = 0; i < g.Size; ++i)
        g.Map[i] = uint8_t(i * 11);
    TBitmap bmp;
    g.AssignTo(bmp);
    EXPECT_EQ(bmp.PixelFormat(), pf8bit);
    // Byte 5 of row 1 is the high byte of its third sample: 11 * 11 = 121. The low byte is
    // dropped.
    EXPECT_EQ(bmp.ScanLine(1)[2], g.ScanLine(1)[5]);
    TLinearBitmap back;
    back.Assign(bmp);
    EXPECT_EQ(back.PixelFormat, 3);
    EXPECT_TRUE(back.IsGrayScale());

    TLinearBitmap empty;
    TBitmap untouched;
    untouched.SetPixelFormat(pf24bit);
    untouched.SetSize(5, 5);
    empty.AssignTo(untouched);
    EXPECT_EQ(untouched.Width(), 5);
}

TEST(LinearBitmap, AssignFromPictureKeepsEightOrTwentyFourBits)
{
    TBitmap deep;
    deep.SetPixelFormat(pf32bit);
    deep.SetSize(2, 1);
    const uint8_t px[8] = {1, 2, 3, 200, 4, 5, 6, 100};
    std::memcpy(deep.ScanLine(0), px, 8);
    TPicture picture;
    picture.SetGraphic(std::make_unique<TBitmap>(deep));
    TLinearBitmap fromPicture;
    // Through a TPicture the 32-bit bitmap is reduced to 24 bits, dropping 200 and 100; assigned
    // directly below, it stays 32-bit.
    fromPicture.Assign(picture);
    EXPECT_EQ(fromPicture.PixelFormat, pf24bitCode);
    EXPECT_EQ(std::vector<uint8_t>(fromPicture.Map, fromPicture.Map + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    // The bitmap itself keeps its fourth byte.
    TLinearBitmap fromBitmap;
    fromBitmap.Assign(deep);
    EXPECT_EQ(fromBitmap.PixelFormat, 7);

    TMetafile metafile;
    EXPECT_EQ(messageOf([&] { metafile.Assign(deep); }), "Cannot assign TBitmap to TMetafile");
}

namespace {
// Only the filter text is given, so the inherited rules must work out from it which extensions are
// accepted.
class TFilterLoader : public TBitmapLoader {
public:
    explicit TFilterLoader(std::string f) : filter(std::move(f)) {}
    std::string GetLoadFilter() override { return filter; }
    std::string GetSaveFilter() override { return filter; }
    std::string filter;
};
class TExactLoader : public TExactBitmapLoader {
public:
    std::string GetLoadFilter() override { return "Test (*.tst)|*.tst"; }
    std::string GetSaveFilter() override { return GetLoadFilter(); }
    std::vector<std::string> LoadExtensions() const override { return {"TST"}; }
    std::vector<std::string> SaveExtensions() const override { return {"TST"}; }
};
} // namespace

TEST(LoaderRegistry, AcceptanceRules)
{
    TFilterLoader plugin("JPEG 2000 (*.jp2;*.j2k)|*.jp2;*.j2k");
    EXPECT_FALSE(plugin.CanLoad(""));
    // The extension is looked for inside the filter text without regard to case, so prefixes such
    // as J pass, while JP3 occurs nowhere in it.
    for (const char* e : {"JP2", "jp2", "J", "JP", "J2K"})
        EXPECT_TRUE(plugin.CanLoad(e)) << e;
    EXPECT_FALSE(plugin.CanLoad("JP3"));
    TExactLoader exact;
    EXPECT_TRUE(exact.CanLoad("tst"));
    EXPECT_FALSE(exact.CanLoad("TS"));

    TBitmapLoaders reg;
    TFilterLoader first("A (*.tst)|*.tst");
    reg.Add(&exact);
    reg.Add(&first);
    // Both loaders accept tst, and the one added first is returned.
    EXPECT_EQ(reg.FindLoader("tst"), &exact);
    EXPECT_EQ(reg.FindLoader("TS"), &first); // only the substring rule accepts the prefix
    EXPECT_EQ(messageOf([&] { reg.FindSaver("XYZ"); }), "Unsupported file format: XYZ");
    EXPECT_EQ(messageOf([&] { reg.FindLoader(""); }), "Unsupported file format: ");
}

TEST(LoaderRegistry, GetExtension)
{
    // The dot belongs to a folder name, so it does not count, whether the separator is a backslash
    // or a slash.
    EXPECT_EQ(GetExtension("C:\\photos.old\\image"), "");
    EXPECT_EQ(GetExtension("/home/u/photos.old/image"), "");
    EXPECT_EQ(GetExtension("/home/u/a.b/pic.Jpeg"), "JPEG");
    EXPECT_EQ(GetExtension("noext"), "");
    TLinearBitmap b;
    b.New(1, 1, 6);
    EXPECT_EQ(messageOf([&] { b.LoadFromFile("/home/u/photos.old/image"); }), "Unsupported file format: ");
    EXPECT_TRUE(b.Present); // the image survives an unknown extension
}

namespace {
// A loader that only knows files; its stream side goes through the default temporary files.
class TFileOnlyLoader : public TExactBitmapLoader {
public:
    std::string GetLoadFilter() override { return "*.fol"; }
    std::string GetSaveFilter() override { return "*.fol"; }
    std::vector<std::string> LoadExtensions() const override { return {"FOL"}; }
    std::vector<std::string> SaveExtensions() const override { return {"FOL"}; }
    void LoadFromFile(const std::filesystem::path& file, const std::string&, TLinearBitmap& bitmap) override
    {
        seen = file;
        auto bytes = ReadFileBytes(file);
        // The bytes become one row of 8-bit pixels, so the width equals the file length and the
        // test can compare contents directly.
        bitmap.New(int32_t(bytes.size()), 1, 3);
        std::memcpy(bitmap.Map, bytes.data(), bytes.size());
    }
    void SaveToFile(const std::filesystem::path& file, const std::string&, TLinearBitmap& bitmap) override
    {
        TFileStream f(file, fmCreate);
        f.WriteBuffer(bitmap.Map, bitmap.Size);
    }
    std::filesystem::path seen;
};
} // namespace

TEST(LoaderRegistry, DefaultStreamOperationsCopyEverythingAndCleanUp)
{
    TFileOnlyLoader loader;
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    TMemoryStream in(data);
    in.NoDataExcept = true;
    TLinearBitmap b;
    // Slashes and dots must not get into the temporary file's name, where they could lead to
    // another folder; F/../OL has to come out as FOL.
    loader.LoadFromStream(in, "F/../OL", b);
    EXPECT_TRUE(in.NoDataExcept); // restored
    EXPECT_EQ(b.Width, 300000);
    EXPECT_EQ(loader.seen.extension(), ".FOL"); // letters and digits only
    EXPECT_FALSE(std::filesystem::exists(loader.seen));
    TMemoryStream out;
    loader.SaveToStream(out, "FOL", b);
    EXPECT_EQ(out.Data(), data);
}
