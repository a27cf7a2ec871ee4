/*
 * Checks GIF loading, saving, conversion and rendering under Google Test by comparing exact bytes,
 * round trips and, where the tools are installed, the output of outside decoders. Small helpers
 * build pictures with known pixels, save them through GIFLoader and read them back into a
 * TGIFImage whose warnings are collected. Some tests go through TLinearBitmap or TImages, others
 * build a TGIFImage and its frames by hand. Two things are shared between tests: the global
 * DefaultDiffusionKind, which a 24-bit save can change, and a temporary directory per process.
 * Where InitGIFLoaderUnit is called, it comes before the test's first load or save.
 */
#include "imaging/ColorReduction.h"
#include "imaging/GIFImage.h"
#include "imaging/GIFLoader.h"
#include "imaging/ICOLoader.h"
#include "imaging/Icon32.h"
#include "imaging/ImageIO.h"
#include "imaging/Metafile.h"
#include "imaging/WMFLoader.h"

#include <gtest/gtest.h>

#include <QMimeData>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

std::string fixture(const std::string& name) { return std::string(QN_TEST_DATA) + "/gif/" + name; }

// The process id keeps test processes running side by side apart. Creating a directory that
// already exists is no error, so each caller can ask for the path without checking first.
std::filesystem::path tempDir()
{
    auto d = std::filesystem::temp_directory_path() / ("qn-gif-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
}

std::vector<uint8_t> bytesOf(const std::string& file) { return ReadFileBytes(file); }

// Result of load. The image sits on the heap so its address stays the same when the struct is
// moved; frames are built with a pointer to their image.
struct Loaded {
    std::unique_ptr<TGIFImage> image = std::make_unique<TGIFImage>();
    std::vector<std::string> warnings;
};

Loaded load(const std::vector<uint8_t>& data)
{
    Loaded l;
    l.image->OnWarning = [&l](TGIFImage*, TGIFSeverity, const std::string& m) { l.warnings.push_back(m); };
    l.image->LoadFromMemory(data.data(), data.size());
    // The handler refers to the local l, so it is taken off before the result leaves the function;
    // a later warning would otherwise write through a dead reference.
    l.image->OnWarning = nullptr;
    return l;
}

// Takes the route through GIFLoader and not TGIFImage::SaveToBytes, so colour reduction and the
// defaults in force take part in the result.
std::vector<uint8_t> saveLinear(TLinearBitmap& bitmap)
{
    TMemoryStream stream;
    GIFLoader().SaveToStream(stream, "GIF", bitmap);
    return stream.Data();
}

// RGB triplets of a frame through its effective table.
std::vector<uint8_t> frameRGB(TGIFSubImage& frame)
{
    std::vector<uint8_t> rgb;
    TGIFColorMap& map = frame.EffectiveColorMap();
    for (uint8_t p : frame.Pixels) {
        // An index past the end of the table gives a default colour instead of reading outside
        // Entries.
        TGIFColor c = p < map.EntryCount() ? map.Entries[p] : TGIFColor{};
        rgb.insert(rgb.end(), {c.Red, c.Green, c.Blue});
    }
    return rgb;
}

// Runs a reference decoder; empty when the tool is missing.
// The command's "OUT" is replaced by the output file.
std::vector<uint8_t> reference(std::string command)
{
    auto out = tempDir() / "ref.rgb";
    // Every call uses the same output name, so a result left by an earlier call would pass the
    // existence check below.
    std::filesystem::remove(out);
    // The command must contain OUT, since replace throws when find gives npos. The quotes keep a
    // path with spaces whole, and the shell joins them to a prefix such as rgb: without a gap.
    command.replace(command.find("OUT"), 3, "'" + out.string() + "'");
    std::string cmd = command + " >/dev/null 2>&1";
    // A missing tool makes the shell return a non-zero status, so it ends here like a failed
    // conversion.
    if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(out))
        return {};
    return ReadFileBytes(out);
}

std::vector<uint8_t> giflibRGB(const std::string& file)
{
    // The -1 option asks for one file of red, green, blue triplets, the same layout as frameRGB
    // gives.
    return reference("gif2rgb -1 -o OUT '" + file + "'");
}

std::vector<uint8_t> magickRGB(const std::string& file)
{
    // [0] picks the first image of the file, and the rgb: prefix asks for bare samples without a
    // header.
    return reference("convert '" + file + "[0]' rgb:OUT");
}

bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Fills a 24-bit picture with blue rising along x, green rising along y and red wrapping at 256.
// With w = 61, x = 1 gives blue 4 and x = 60 gives 255.
void gradient24(TLinearBitmap& b, int w, int h)
{
    b.New(w, h, pf24bitCode);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.ScanLine(y) + 3 * x;
            // The lower bound of 1 keeps a picture one pixel wide or high from dividing by zero.
            p[0] = uint8_t(x * 255 / std::max(1, w - 1));
            p[1] = uint8_t(y * 255 / std::max(1, h - 1));
            p[2] = uint8_t((x * 7 + y * 3) & 255);
        }
}

// Pixel (x, y) gets index (x + y) % modulo. The modulo may exceed the number of colours given, and
// the extra indices then show black; it must not exceed 256, or the index would be cut to a byte.
void indexed8(TLinearBitmap& b, int w, int h, const std::vector<std::array<uint8_t, 3>>& rgb, int modulo)
{
    b.New(w, h, pf8bitCode);
    // Clears all 256 entries of three bytes, so those without a colour in rgb are black.
    std::memset(b.Palette, 0, 768);
    for (size_t i = 0; i < rgb.size(); ++i) {
        // Colours are passed red first but the palette stores blue first, hence the swap of 0 and
        // 2.
        b.Palette[3 * i] = rgb[i][2];
        b.Palette[3 * i + 1] = rgb[i][1];
        b.Palette[3 * i + 2] = rgb[i][0];
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.ScanLine(y)[x] = uint8_t((x + y) % modulo);
}

} // namespace

TEST(GIFImage, TrueColourSaveIs87aWithOneLocal256Table)
{
    InitGIFLoaderUnit();
    TLinearBitmap b;
    gradient24(b, 61, 47);
    auto first = saveLinear(b);
    // The first 24-bit save can change DefaultDiffusionKind, so a second save of the same picture
    // shows that this doesn't reach the 24-bit result.
    auto second = saveLinear(b);
    // Screen header 13 bytes, image descriptor 10, colour table 768 and one code size byte: the
    // fixed offsets below all lie within these 792 bytes.
    ASSERT_GT(first.size(), 13u + 10 + 768 + 1);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 6), "GIF87a");
    // Sizes are stored low byte first.
    EXPECT_EQ(first[6] | (first[7] << 8), 61);
    EXPECT_EQ(first[8] | (first[9] << 8), 47);
    EXPECT_EQ(first[10], 0x77);  // no global table, resolution 7, size field 7
    EXPECT_EQ(first[11], 0);
    EXPECT_EQ(first[12], 0);
    EXPECT_EQ(first[13], 0x2C);  // the image descriptor follows at once: no extensions
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 14, first.begin() + 22),
              (std::vector<uint8_t>{0, 0, 0, 0, 61, 0, 47, 0}));
    // 0x80 says that a local table follows and the low three bits hold 7, for 2^(7+1) = 256
    // entries.
    EXPECT_EQ(first[22], 0x87);             // local table of 256 entries, not interlaced
    // The table starts at 13 + 10 = 23, so the code size byte stands right behind its 768 bytes.
    EXPECT_EQ(first[23 + 768], 8);          // code size
    EXPECT_EQ(first.back(), 0x3B);
    EXPECT_EQ(first, second);
}

