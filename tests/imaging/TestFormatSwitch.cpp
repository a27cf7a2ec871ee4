// PCX, Sun raster, XPM, ILBM, RSB and the raw formats through the load/save switch.
#include "imaging/ImageIO.h"
#include "imaging/RasGraphic.h"

#include <cstdio>
#include <cstdlib>

#include "FormatTestUtil.h"

using namespace qntest;

// Each case gets its own TImages, so the format code and pixels checked come from that one load.
// The file extension is the one thing that differs in how the loads are asked for; no format is
// passed in.
TEST(FormatSwitch, LoadsEachFormatByExtension)
{
    struct Case {
        const char* file;
        const char* reference;
        int code;
    };
    // The last member is the code expected in LoadFormat. It belongs to the format, not the
    // extension or depth: .iff and .lbm both give 13, and the 8-bit and 24-bit Sun rasters both
    // give 6.
    for (const Case& c : {Case{"pcx/nb8.pcx", "pcx/nb8.ppm", 7}, Case{"pcx/im24.pcx", "pcx/im24.ppm", 7},
                          Case{"ras/nb8.ras", "ras/nb8.ppm", 6}, Case{"ras/im24.ras", "ras/im24.ppm", 6},
                          Case{"xpm/nb.xpm", "xpm/nb.ppm", 11}, Case{"ilbm/c8.iff", "ilbm/c8.ppm", 13},
                          Case{"ilbm/c24.lbm", "ilbm/c24.ppm", 13}}) {
        SCOPED_TRACE(c.file);
        TImages images;
        ASSERT_TRUE(images.LoadImageFile(DataFile(c.file).string()));
        EXPECT_EQ(images.LoadFormat, c.code);
        // The nb8, im8-style palette sources included, a loaded picture ends up at 24 bits, so
        // code that follows a load need not handle indexed pixels.
        EXPECT_EQ(images.Picture.Bitmap().PixelFormat(), pf24bit);
        EXPECT_EQ(ToRGB(images.Picture.Bitmap()), ReadPPM(DataFile(c.reference)));
    }
}

// One 24-bit picture goes through the writers in turn. Its pixels are copied into original before
// the first save, so a writer that altered the source would show up in a later comparison.
TEST(FormatSwitch, SavesAndReloadsEachWriter)
{
    TempDir dir;
    TImages source;
    ASSERT_TRUE(source.LoadImageFile(DataFile("ras/nb24.ras").string()));
    const RGBImage original = ToRGB(source.Picture.Bitmap());
    // These seven formats must give back identical pixels. Lossy or write-only formats can't join
    // this list and are checked separately below.
    for (const char* name : {"a.ras", "a.pcx", "a.xpm", "a.pat", "a.mtv", "a.mif", "a.psd"}) {
        SCOPED_TRACE(name);
        const std::string file = (dir / name).string();
        EXPECT_EQ(source.SaveImageFile(file), 1);
        // Reloading into a second object keeps the source's own pixels from passing as the result.
        TImages back;
        ASSERT_TRUE(back.LoadImageFile(file));
        EXPECT_EQ(ToRGB(back.Picture.Bitmap()), original);
    }
    // RSB keeps 5-6-5 bits; RAW is written only
    EXPECT_EQ(source.SaveImageFile((dir / "a.rsb").string()), 1);
    TImages rsb;
    ASSERT_TRUE(rsb.LoadImageFile((dir / "a.rsb").string()));
    RGBImage got = ToRGB(rsb.Picture.Bitmap());
    // This has to stop the test on a mismatch, because the loop below indexes both arrays with the
    // same i.
    ASSERT_EQ(got.Pixels.size(), original.Pixels.size());
    // Samples run red, green, blue, so i % 3 == 1 is green, which keeps six bits while the others
    // keep five. A sample of 255 comes back as 252 in green and 248 in red or blue; the lost low
    // bits return as zeros.
    for (size_t i = 0; i < got.Pixels.size(); ++i)
        EXPECT_EQ(got.Pixels[i], original.Pixels[i] & (i % 3 == 1 ? 0xFC : 0xF8)) << i;
    // The loop already wrote a.psd, so this save also has to replace an existing file.
    EXPECT_EQ(source.SaveImageFile((dir / "a.psd").string()), 1);
    // The 33 x 17 picture has 561 pixels, or 1683 sample bytes; with 110 bytes ahead of them the
    // file is 1793 bytes long, which leaves no room for row padding or compression.
    EXPECT_EQ(ReadAll(dir / "a.psd").size(), 110u + 33 * 17 * 3);
    EXPECT_EQ(source.SaveImageFile((dir / "a.raw").string()), 1);
    // Raw output is the 1683 sample bytes alone, with no header that could tell a reader the size.
    EXPECT_EQ(ReadAll(dir / "a.raw").size(), size_t(33 * 17 * 3));
    // the XPM variable is named after the target, not the temporary file
    EXPECT_NE(std::string(reinterpret_cast<const char*>(ReadAll(dir / "a.xpm").data()), 40).find("static char *a_xpm[]"),
              std::string::npos);
}