// The 32-bit path reads the global DefaultDiffusionKind at save time. The test sets it itself
// before the first save, so tests that ran earlier can't affect the outcome, and leaves it at
// Floyd-Steinberg.
TEST(GIFImage, ThirtyTwoBitSavesFollowTheDefaultsInForce)
{
    InitGIFLoaderUnit();
    TLinearBitmap photo;
    photo.New(40, 30, pf32bitCode);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            uint8_t* p = photo.ScanLine(y) + 4 * x;
            // Alpha 255 throughout keeps the picture opaque, so no entry is set aside for
            // transparency and the indices can be compared with a plain reduction.
            p[0] = uint8_t(x * 6), p[1] = uint8_t(y * 8), p[2] = uint8_t((x ^ y) * 5), p[3] = 255;
        }
    // Works out the indices that the save should produce by calling the octree reduction directly
    // with the given diffusion. Rows are copied 40 bytes at a time, so padding at a row's end
    // would not get in.
    auto expected = [&](TDiffusionKind diffusion) {
        TBitmap bmp;
        photo.AssignTo(bmp);
        auto reduced = ReduceBitmapColors(bmp, pcOctree, diffusion, nullptr, 8);
        std::vector<uint8_t> pixels;
        for (int y = 0; y < 30; ++y)
            pixels.insert(pixels.end(), reduced->ScanLine(y), reduced->ScanLine(y) + 40);
        return pixels;
    };
    // As the program starts: octree with Burkes diffusion...
    DefaultDiffusionKind = dkBurkes;
    // Indices are compared, not colours, so the table must come out in the same order as well.
    EXPECT_EQ(load(saveLinear(photo)).image->Frames[0]->Pixels, expected(dkBurkes));
    // ...until the first 24-bit picture is written, Floyd-Steinberg from then on.
    TLinearBitmap rgb;
    gradient24(rgb, 4, 4);
    // Saved just for its side effect on DefaultDiffusionKind; the bytes are dropped.
    saveLinear(rgb);
    EXPECT_EQ(DefaultDiffusionKind, dkFloydSteinberg);
    EXPECT_EQ(load(saveLinear(photo)).image->Frames[0]->Pixels, expected(dkFloydSteinberg));
    // If both diffusions gave the same pixels, the two comparisons above could not tell which one
    // was used.
    EXPECT_NE(expected(dkBurkes), expected(dkFloydSteinberg));
}

TEST(GIFImage, SmallPalettesGiveShortTables)
{
    InitGIFLoaderUnit();
    // One palette and what its file should hold: modulo is the number of indices the pixels use,
    // tableEntries the size of the written table and codeSize the LZW minimum code size.
    struct Case {
        const char* name;
        std::vector<std::array<uint8_t, 3>> palette;
        int modulo;
        int tableEntries, codeSize;
    };
    std::vector<std::array<uint8_t, 3>> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back({uint8_t(i * 16 + 5), uint8_t(200 - i * 10), uint8_t(i * 3 + 1)});
    auto seventeen = sixteen;
    // Index 16 gets a colour other than black, so the picture no longer fits a 16-entry table. The
    // expected size is then 256 and not the next power of two, 32.
    seventeen.push_back({1, 2, 3});
    // The first case lists white alone; its index 1 is black because indexed8 clears the palette.
    // Its code size is 2 although one bit would do, as GIF allows no smaller minimum.
    const Case cases[] = {
        {"white-black", {{255, 255, 255}}, 2, 2, 2},
        {"sixteen", sixteen, 16, 16, 4},
        {"entry 16 not black", seventeen, 17, 256, 8},
    };
    for (const Case& c : cases) {
        TLinearBitmap b;
        indexed8(b, 9, 5, c.palette, c.modulo);
        auto data = saveLinear(b);
        // Gives 1, 4 and 8 bits for 2, 16 and 256 entries.
        const int bits = TGIFColorMap::BitsForColorCount(c.tableEntries);
        EXPECT_EQ(std::string(data.begin(), data.begin() + 6), "GIF87a") << c.name;
        // Colour resolution and table size are both stored as bits - 1, so the three cases give
        // 0x00, 0x33 and 0x77. The top bit stays clear as there is no global table.
        EXPECT_EQ(data[10], ((bits - 1) << 4) | (bits - 1)) << c.name;
        EXPECT_EQ(data[22], 0x80 | (bits - 1)) << c.name;
        // The position depends on the table: 23 + 6 = 29 for two entries, 71 for sixteen and 791
        // for 256.
        EXPECT_EQ(data[23 + 3 * c.tableEntries], c.codeSize) << c.name;
        Loaded l = load(data);
        ASSERT_EQ(l.image->Frames.Count(), 1);
        TGIFSubImage& f = *l.image->Frames[0];
        EXPECT_EQ(f.LocalMap.EntryCount(), c.tableEntries) << c.name;
        // The indices must come back as they were, so a save that sorts or merges palette entries
        // would fail here.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                EXPECT_EQ(f.PixelAt(x, y), (x + y) % c.modulo) << c.name;
    }
}

TEST(GIFImage, BlackPixelsTakeTheNearerOfTwoColours)
{
    InitGIFLoaderUnit();
    // Red, green, black...: a 1-bit frame of red and green; black (index 2) is as far from both
    // and takes the first.
    TLinearBitmap b;
    // With modulo 3 the three pixels get indices 0, 1 and 2, while two colours are given; index 2
    // is therefore one of the cleared, black entries.
    indexed8(b, 3, 1, {{255, 0, 0}, {0, 255, 0}}, 3);
    Loaded l = load(saveLinear(b));
    TGIFSubImage& f = *l.image->Frames[0];
    ASSERT_EQ(f.LocalMap.EntryCount(), 2);
    EXPECT_EQ(f.LocalMap.Entries[0], (TGIFColor{255, 0, 0}));
    EXPECT_EQ(f.LocalMap.Entries[1], (TGIFColor{0, 255, 0}));
    EXPECT_EQ(f.Pixels, (std::vector<uint8_t>{0, 1, 0}));
}

// The pixels reach no higher than index 30 + 16 = 46, yet the whole palette is compared: entries
// that no pixel uses must survive too.
TEST(GIFImage, LoaderRoundTripKeepsIndicesAndPalette)
{
    InitGIFLoaderUnit();
    std::vector<std::array<uint8_t, 3>> pal;
    for (int i = 0; i < 256; ++i)
        pal.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    TLinearBitmap b;
    indexed8(b, 31, 17, pal, 256);
    TMemoryStream stream;
    GIFLoader().SaveToStream(stream, "GIF", b);
    // Saving leaves the position behind the written bytes, so loading has to start from the
    // beginning again.
    stream.SetPosition(0);
    TLinearBitmap back;
    GIFLoader().LoadFromStream(stream, "GIF", back);
    ASSERT_EQ(back.PixelFormat, pf8bitCode);
    ASSERT_EQ(back.Width, 31);
    // Compares the 31 pixels of each row and leaves out any padding after them.
    for (int y = 0; y < 17; ++y)
        EXPECT_EQ(std::memcmp(back.ScanLine(y), b.ScanLine(y), 31), 0);
    EXPECT_EQ(std::memcmp(back.Palette, b.Palette, 768), 0);
}