// The loaders' own exception types and messages must come through LoadImageFile unchanged. The
// same TImages is used for all four loads, so a failed load must leave it able to take the next.
TEST(FormatSwitch, RefusedRawHeadersAndBadFilesRaise)
{
    TempDir dir;
    WriteAll(dir / "bad.mtv", {'1', ' ', '1', '\n', 5, 6, 7});
    TImages images;
    QN_EXPECT_THROW_MSG(images.LoadImageFile((dir / "bad.mtv").string()), EInvalidGraphic, "Invalid MTV header");
    WriteAll(dir / "bad.ras", std::vector<uint8_t>(40, 0));
    QN_EXPECT_THROW_MSG(images.LoadImageFile((dir / "bad.ras").string()), EInvalidGraphic, "RAS Error!");
    WriteAll(dir / "bad.lbm", std::vector<uint8_t>(40, 0));
    QN_EXPECT_THROW_MSG(images.LoadImageFile((dir / "bad.lbm").string()), Exception,
                        "Error: No Electronic Arts IFF file!");
    // 200 bytes is more than the 128-byte PCX header, so the refusal comes from the header's
    // contents and not from a short read.
    WriteAll(dir / "bad.pcx", std::vector<uint8_t>(200, 0));
    QN_EXPECT_THROW_MSG(images.LoadImageFile((dir / "bad.pcx").string()), ELinearBitmap, "Unsupported file format");
    // a failed save leaves an existing target untouched
    WriteAll(dir / "keep.xpm", {1, 2, 3});
    // Nothing was loaded into this object, which is what makes the save fail.
    TImages empty;
    EXPECT_THROW(empty.SaveImageFile((dir / "keep.xpm").string()), Exception);
    EXPECT_EQ(ReadAll(dir / "keep.xpm"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(FormatSwitch, RegistersThePCXAndSunRasterClasses)
{
    // The formats have to be registered before FindFormat can return them.
    InitializeImagingUnits();
    const TGraphicFormat* pcx = TPicture::FindFormat("pcx");
    ASSERT_NE(pcx, nullptr);
    // The extended family registers "pcx" after the imaging/ loaders; ".PCX" files still load through the
    // loader registry.
    EXPECT_EQ(pcx->className, "ExtendedGraphics.TPCXGraphic");
    EXPECT_EQ(pcx->description, "ZSoft Paintbrush images");
    const TGraphicFormat* ras = TPicture::FindFormat("ras");
    ASSERT_NE(ras, nullptr);
    EXPECT_EQ(ras->className, "TRASGraphic");
    EXPECT_EQ(ras->description, "Sun RAS");
    // BitmapLoaders is a separate registry from TPicture's, with its own entry and filter text for
    // PCX.
    EXPECT_EQ(BitmapLoaders().FindLoader("PCX")->GetLoadFilter(), "Zsoft Paintbrush (*.pcx)|*.pcx");
}

namespace {

// The shell's "command -v" exits with 0 when it can resolve the name. The name goes into the
// command line unquoted, so pass a plain program name.
bool HaveTool(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

} // namespace

// What the writers produce reads back in netpbm and ImageMagick with the same pixels.
TEST(FormatSwitch, OtherToolsReadWhatWeWrite)
{
    // One missing tool skips the whole test, the 8-bit part included.
    if (!HaveTool("pcxtoppm") || !HaveTool("rasttopnm") || !HaveTool("xpmtoppm") || !HaveTool("convert"))
        GTEST_SKIP() << "netpbm or ImageMagick missing";
    TempDir dir;
    TImages source;
    ASSERT_TRUE(source.LoadImageFile(DataFile("ras/nb24.ras").string()));
    const RGBImage original = ToRGB(source.Picture.Bitmap());
    struct Case {
        const char* name;
        // Used as a printf format, so it must hold exactly one %s and no other conversion.
        const char* command;  // %s: the file written
    };
    // ReadPPM needs a PPM on standard output: ppmtoppm promotes what rasttopnm emits, and "-depth
    // 8 ppm:-" makes convert write 8-bit samples there. The miff: prefix names the input format
    // instead of leaving it to the .mif extension.
    for (const Case& c : {Case{"a.pcx", "pcxtoppm %s"}, Case{"a.ras", "rasttopnm %s | ppmtoppm"},
                          Case{"a.xpm", "xpmtoppm %s"}, Case{"a.psd", "convert %s -depth 8 ppm:-"},
                          Case{"a.mif", "convert miff:%s -depth 8 ppm:-"}}) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir / c.name).string();
        ASSERT_EQ(source.SaveImageFile(file), 1);
        char command[512];
        // snprintf cuts the command at 511 characters, so the temporary path has to stay well
        // below that.
        std::snprintf(command, sizeof command, c.command, file.c_str());
        const std::string out = (dir / (std::string(c.name) + ".ppm")).string();
        ASSERT_EQ(std::system((std::string(command) + " > " + out + " 2>/dev/null").c_str()), 0);
        EXPECT_EQ(ReadPPM(out), original);
    }
    // the 8-bit forms: PCX with its palette, Sun raster with its colour map
    TLinearBitmap loaded;
    {
        // The inner block closes the file as soon as the bitmap is loaded.
        TFileStream in(DataFile("pcx/nb8.pcx"), fmOpenRead);
        BitmapLoaders().FindLoader("PCX")->LoadFromStream(in, "PCX", loaded);
    }
    // Without an indexed bitmap here, the files below would be 24-bit and their palettes would go
    // untested.
    ASSERT_EQ(loaded.PixelFormat, pf8bitCode);
    {
        // The block's end destroys the stream, so the file is complete before pcxtoppm opens it.
        TFileStream out(dir / "p8.pcx", fmCreate);
        BitmapLoaders().FindSaver("PCX")->SaveToStream(out, "PCX", loaded);
    }
    TBitmap asBitmap;
    loaded.AssignTo(asBitmap);
    {
        TFileStream out(dir / "p8.ras", fmCreate);
        TRASGraphic ras;
        // The cast selects TBitmap's assignment, which fills the base part of ras; SaveToStream is
        // then called on the TRASGraphic itself.
        static_cast<TBitmap&>(ras) = asBitmap;
        ras.SaveToStream(out);
    }
    // Both 8-bit files descend from nb8.pcx, so one reference serves for the two.
    const RGBImage reference = ReadPPM(DataFile("pcx/nb8.ppm"));
    ASSERT_EQ(std::system(("pcxtoppm " + (dir / "p8.pcx").string() + " > " + (dir / "p8.ppm").string() + " 2>/dev/null").c_str()), 0);
    EXPECT_EQ(ReadPPM(dir / "p8.ppm"), reference);
    // The status tested is that of ppmtoppm, the last command in the pipe.
    ASSERT_EQ(std::system(("rasttopnm " + (dir / "p8.ras").string() + " 2>/dev/null | ppmtoppm > " + (dir / "r8.ppm").string()).c_str()), 0);
    EXPECT_EQ(ReadPPM(dir / "r8.ppm"), reference);
}