TEST(GIFImage, StreamFormEdgeCases)
{
    // A minimal 2x1 89a picture: global table of 2, a comment after the image.
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,
                                10, 20, 30, 40, 50, 60,
                                0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0,
                                2, 2, 0x44, 0x0A, 0,
                                0x21, 0xFE, 3, 'a', 'b', 'c', 0,
                                0x3B};
    {
        Loaded l = load(gif);
        ASSERT_EQ(l.image->Frames.Count(), 2);  // the trailing comment is a frame of its own
        // The data bytes 0x44 0x0A hold codes of three bits, lowest bits first: 4 (clear), 0, 1
        // and 5 (end), which gives the two pixels.
        EXPECT_EQ(l.image->Frames[0]->Pixels, (std::vector<uint8_t>{0, 1}));
        // A frame that carries extensions but no pixels stands for a comment with no image after
        // it. Code that walks Frames has to expect such frames.
        EXPECT_TRUE(l.image->Frames[1]->IsEmptyFrame());
        auto* comment = dynamic_cast<TGIFCommentExtension*>(l.image->Frames[1]->ExtensionBlocks[0]);
        ASSERT_TRUE(comment);
        EXPECT_EQ(comment->Lines, (std::vector<std::string>{"abc"}));
        TGIFOutput out;
        l.image->SaveToBytes(out);
        Loaded again = load(out);
        ASSERT_EQ(again.image->Frames.Count(), 2);
        EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "GIF89a");
        // Written back as extensions only, before the trailer.
        EXPECT_EQ(std::vector<uint8_t>(out.end() - 8, out.end()),
                  (std::vector<uint8_t>{0x21, 0xFE, 3, 'a', 'b', 'c', 0, 0x3B}));
    }
    {
        auto lower = gif;
        // The three signature letters match in either case, and the unknown version 99z is read
        // like a known one.
        lower[0] = 'g', lower[1] = 'i', lower[2] = 'f', lower[3] = '9', lower[4] = '9', lower[5] = 'z';
        EXPECT_EQ(load(lower).image->Frames.Count(), 2);
        // Bytes in front of the signature are skipped.
        std::vector<uint8_t> prefixed = {1, 2, 3, 4};
        prefixed.insert(prefixed.end(), gif.begin(), gif.end());
        EXPECT_EQ(load(prefixed).image->Frames.Count(), 2);
        auto bad = gif;
        // With no signature to be found, loading throws instead of giving an empty image.
        bad[1] = 'X';
        EXPECT_THROW(load(bad), GIFException);
    }
    {
        // Zero padding between blocks is skipped.
        auto padded = gif;
        // Offset 34 is the start of the comment extension: 13 bytes of header, 6 of table, 10 of
        // image descriptor and 5 of pixel data come before it.
        padded.insert(padded.begin() + 34, {0, 0, 0});
        Loaded l = load(padded);
        EXPECT_EQ(l.image->Frames.Count(), 2);
        EXPECT_TRUE(l.warnings.empty());
    }
    {
        // A graphic control extension cut short keeps the frame and warns.
        std::vector<uint8_t> cut(gif.begin(), gif.begin() + 19);
        // The block announces four bytes but the data ends after one.
        cut.insert(cut.end(), {0x21, 0xF9, 4, 1});
        Loaded l = load(cut);
        ASSERT_EQ(l.image->Frames.Count(), 1);
        EXPECT_NE(std::find(l.warnings.begin(), l.warnings.end(), "Premature end of data"), l.warnings.end());
    }
    {
        // Block size 10: an unknown application extension.
        std::vector<uint8_t> app(gif.begin(), gif.begin() + 19);
        // Application blocks normally have 11 bytes, 8 of name and 3 of code. With 10 the reader
        // must go by the stated length, or it would take the following sub-block's length byte as
        // part of the name.
        app.insert(app.end(), {0x21, 0xFF, 10, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '2', 2, 9, 9, 0});
        // The image follows the extension, so the extension belongs to frame 0 and the pixels must
        // still decode.
        app.insert(app.end(), gif.begin() + 19, gif.end());
        Loaded l = load(app);
        auto* ext = dynamic_cast<TGIFUnknownAppExtension*>(l.image->Frames[0]->ExtensionBlocks[0]);
        ASSERT_TRUE(ext);
        ASSERT_EQ(ext->DataBlocks.size(), 1u);
        EXPECT_EQ(ext->DataBlocks[0].Data, (std::vector<uint8_t>{9, 9}));
        EXPECT_EQ(l.image->Frames[0]->Pixels, (std::vector<uint8_t>{0, 1}));
    }
    {
        // An image with no frames can't be written. FAIL is reached just when SaveToBytes returns
        // without throwing.
        TGIFImage empty;
        TGIFOutput out;
        try {
            empty.SaveToBytes(out);
            FAIL();
        } catch (const GIFException& e) {
            EXPECT_STREQ(e.what(), "Unsupported GIF version");
        }
    }
}

// GIF tables have a power of two as their size, so three colours take four places and the last is
// filled with black. The frame in memory keeps its three.
TEST(GIFImage, ThreeColourTableIsWrittenWithFourEntries)
{
    TGIFImage image;
    auto frame = std::make_unique<TGIFSubImage>(&image);
    // AppendFrame takes over ownership, so the plain pointer is fetched before the move and stays
    // valid as long as the image holds the frame.
    TGIFSubImage* f = frame.get();
    image.AppendFrame(std::move(frame));
    f->SetGeometry(0, 0, 2, 2);
    f->LocalMap.AddColor({1, 2, 3});
    f->LocalMap.AddColor({4, 5, 6});
    f->LocalMap.AddColor({7, 8, 9});
    f->Pixels = {0, 1, 2, 1};
    TGIFOutput out;
    image.SaveToBytes(out);
    // 0x80 for the local table plus size field 1, meaning 2^(1+1) = 4 entries.
    EXPECT_EQ(out[22], 0x81);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 23, out.begin() + 35),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
    EXPECT_EQ(load(out).image->Frames[0]->Pixels, f->Pixels);
}

// One frame carries a loop extension, a control extension and a text extension. They must come
// back in the order they were added, since the checks below find them by position.
TEST(GIFImage, ExtensionsRoundTrip)
{
    TGIFImage image;
    auto frame = std::make_unique<TGIFSubImage>(&image);
    TGIFSubImage* f = frame.get();
    image.AppendFrame(std::move(frame));
    f->SetGeometry(0, 0, 1, 2);
    f->LocalMap.AddColor({0, 0, 0});
    f->LocalMap.AddColor({255, 255, 255});
    auto loop = std::make_unique<TGIFAppExtNSLoop>(f);
    loop->Repeats = 7;
    // Four different bytes, so one that is lost or put in the wrong place on just one side changes
    // the value.
    loop->BufferingSize = 0x01020304;
    f->ExtensionBlocks.Add(std::move(loop));
    auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
    gce->DelayTime = 12;
    gce->SetDisposal(2);
    gce->TransparentColorIndex = 1;
    TGIFGraphicControlExtension* g = gce.get();
    f->ExtensionBlocks.Add(std::move(gce));
    // The flag is switched on once the extension is in the frame's list, through the pointer kept
    // before the move. HasTransparency is then expected to see it.
    g->SetTransparent(true);
    auto text = std::make_unique<TGIFTextExtension>(f);
    // 300 characters don't fit in one sub-block, which holds at most 255.
    text->Lines = {std::string(300, 'x'), "y"};
    f->ExtensionBlocks.Add(std::move(text));
    f->Pixels = {0, 1};
    EXPECT_TRUE(image.HasTransparency());
    TGIFOutput out;
    image.SaveToBytes(out);
    Loaded l = load(out);
    TGIFSubImage& r = *l.image->Frames[0];
    ASSERT_EQ(r.ExtensionBlocks.Count(), 3);
    auto* rl = dynamic_cast<TGIFAppExtNSLoop*>(r.ExtensionBlocks[0]);
    ASSERT_TRUE(rl);
    EXPECT_EQ(rl->Repeats, 7);
    EXPECT_EQ(rl->BufferingSize, 0x01020304u);
    // ControlExtension is the frame's direct link to the entry at position 1, set while the file
    // is read.
    ASSERT_TRUE(r.ControlExtension);
    EXPECT_EQ(r.ControlExtension->DelayTime, 12);
    EXPECT_EQ(r.ControlExtension->Disposal(), 2);
    EXPECT_EQ(r.TransparentIndex(), 1);
    auto* rt = dynamic_cast<TGIFTextExtension*>(r.ExtensionBlocks[2]);
    ASSERT_TRUE(rt);
    // Long lines are split into sub-blocks, each read back as a line.
    EXPECT_EQ(rt->Lines, (std::vector<std::string>{std::string(255, 'x'), std::string(45, 'x'), "y"}));
    // Freeing the control extension clears the frame's transparency.
    r.ExtensionBlocks.Delete(1);
    EXPECT_FALSE(r.UsesTransparency);
    EXPECT_EQ(r.ControlExtension, nullptr);
}

// Pins down the limits of a colour table: what an index outside it does, how its room grows and
// how many bits a number of colours needs.
TEST(GIFImage, ColourMapRules)
{
    TGIFImage image;
    TGIFColorMap& map = image.Header.ColorMap;
    // An empty table has no colour to offer and throws, unlike a filled one, which warns and gives
    // black (see index 300 below).
    EXPECT_THROW(map.ColorAt(0), GIFException);
    // Room grows in steps and does not shrink: 3 asks for 16 places, 40 for 64, and a later
    // request for 10 leaves 64.
    map.Reserve(3);
    EXPECT_EQ(map.Room, 16);
    map.Reserve(40);
    EXPECT_EQ(map.Room, 64);
    map.Reserve(10);
    EXPECT_EQ(map.Room, 64);
    for (int i = 0; i < 256; ++i)
        map.AddColor({uint8_t(i), 0, 0});
    // The 257th colour is refused, as a pixel index is one byte.
    EXPECT_THROW(map.AddColor({1, 1, 1}), GIFException);
    EXPECT_THROW(map.RemoveColor(256), GIFException);
    std::vector<std::string> warnings;
    image.OnWarning = [&](TGIFImage*, TGIFSeverity, const std::string& m) { warnings.push_back(m); };
    EXPECT_EQ(map.ColorAt(300), (TGIFColor{0, 0, 0}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Invalid color index"}));
    // Pairs of colour count and bits, taken around the powers of two: 128 colours would fit in 7
    // bits, 129 need 8. One colour still needs one bit, while none needs 0.
    const int bits[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {129, 8}, {256, 8}};
    for (auto& b : bits)
        EXPECT_EQ(TGIFColorMap::BitsForColorCount(b[0]), b[1]) << b[0];
}

// Sorting a table renumbers the frame's pixels with it, so each pixel keeps its colour while its
// index changes.
TEST(GIFImage, SortByUseReordersAndCutsUnused)
{
    TGIFImage image;
    auto frame = std::make_unique<TGIFSubImage>(&image);
    TGIFSubImage* f = frame.get();
    image.AppendFrame(std::move(frame));
    f->SetGeometry(0, 0, 1, 6);
    for (int i = 0; i < 4; ++i)
        f->LocalMap.AddColor({uint8_t(i), 0, 0});
    // Use counts are 1, 2, 3 and 0 for entries 0 to 3. The new order is 2, 1, 0; entry 3 is cut,
    // and the pixels are mapped 2 to 0, 1 to 1 and 0 to 2.
    f->Pixels = {2, 2, 2, 1, 1, 0};
    EXPECT_TRUE(f->LocalMap.SortByUse());
    EXPECT_TRUE(f->LocalMap.SortedByUse);
    ASSERT_EQ(f->LocalMap.EntryCount(), 3);
    EXPECT_EQ(f->LocalMap.Entries[0].Red, 2);
    EXPECT_EQ(f->LocalMap.Entries[1].Red, 1);
    EXPECT_EQ(f->LocalMap.Entries[2].Red, 0);
    EXPECT_EQ(f->Pixels, (std::vector<uint8_t>{0, 0, 0, 1, 1, 2}));
    // Already in decreasing order: nothing moves, unused entries stay.
    TGIFImage other;
    auto frame2 = std::make_unique<TGIFSubImage>(&other);
    TGIFSubImage* g = frame2.get();
    other.AppendFrame(std::move(frame2));
    g->SetGeometry(0, 0, 1, 3);
    for (int i = 0; i < 4; ++i)
        g->LocalMap.AddColor({uint8_t(i), 0, 0});
    // Counts 2, 1, 0, 0 already fall, so even the two unused entries are kept.
    g->Pixels = {0, 0, 1};
    EXPECT_TRUE(g->LocalMap.SortByUse());
    EXPECT_EQ(g->LocalMap.EntryCount(), 4);
    EXPECT_EQ(g->Pixels, (std::vector<uint8_t>{0, 0, 1}));
}

// Covers three ways into Assign: a 1-bit bitmap whose palette is taken over, true colour without
// reduction, and a bitmap with a transparent colour.
TEST(GIFImage, BitmapConversionAndTransparency)
{
    TBitmap mono;
    mono.SetPixelFormat(pf1bit);
    mono.SetSize(10, 2);
    mono.Palette() = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    // The highest bit is the leftmost pixel: 0xA0 is 1010 0000, so pixels 0 and 2 are white.
    mono.ScanLine(0)[0] = 0xA0;
    // The second byte of a row begins at pixel 8; 0x40 sets the bit after that, pixel 9.
    mono.ScanLine(1)[1] = 0x40;
    TGIFImage image;
    image.Assign(mono);
    ASSERT_EQ(image.Frames.Count(), 1);
    TGIFSubImage& f = *image.Frames[0];
    EXPECT_EQ(f.LocalMap.EntryCount(), 2);
    EXPECT_EQ(f.PixelAt(0, 0), 1);
    EXPECT_EQ(f.PixelAt(1, 0), 0);
    EXPECT_EQ(f.PixelAt(2, 0), 1);
    EXPECT_EQ(f.PixelAt(9, 1), 1);
    TGIFOutput out;
    image.SaveToBytes(out);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "GIF87a");
    EXPECT_EQ(out[10], 0x00);
    EXPECT_EQ(out[22], 0x80);
    // The width is 10, so column 10 is the first one outside and PixelAt throws instead of reading
    // the next row.
    EXPECT_THROW(f.PixelAt(10, 0), GIFException);

    // True colour kept (reduction kind 0) with more than 256 colours overflows the table.
    TBitmap many;
    many.SetPixelFormat(pf24bit);
    many.SetSize(300, 1);
    // The high part of x goes into green: pixel 256 would otherwise have the same blue as pixel 0,
    // and there would be just 256 colours.
    for (int x = 0; x < 300; ++x)
        many.ScanLine(0)[3 * x] = uint8_t(x), many.ScanLine(0)[3 * x + 1] = uint8_t(x >> 8);
    TGIFImage kept;
    // Kind 0 turns colour reduction off, so each new colour is added to the table until it is
    // full.
    kept.ReductionKind = 0;
    try {
        kept.Assign(many);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Color table overflow");
    }

    // A transparent bitmap: its transparent colour becomes an appended entry and a control
    // extension.
    TBitmap t;
    t.SetPixelFormat(pf24bit);
    t.SetSize(3, 1);
    uint8_t px[] = {0, 0, 255, 0, 255, 0, 255, 0, 255};  // red, green, magenta (transparent)
    std::memcpy(t.ScanLine(0), px, 9);
    t.SetTransparent(true);
    // Matches the third pixel, whose blue and red are both 255.
    t.SetTransparentColor(clFuchsia);
    TGIFImage timage;
    timage.ReductionKind = 0;
    timage.Assign(t);
    TGIFSubImage& tf = *timage.Frames[0];
    ASSERT_GE(tf.TransparentIndex(), 0);
    EXPECT_EQ(tf.PixelAt(2, 0), tf.TransparentIndex());
    EXPECT_NE(tf.PixelAt(0, 0), tf.TransparentIndex());
    // The control extension that holds the transparent index exists only in 89a files, so the
    // required version goes up with it.
    EXPECT_EQ(timage.RequiredVersion(), gv89a);
}

TEST(GIFImage, FramesFromFourBitFullTablesIconsAndMetafiles)
{
    // 4 bits: the palette is imported and the high nibble comes first.
    TBitmap nibbles;
    nibbles.SetPixelFormat(pf4bit);
    nibbles.SetSize(16, 1);
    nibbles.Palette().resize(16);
    for (int i = 0; i < 16; ++i) {
        nibbles.Palette()[size_t(i)] = TRGBQuad{uint8_t(i * 16), uint8_t(255 - i), uint8_t(i), 0};
        // An even pixel goes into the high half of its byte: pixels 2 and 3 together make 0x23.
        nibbles.ScanLine(0)[i / 2] |= uint8_t((i & 1) ? i : i << 4);
    }
    TGIFImage four;
    four.Assign(nibbles);
    TGIFSubImage& f4 = *four.Frames[0];
    ASSERT_EQ(f4.LocalMap.EntryCount(), 16);
    for (int x = 0; x < 16; ++x) {
        const TGIFColor c = f4.LocalMap.Entries[size_t(f4.PixelAt(x, 0))];
        // The quad above was filled blue, green, red, so entry x reads as red x, green 255 - x and
        // blue 16x.
        EXPECT_EQ((std::array<int, 3>{c.Red, c.Green, c.Blue}), (std::array<int, 3>{x, 255 - x, x * 16})) << x;
    }

    // 256 colours plus a transparent one: no room for the transparent entry, so none.
    TBitmap full;
    full.SetPixelFormat(pf8bit);
    full.Palette().resize(256);
    for (int i = 0; i < 256; ++i)
        full.Palette()[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(255 - i), 0};
    full.SetSize(256, 1);
    for (int x = 0; x < 256; ++x)
        full.ScanLine(0)[x] = uint8_t(x);
    full.SetTransparent(true);
    full.SetTransparentColor(RGB(255, 0, 0)); // entry 0
    TGIFImage crowded;
    crowded.Assign(full);
    EXPECT_EQ(crowded.Frames[0]->LocalMap.EntryCount(), 256);
    // No transparency shows up as index -1 and no control extension, and the conversion itself
    // still succeeds.
    EXPECT_EQ(crowded.Frames[0]->TransparentIndex(), -1);
    EXPECT_EQ(crowded.Frames[0]->ControlExtension, nullptr);
    // The bitmap is made one pixel narrower as well, so no pixel refers to entry 255, which is
    // gone.
    full.Palette().resize(255); // one colour fewer: now there is room
    full.SetSize(255, 1);
    TGIFImage roomy;
    roomy.Assign(full);
    // The pixel moves from entry 0 to the added transparent entry, while its neighbour keeps an
    // ordinary one.
    EXPECT_EQ(roomy.Frames[0]->PixelAt(0, 0), roomy.Frames[0]->TransparentIndex());
    EXPECT_NE(roomy.Frames[0]->PixelAt(1, 0), roomy.Frames[0]->TransparentIndex());

    // An icon: its mask becomes the frame's transparency.
    TLinearBitmap art;
    art.New(4, 2, pf24bitCode);
    // Pixels 1 and 6 are magenta and should return as holes. They lie at (1, 0) and (2, 1); a
    // picture turned upside down would have them at 5 and 2, so the check notices a flip. A row
    // takes 4 x 3 = 12 bytes, so Map can be filled without regard to padding.
    for (int i = 0; i < 8; ++i) {
        const bool hole = i == 1 || i == 6;
        art.Map[3 * i] = hole ? 255 : 10, art.Map[3 * i + 1] = hole ? 0 : uint8_t(20 * i), art.Map[3 * i + 2] = hole ? 255 : 30;
    }
    TMemoryStream ico;
    TICOLoader().SaveToStream(ico, "ICO", art);
    ico.SetPosition(0);
    TIcon icon;
    icon.LoadFromStream(ico);
    TGIFImage fromIcon;
    fromIcon.ReductionKind = 0; // true colour kept: the table holds just the colours used
    fromIcon.Assign(icon);
    TGIFSubImage& fi = *fromIcon.Frames[0];
    ASSERT_GE(fi.TransparentIndex(), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(fi.PixelAt(i % 4, i / 4) == fi.TransparentIndex(), i == 1 || i == 6) << i;

    // A metafile: what it leaves unpainted is transparent.
    TWmfWriter wmf(QSize(4, 2));
    QImage red(2, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    std::vector<uint8_t> bmi, bits;
    EncodeDib(red, bmi, bits);
    wmf.StretchDIB(QRect(0, 0, 2, 2), bmi, bits, 2, 2);
    TMetafile metafile;
    metafile.SetData(wmf.Finish());
    TGIFImage fromMetafile;
    fromMetafile.ReductionKind = 0;
    fromMetafile.Assign(metafile);
    TGIFSubImage& fm = *fromMetafile.Frames[0];
    ASSERT_GE(fm.TransparentIndex(), 0);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(fm.PixelAt(x, 1) == fm.TransparentIndex(), x >= 2) << x;
    const TGIFColor painted = fm.LocalMap.Entries[size_t(fm.PixelAt(0, 0))];
    EXPECT_EQ((std::array<int, 3>{painted.Red, painted.Green, painted.Blue}), (std::array<int, 3>{255, 0, 0}));

    // A frame without pixels hands over nothing, not even its extensions.
    TGIFImage owner;
    // These frames name owner as their image but are not appended to it, so they stay on the stack
    // and are destroyed here, not by the image.
    TGIFSubImage bare(&owner);
    auto gce = std::make_unique<TGIFGraphicControlExtension>(&bare);
    gce->DelayTime = 5;
    bare.ExtensionBlocks.Add(std::move(gce));
    TGIFSubImage copy(&owner);
    copy.Assign(bare);
    EXPECT_EQ(copy.ExtensionBlocks.Count(), 0);
    EXPECT_TRUE(copy.Pixels.empty());
    TGIFSubImage withPixels(&owner);
    withPixels.Assign(*fromIcon.Frames[0]);
    // Unlike the bare frame, one with pixels brings its extensions along, and with them its
    // transparent index.
    EXPECT_EQ(withPixels.ExtensionBlocks.Count(), fromIcon.Frames[0]->ExtensionBlocks.Count());
    EXPECT_EQ(withPixels.TransparentIndex(), fi.TransparentIndex());
}

TEST(GIFImage, ProgressOfLoadingSavingCopyingConvertingAndRendering)
{
    struct Event {
        TProgressStage stage;
        int percent;
        std::string message;
    };
    // One list takes the events of every object that is listened to; the message text tells the
    // operations apart.
    std::vector<Event> events;
    auto listen = [&](TGraphic& g) {
        g.OnProgress = [&](TProgressStage stage, uint8_t percent, bool, const TRect&, const std::string& m) {
            events.push_back({stage, percent, m});
        };
    };
    // Stages reported under one message, in the order they came.
    auto seen = [&](const std::string& message) {
        std::vector<int> stages;
        for (const Event& e : events)
            if (e.message == message)
                stages.push_back(e.stage);
        return stages;
    };
    // Searches from the back, so the latest ending counts when an operation ran more than once; -1
    // means that none was reported.
    auto ending = [&](const std::string& message) {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->message == message && it->stage == psEnding)
                return it->percent;
        return -1;
    };
    TGIFImage gif;
    listen(gif);
    auto bytes = bytesOf(fixture("anim3.gif"));
    gif.LoadFromMemory(bytes.data(), bytes.size());
    // The file has three frames, and each adds one running step between start and end.
    EXPECT_EQ(seen("Loading..."), (std::vector<int>{psStarting, psRunning, psRunning, psRunning, psEnding}));
    EXPECT_EQ(ending("Loading..."), 100);
    TGIFOutput out;
    gif.SaveToBytes(out);
    EXPECT_EQ(seen("Saving..."), (std::vector<int>{psStarting, psRunning, psRunning, psRunning, psEnding}));
    // A cached bitmap would be handed out without any work, so the caches go first and FrameBitmap
    // has to render and report.
    gif.Frames[0]->FreeCaches();
    gif.Frames[0]->FrameBitmap();
    EXPECT_EQ(seen("Rendering...").front(), psStarting);
    EXPECT_EQ(ending("Rendering..."), 100);

    TGIFImage copy;
    copy.Assign(gif); // reported to the source's handler
    // Start, one step for each of the three frames, and end. The copy has no handler of its own,
    // so these reach the list through gif.
    EXPECT_EQ(seen("Copying...").size(), 5u);
    EXPECT_FALSE(copy.OnProgress);

    TBitmap tall;
    tall.SetPixelFormat(pf24bit);
    tall.SetSize(2, 70);
    TGIFImage converted;
    listen(converted);
    converted.Assign(tall);
    EXPECT_EQ(seen("Converting..."), (std::vector<int>{psStarting, psRunning, psRunning, psEnding}));

    // Removes the earlier endings at 100, so the last check can find just what the failed load
    // reports.
    events.clear();
    TGIFImage broken;
    listen(broken);
    // Ten bytes end inside the 13-byte header, so loading fails before any frame.
    bytes.resize(10);
    EXPECT_ANY_THROW(broken.LoadFromMemory(bytes.data(), bytes.size()));
    // A failed load still reports its ending, so a progress display can close, but at 0 percent
    // instead of 100.
    EXPECT_EQ(ending("Loading..."), 0);
}

TEST(GIFImage, ScreenBitmapPlacesASmallFrame)
{
    Loaded l = load(bytesOf(fixture("trans.gif")));
    TGIFImage& image = *l.image;
    ASSERT_EQ(image.Frames.Count(), 1);
    TGIFSubImage& f = *image.Frames[0];
    // The frame must be smaller than the screen; otherwise its offset and the 24-bit screen bitmap
    // would not be put to use.
    ASSERT_LT(f.Width(), image.Width());
    TBitmap screen;
    image.AssignTo(screen);
    EXPECT_EQ(screen.Width(), image.Width());
    EXPECT_EQ(screen.Height(), image.Height());
    EXPECT_EQ(screen.PixelFormat(), pf24bit);
    // Every pixel of the frame shows its table colour, transparent ones included.
    TGIFColorMap& map = f.EffectiveColorMap();
    for (int y = 0; y < f.Height(); ++y)
        for (int x = 0; x < f.Width(); ++x) {
            // Frame coordinates are moved by the frame's left and top to reach the screen, with
            // three bytes for each pixel, blue first.
            const uint8_t* p = screen.ScanLine(f.Top() + y) + 3 * (f.Left() + x);
            TGIFColor c = map.Entries[f.PixelAt(x, y)];
            ASSERT_EQ(p[2], c.Red);
            ASSERT_EQ(p[1], c.Green);
            ASSERT_EQ(p[0], c.Blue);
        }
    // A full-screen frame gives its own 8-bit rendering.
    Loaded rose = load(bytesOf(fixture("rose.gif")));
    TBitmap roseScreen;
    rose.image->AssignTo(roseScreen);
    // One frame that fills the screen can keep its own indices and table, so no 24-bit bitmap is
    // needed.
    EXPECT_EQ(roseScreen.PixelFormat(), pf8bit);
}

TEST(GIFImage, FramesOnTheGlobalTableKeepItsColours)
{
    // Frame 0 has its own table; frame 1 uses the global one, also after the screen bitmap
    // (which takes frame 0's table) exists.
    TGIFImage image;
    // Index 0 is blue in the global table and red in frame 0's own, so the colour drawn for index
    // 0 tells which table was used.
    image.Header.ColorMap.AddColor({0, 0, 255});
    image.Header.ColorMap.AddColor({0, 0, 0});
    for (int i = 0; i < 2; ++i) {
        auto frame = std::make_unique<TGIFSubImage>(&image);
        TGIFSubImage* f = frame.get();
        image.AppendFrame(std::move(frame));
        f->SetGeometry(0, 0, 2, 2);
        if (i == 0) {
            f->LocalMap.AddColor({255, 0, 0});
            f->LocalMap.AddColor({0, 0, 0});
        }
    }
    // The screen bitmap is built first on purpose: its palette comes from frame 0, and frame 1,
    // drawn afterwards, must not pick it up.
    ASSERT_TRUE(image.ScreenBitmap());
    EXPECT_EQ(image.ScreenBitmap()->Palette()[0].rgbRed, 255);
    QImage second = image.Frames[1]->FrameImage(false);
    // The mask drops alpha; what remains is 0xRRGGBB, here the blue of the global table.
    EXPECT_EQ(second.pixel(0, 0) & 0xFFFFFF, 0x0000FFu);
}

// The image is offered both in its own format and as a plain picture, for programs that don't know
// GIF.
TEST(GIFImage, ClipboardData)
{
    Loaded l = load(bytesOf(fixture("anim3.gif")));
    QMimeData data;
    l.image->SaveToClipboardFormat(data);
    EXPECT_TRUE(data.hasFormat(GIFClipboardFormat));
    EXPECT_TRUE(data.hasImage());
    TGIFImage back;
    back.LoadFromClipboardFormat(data);
    // Three frames show that the GIF data was preferred; the plain picture would have given one.
    EXPECT_EQ(back.Frames.Count(), 3);
    QMimeData imageOnly;
    // Its pixels are left unset, since just the size and the number of frames are looked at.
    imageOnly.setImageData(QImage(3, 2, QImage::Format_RGB32));
    back.LoadFromClipboardFormat(imageOnly);
    // The same object is loaded again, so the three frames from before must be replaced and not
    // added to.
    EXPECT_EQ(back.Frames.Count(), 1);
    EXPECT_EQ(back.Width(), 3);
    QMimeData text;
    text.setText("x");
    EXPECT_THROW(back.LoadFromClipboardFormat(text), EInvalidGraphic);
}

TEST(GIFImage, DitheredRenderingUsesTheColourCube)
{
    Loaded l = load(bytesOf(fixture("rose.gif")));
    l.image->PaintOptions = gpoDither;  // without auto-dither: dither on any display
    const TBitmap* bitmap = l.image->Frames[0]->FrameBitmap();
    ASSERT_TRUE(bitmap);
    // The cube has six levels for each of red, green and blue: 6 x 6 x 6 = 216 colours.
    ASSERT_GE(bitmap->Palette().size(), 216u);
    EXPECT_EQ(bitmap->Palette()[215].rgbRed, 255);
    // 43 is 36 + 6 + 1, level 1 in each channel, and one level is 255 / 5 = 51.
    EXPECT_EQ(bitmap->Palette()[43].rgbGreen, 51);
    for (int x = 0; x < bitmap->Width(); ++x)
        EXPECT_LT(bitmap->ScanLine(10)[x], 216);
}

// Transparent pixels only advance the ditherer: whatever colour the transparent entry has, the
// pixels after it come out the same. Grey 140 alone maps to level 2 (102); an error of +25 carried
// in from a transparent (25, 25, 25), which maps to 0, would lift it to 140 + 11 = 151, level 3.
TEST(GIFImage, DitheringSpreadsNoErrorFromTransparentPixels)
{
    // Renders one row of a transparent pixel and three grey ones and returns the shown grey of
    // those three. The transparent entry's colour is the one thing that differs between calls.
    auto render = [](uint8_t transparentGrey) {
        TGIFImage image;
        image.PaintOptions = gpoDither;
        auto frame = std::make_unique<TGIFSubImage>(&image);
        TGIFSubImage* f = frame.get();
        image.AppendFrame(std::move(frame));
        f->SetGeometry(0, 0, 1, 4);
        f->LocalMap.AddColor({140, 140, 140});
        f->LocalMap.AddColor({transparentGrey, transparentGrey, transparentGrey});
        auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
        gce->TransparentColorIndex = 1;
        TGIFGraphicControlExtension* g = gce.get();
        f->ExtensionBlocks.Add(std::move(gce));
        g->SetTransparent(true);
        f->Pixels = {1, 0, 0, 0};
        const TBitmap* b = f->FrameBitmap();
        std::vector<int> out;
        // Starts at 1 because pixel 0 is the transparent one, whose own colour is not compared.
        for (int x = 1; x < 4; ++x)
            out.push_back(b->Palette()[b->ScanLine(0)[x]].rgbRed);
        return out;
    };
    // Black matches level 0 exactly and leaves no error to pass on, so this row serves as the
    // standard for the other.
    const std::vector<int> plain = render(0);
    EXPECT_EQ(plain[0], 102);
    EXPECT_EQ(render(25), plain);
}

TEST(GIFImage, FileWithoutAnImageIsAnError)
{
    InitGIFLoaderUnit();
    std::vector<uint8_t> onlyComment = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0,
                                        0x21, 0xFE, 1, 'x', 0, 0x3B};
    TReadOnlyMemoryStream s(onlyComment.data(), int64_t(onlyComment.size()));
    TLinearBitmap b;
    // TGIFImage accepts frames made of extensions alone, but the loader has to deliver a picture
    // and throws when no frame has pixels.
    EXPECT_THROW(GIFLoader().LoadFromStream(s, "GIF", b), GIFException);
}

TEST(GIFImage, DecodesLikeGiflibAndImageMagick)
{
    if (!haveTool("gif2rgb") || !haveTool("convert"))
        GTEST_SKIP() << "giflib-tools or ImageMagick missing";
    for (const char* name : {"rose.gif", "rose-interlaced.gif", "logo16.gif"}) {
        Loaded l = load(bytesOf(fixture(name)));
        ASSERT_EQ(l.image->Frames.Count(), 1) << name;
        auto ours = frameRGB(*l.image->Frames[0]);
        // A tool that fails gives an empty vector, which differs from our pixels, so it shows as a
        // failure and not as a match.
        EXPECT_EQ(ours, giflibRGB(fixture(name))) << name;
        EXPECT_EQ(ours, magickRGB(fixture(name))) << name;
    }
}

TEST(GIFImage, FilesWeWriteReadIdenticallyElsewhere)
{
    if (!haveTool("gif2rgb") || !haveTool("convert"))
        GTEST_SKIP() << "giflib-tools or ImageMagick missing";
    InitGIFLoaderUnit();
    auto dir = tempDir();
    std::vector<std::array<uint8_t, 3>> four = {{255, 0, 0}, {0, 0, 255}, {9, 9, 9}, {200, 100, 0}};
    TLinearBitmap truecolour, small;
    // The width needs two bytes in the file, and a row of 257 x 3 = 771 bytes is no multiple of
    // four, so row padding comes into play.
    gradient24(truecolour, 257, 131);
    indexed8(small, 300, 7, four, 4);
    for (auto [name, bitmap] : {std::pair{"true.gif", &truecolour}, std::pair{"four.gif", &small}}) {
        auto file = (dir / name).string();
        bitmap->SaveToFile(file);
        Loaded l = load(bytesOf(file));
        auto ours = frameRGB(*l.image->Frames[0]);
        EXPECT_EQ(ours, giflibRGB(file)) << name;
        EXPECT_EQ(ours, magickRGB(file)) << name;
    }
    // An interlaced frame on the global table is written back interlaced.
    Loaded rose = load(bytesOf(fixture("rose-interlaced.gif")));
    ASSERT_TRUE(rose.image->Frames[0]->IsInterlaced());
    TGIFOutput out;
    rose.image->SaveToBytes(out);
    auto file = (dir / "interlaced.gif").string();
    {
        // The inner block closes the file before the outside decoders open it; unwritten bytes
        // could otherwise be missing.
        TFileStream f(file, fmCreate);
        f.WriteBuffer(out.data(), int64_t(out.size()));
    }
    EXPECT_TRUE(load(out).image->Frames[0]->IsInterlaced());
    // These are the pixels from before saving, so the tools check both the writing and the
    // interlaced row order.
    auto ours = frameRGB(*rose.image->Frames[0]);
    EXPECT_EQ(ours, giflibRGB(file));
    EXPECT_EQ(ours, magickRGB(file));
}

TEST(GIFImage, AnimationLoadsAsFirstFrame)
{
    InitGIFLoaderUnit();
    EXPECT_EQ(CountGIFFrames(fixture("anim3.gif")), 3);
    TLinearBitmap b;
    b.LoadFromFile(fixture("anim3.gif"));
    ASSERT_TRUE(b.Present);
    EXPECT_EQ(b.Width, 20);
    EXPECT_EQ(b.Height, 16);
    EXPECT_EQ(b.PixelFormat, pf8bitCode);
    // All red.
    const uint8_t* e = b.Palette + 3 * b.ScanLine(5)[5];
    EXPECT_EQ(e[2], 255);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(e[0], 0);

    TImages images;
    ASSERT_TRUE(images.LoadImageFile(fixture("anim3.gif")));
    EXPECT_EQ(images.Animated, 1);
    EXPECT_EQ(images.Picture.Width(), 20);
    ASSERT_TRUE(images.LoadImageFile(fixture("rose.gif")));
    // The same object loaded an animation just before, so the flag must be set anew by each load.
    EXPECT_EQ(images.Animated, 0);
}

TEST(GIFImage, SaveThroughTheSwitch)
{
    auto file = (tempDir() / "switch.gif").string();
    TImages images;
    images.Picture.Bitmap().SetPixelFormat(pf24bit);
    images.Picture.Bitmap().SetSize(5, 4);
    ASSERT_EQ(images.SaveImageFile(file), 1);
    auto data = bytesOf(file);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 6), "GIF87a");
    // A 24-bit picture gets a table of 256 entries even with its 20 pixels.
    EXPECT_EQ(data[22], 0x87);
}

TEST(GIFImage, TruncatedFileKeepsTheDecodedPart)
{
    auto data = bytesOf(fixture("rose.gif"));
    data.resize(data.size() / 2);
    Loaded l = load(data);
    ASSERT_EQ(l.image->Frames.Count(), 1);
    // Data that ends early is reported as a warning, and the load doesn't throw.
    EXPECT_NE(std::find(l.warnings.begin(), l.warnings.end(), "Premature end of data"), l.warnings.end());
    Loaded full = load(bytesOf(fixture("rose.gif")));
    auto& a = l.image->Frames[0]->Pixels;
    auto& b = full.image->Frames[0]->Pixels;
    // Half of the file was kept, but how many pixels that covers depends on the compression. The
    // first quarter is taken as a part that must have been decoded.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + ptrdiff_t(a.size() / 4), b.begin()));
}

TEST(GIFImage, MalformedFilesFailCleanly)
{
    auto base = bytesOf(fixture("rose.gif"));
    std::vector<std::vector<uint8_t>> inputs;
    // The cuts fall inside the signature, at its end, inside and right after the 13-byte header,
    // and further on in the table and data. The min keeps the range valid if the file is shorter.
    for (size_t n : {0, 3, 6, 12, 13, 20, 40, 800, 900})
        inputs.emplace_back(base.begin(), base.begin() + ptrdiff_t(std::min(n, base.size())));
    // A huge frame in a tiny file: refused before allocation.
    std::vector<uint8_t> huge = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                                 0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 0};
    inputs.push_back(huge);
    // A frame within the budget whose 39 bytes cannot fill it (38683 x 23774, found by fuzzing).
    const std::vector<uint8_t> claims = {'G',  'I',  'F',  '8',  '9',  'a',  0x10, 0,    0x0E, 0,    0xF0, 0,    0,
                                         0xFF, 0xFF, 0,    0,    0,    0,    0x21, 0xF9, 4,    1,    0,    0,    1,
                                         0,    0x2C, 0xEA, 0x8B, 0,    0x52, 0x1B, 0x97, 0xDE, 0x5C, 0x15, 0,    0x3B};
    // Width bytes 0x1B 0x97 read as 0x971B = 38683 and height bytes 0xDE 0x5C as 23774, about 920
    // million pixels in all.
    inputs.push_back(claims);
    // Every single byte of the header and descriptors flipped.
    for (size_t i = 0; i < 40; ++i) {
        auto v = base;
        v[i] ^= 0xFF;
        inputs.push_back(v);
    }
    int failures = 0;
    for (auto& in : inputs) {
        try {
            Loaded l = load(in);
            TBitmap screen;
            // The product is taken in 64 bits, as two 16-bit sizes can exceed an int. Screens of
            // ten million pixels or more are loaded but not drawn, to limit memory and time.
            if (l.image->Width() * int64_t(l.image->Height()) < 10'000'000)
                l.image->AssignTo(screen);
        } catch (const Exception&) {
            // Only the library's own exceptions are counted. Any other kind leaves the loop and
            // fails the test.
            ++failures;
        }
    }
    // Which of the damaged files still load is left open; the bound just makes sure that the error
    // paths were reached.
    EXPECT_GT(failures, 3);
    // Both must be turned down because of their size, so the message is checked and not just the
    // type of exception.
    for (const std::vector<uint8_t>& tiny : {huge, claims}) {
        try {
            load(tiny);
            ADD_FAILURE();
        } catch (const GIFException& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid GIF image size"), std::string::npos);
        }
    }
}

TEST(GIFImage, TwoThreadsLoadAtOnce)
{
    // No set-up first: when run alone, the two threads meet the registries' first use together.
    auto data = bytesOf(fixture("anim3.gif"));
    auto rose = bytesOf(fixture("trans.gif"));  // both meet extensions
    std::atomic<int> ok{0};
    // Each round builds its own image, stream and bitmap, and the input bytes are only read. What
    // the threads share is the counter and the library's own state.
    auto work = [&](const std::vector<uint8_t>& bytes) {
        for (int i = 0; i < 20; ++i) {
            TGIFImage direct;
            direct.LoadFromMemory(bytes.data(), bytes.size());
            TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
            TLinearBitmap b;
            GIFLoader().LoadFromStream(s, "GIF", b);
            if (b.Present)
                ++ok;
        }
    };
    // std::thread copies its arguments; cref passes the vectors by reference, which is fine as
    // both outlive the joins.
    std::thread a(work, std::cref(data)), b(work, std::cref(rose));
    a.join();
    b.join();
    // Two threads of 20 rounds each. Reading after the joins gives the final count.
    EXPECT_EQ(ok, 40);
}

namespace {

// A GIF89a of a 4-entry global table (red, green, blue, white) and one frame at (fx, fy) of
// fw x fh whose control extension makes index 1 transparent; lzw holds the frame's data sub-block
// (minimum code size 2).
std::vector<uint8_t> transparentGIF(uint8_t w, uint8_t h, uint8_t fx, uint8_t fy, uint8_t fw, uint8_t fh,
                                    const std::vector<uint8_t>& lzw)
{
    // Each size and offset is one byte with a zero high byte, so values up to 255 can be given.
    std::vector<uint8_t> d = {'G', 'I', 'F', '8', '9', 'a', w, 0, h, 0, 0x81, 0, 0};  // 4-entry global table
    d.insert(d.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    d.insert(d.end(), {0x21, 0xF9, 4, 1, 0, 0, 1, 0});            // transparent flag, index 1
    d.insert(d.end(), {0x2C, fx, 0, fy, 0, fw, 0, fh, 0, 0, 2});  // descriptor, code size 2
    // The length takes one byte as well, so lzw may hold at most 255 bytes.
    d.push_back(uint8_t(lzw.size()));
    d.insert(d.end(), lzw.begin(), lzw.end());
    // A zero length ends the pixel data, and the trailer ends the file.
    d.insert(d.end(), {0, 0x3B});
    return d;
}

// Overwrites a file of the same name. The stream is closed on return, so the caller can open the
// file at once.
std::string writeTemp(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string file = (tempDir() / name).string();
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return file;
}

// Blue, green, red, alpha of every pixel of a 32-bit linear bitmap, top row first.
std::vector<std::array<int, 4>> bgraOf(const TLinearBitmap& b)
{
    std::vector<std::array<int, 4>> out;
    for (int y = 0; y < b.Height; ++y)
        for (int x = 0; x < b.Width; ++x) {
            // Steps four bytes for each pixel, so the bitmap must be 32-bit; with fewer bytes a
            // row would be read past its end.
            const uint8_t* p = b.ScanLine(y) + 4 * x;
            out.push_back({p[0], p[1], p[2], p[3]});
        }
    return out;
}

}  // namespace

// A frame 0 with a transparent index loads as a 32-bit picture: alpha 0 at that index and around
// a frame smaller than the screen, 255 elsewhere, colours as the table gives them.
TEST(GIFImage, TransparentIndexLoadsAsAlpha)
{
    InitGIFLoaderUnit();
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        // Expected blue, green, red, alpha. A pixel with the transparent index keeps its table
        // colour, here green, under alpha 0, while a pixel outside the frame is 0 in all four.
        std::vector<std::array<int, 4>> pixels;
    } cases[] = {
        // 2 x 2, indices 0 1 / 2 1: codes clear 0 1 clear 2 1 end of 3 bits each.
        {"frame covering the screen", transparentGIF(2, 2, 0, 0, 2, 2, {0x44, 0xA8, 0x14}),
         {{0, 0, 255, 255}, {0, 255, 0, 0}, {255, 0, 0, 255}, {0, 255, 0, 0}}},
        // A 1 x 1 frame of index 0 at (1, 0) of a 3 x 2 screen: codes clear 0 end.
        {"small frame", transparentGIF(3, 2, 1, 0, 1, 1, {0x44, 0x01}),
         {{0, 0, 0, 0}, {0, 0, 255, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TLinearBitmap b;
        b.LoadFromFile(writeTemp("transparent.gif", c.file));
        EXPECT_EQ(b.PixelFormat, pf32bitCode);
        // Guards bgraOf, which needs 32 bits. The expectation above has already noted the failure,
        // and the other case can still run.
        if (b.PixelFormat == pf32bitCode)
            EXPECT_EQ(bgraOf(b), c.pixels);
    }

    // ImageMagick's file (a frame smaller than its screen): the alpha it decodes, and the table's
    // colours wherever the picture is opaque.
    TLinearBitmap trans;
    trans.LoadFromFile(fixture("trans.gif"));
    ASSERT_EQ(trans.PixelFormat, pf32bitCode);
    if (haveTool("convert")) {
        // -coalesce extends the frame to the whole screen, so the reference has as many pixels as
        // our picture.
        const std::vector<uint8_t> ref = reference("convert '" + fixture("trans.gif") + "' -coalesce rgba:OUT");
        // Also stops an empty reference, from a failed command, before it is indexed.
        ASSERT_EQ(ref.size(), size_t(trans.Width) * size_t(trans.Height) * 4);
        const auto ours = bgraOf(trans);
        for (size_t i = 0; i < ours.size(); ++i) {
            ASSERT_EQ(ours[i][3], ref[4 * i + 3]) << i;
            // Colours are compared just where the pixel is visible. The reference has red first
            // and ours blue first, hence the reversed order.
            if (ref[4 * i + 3] == 255)
                ASSERT_EQ((std::array<int, 3>{ours[i][2], ours[i][1], ours[i][0]}),
                          (std::array<int, 3>{ref[4 * i], ref[4 * i + 1], ref[4 * i + 2]}))
                    << i;
        }
    }

    // The switch hands the picture on with its alpha.
    TImages images;
    ASSERT_TRUE(images.LoadImageFile(fixture("trans.gif")));
    EXPECT_EQ(images.Picture.Bitmap().PixelFormat(), pf32bit);
    EXPECT_EQ(images.PixelFormatName, "32 bit True Colors");
    // Frames without a transparent index stay as they were.
    ASSERT_TRUE(images.LoadImageFile(fixture("rose.gif")));
    EXPECT_EQ(images.PixelFormatName, "8 bit Pal Colors");
}

// A transparent GIF loaded and saved keeps its transparent pixels; a 32-bit picture whose alpha
// says opaque (or nothing) is written as before.
TEST(GIFImage, SavedPicturesKeepTheirTransparency)
{
    InitGIFLoaderUnit();
    TImages images;
    ASSERT_TRUE(images.LoadImageFile(fixture("trans.gif")));
    // A copy, because images is loaded again below and its picture replaced.
    TBitmap original = images.Picture.Bitmap();
    const std::string saved = (tempDir() / "saved-trans.gif").string();
    ASSERT_EQ(images.SaveImageFile(saved), 1);
    Loaded back = load(bytesOf(saved));
    EXPECT_GE(back.image->Frames[0]->TransparentIndex(), 0);
    ASSERT_TRUE(images.LoadImageFile(saved));
    TBitmap& again = images.Picture.Bitmap();
    ASSERT_EQ(again.PixelFormat(), pf32bit);
    for (int y = 0; y < original.Height(); ++y)
        for (int x = 0; x < original.Width(); ++x) {
            const uint8_t* a = original.ScanLine(y) + 4 * x;
            const uint8_t* b = again.ScanLine(y) + 4 * x;
            // Alpha must match everywhere, but the colour under a transparent pixel is free to
            // change in the file.
            ASSERT_EQ(a[3], b[3]) << x << "," << y;
            if (a[3] == 255)
                ASSERT_EQ(std::vector<uint8_t>(a, a + 3), std::vector<uint8_t>(b, b + 3)) << x << "," << y;
        }

    // A picture of 300 colours with a transparent stripe: the reduced table is full, yet the
    // stripe is transparent.
    TBitmap many;
    many.SetPixelFormat(pf32bit);
    many.SetSize(300, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 300; ++x) {
            uint8_t* p = many.ScanLine(y) + 4 * x;
            // Pixels 256 apart have the same blue and green, but red differs by 128, so a row
            // really has 300 colours. Row 2 is the transparent stripe.
            p[0] = uint8_t(x), p[1] = uint8_t(x * 7), p[2] = uint8_t(x / 2 + y * 40), p[3] = y == 2 ? 0 : 255;
        }
    images.Picture.Bitmap() = many;
    const std::string full = (tempDir() / "full.gif").string();
    ASSERT_EQ(images.SaveImageFile(full), 1);
    Loaded crowded = load(bytesOf(full));
    TGIFSubImage& frame = *crowded.image->Frames[0];
    ASSERT_GE(frame.TransparentIndex(), 0);
    // Works both ways: the stripe has the transparent index, and no opaque pixel was given it by
    // the reduction.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ(frame.PixelAt(x, y) == frame.TransparentIndex(), y == 2) << x << "," << y;

    // Opaque alpha, and alpha bytes that are all 0, write what the 24-bit copy writes.
    for (uint8_t alpha : {255, 0}) {
        SCOPED_TRACE(int(alpha));
        TBitmap opaque = many;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 300; ++x)
                opaque.ScanLine(y)[4 * x + 3] = alpha;
        // An empty mask means nothing to make transparent. Alpha that is 0 everywhere counts as
        // not set, since it would otherwise make the whole picture vanish.
        EXPECT_TRUE(GIFTransparentPixels(opaque).empty());
        TBitmap copy = opaque;
        copy.SetPixelFormat(pf24bit);
        images.Picture.Bitmap() = copy;
        const std::string from24 = (tempDir() / "from24.gif").string();
        // The 24-bit copy is saved first on purpose: that can switch DefaultDiffusionKind to
        // Floyd-Steinberg, and the 32-bit save after it must run with the same kind for the bytes
        // to agree.
        ASSERT_EQ(images.SaveImageFile(from24), 1);
        images.Picture.Bitmap() = opaque;
        const std::string from32 = (tempDir() / "from32.gif").string();
        ASSERT_EQ(images.SaveImageFile(from32), 1);
        EXPECT_EQ(bytesOf(from32), bytesOf(from24));
    }
}

// A full table gives up its least used colour for the transparent entry; its pixels take the
// nearest colour left.
TEST(GIFImage, TransparentPixelsFindAnEntryInAFullTable)
{
    TBitmap full;
    full.SetPixelFormat(pf8bit);
    full.Palette().resize(256);
    for (int i = 0; i < 256; ++i)
        full.Palette()[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    full.SetSize(260, 1);
    // Each of the 256 greys is used once, and pixels 256 to 259 repeat grey 7.
    for (int x = 0; x < 260; ++x)
        full.ScanLine(0)[x] = uint8_t(x < 256 ? x : 7);
    TGIFImage image;
    image.Assign(full);
    TGIFSubImage& frame = *image.Frames[0];
    ASSERT_EQ(frame.LocalMap.EntryCount(), 256);
    // One byte for each pixel in row order, with 1 for those to become transparent.
    std::vector<uint8_t> mask(260, 0);
    // Leaves grey 7 with three visible pixels, at 7, 256 and 257, and each other grey with one.
    mask[258] = mask[259] = 1;
    frame.SetTransparentPixels(mask);
    const int t = frame.TransparentIndex();
    ASSERT_GE(t, 0);
    EXPECT_EQ(frame.PixelAt(258, 0), t);
    EXPECT_EQ(frame.PixelAt(259, 0), t);
    int moved = 0;
    for (int x = 0; x < 258; ++x) {
        ASSERT_NE(frame.PixelAt(x, 0), t) << x;
        const TGIFColor c = frame.LocalMap.Entries[frame.PixelAt(x, 0)];
        const int grey = x < 256 ? x : 7;
        // The greys are one step apart, so a pixel whose entry was given up finds a neighbour at
        // distance 1: grey 100 would become 99 or 101.
        EXPECT_LE(std::abs(int(c.Red) - grey), 1) << x;
        moved += c.Red != grey;
    }
    // Giving up a colour with a single pixel moves one pixel. Had grey 7 been taken, three would
    // have moved, so this checks that the least used entry was chosen.
    EXPECT_LE(moved, 1);
}
