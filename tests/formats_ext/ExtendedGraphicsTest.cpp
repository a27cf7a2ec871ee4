/*
 * Tests the picture format registry and the extended graphic class: adding, replacing and removing
 * extensions, the counted start-up registration, header reset, assignment and byte swapping.
 * Lookups go through TPicture::FindFormat, so they show what a format list publishes outside
 * itself. The first test owns a local list that cleans up in its destructor. The start-up test
 * works on the global registry, which must be null on entry and is null again once both
 * registrations are undone.
 */
#include "formats_ext/graphics/ExtendedGraphics.h"
#include "support/ExceptionText.h"

#include <gtest/gtest.h>

using testsupport::messageOf;

namespace {

// The two classes differ only in the name they report, which lets a lookup show which registration
// is in force.
class TFirstGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "TFirstGraphic"; }
};
class TSecondGraphic : public TExtendedGraphic {
public:
    const char* ClassName() const override { return "TSecondGraphic"; }
};

// Asks the picture registry, not the list under test. An unknown extension gives "(none)", so a
// lost registration shows up as a failed comparison instead of a null access.
std::string classFor(const std::string& extension)
{
    const TGraphicFormat* f = TPicture::FindFormat(extension);
    return f ? f->className : "(none)";
}

std::string descriptionFor(const std::string& extension)
{
    const TGraphicFormat* f = TPicture::FindFormat(extension);
    return f ? f->description : "(none)";
}

}  // namespace

TEST(FileFormatList, AddReplaceAndRemove)
{
    {
        TFileFormatList list;
        list.AddFormat("zq1", "First images", "", ftRaster, false, 1, GraphicClassOf<TFirstGraphic>());
        // The first text is empty here, so the second one becomes the description; for zq1 it is
        // the other way round.
        list.AddFormat("zq2", "", "Second kind", ftRaster, false, 1, GraphicClassOf<TFirstGraphic>());
        EXPECT_EQ(descriptionFor("zq1"), "First images");
        EXPECT_EQ(descriptionFor("ZQ2"), "Second kind");
        // Indexes count from 0 in order of registration, so the second extension added is at 1.
        EXPECT_EQ(list.IndexOfExtension("ZQ2"), 1);
        EXPECT_EQ(list.IndexOfExtension(""), -1);
        ASSERT_EQ(list.Classes().size(), 1u);
        // Count is the number of extensions bound to the class, here zq1 and zq2. It decides when
        // the class leaves the list.
        EXPECT_EQ(list.Classes()[0]->Count, 2);

        // The comparison ignores case, and the text names the extension as given.
        EXPECT_EQ(messageOf([&] { list.AddFormat("ZQ1", "", "", ftRaster, false, 1, GraphicClassOf<TSecondGraphic>()); }),
                  "Attempt to register ZQ1 twice.");
        // The refused call has changed nothing: zq1 still resolves to the class registered first.
        EXPECT_EQ(classFor("zq1"), "TFirstGraphic");

        // Replacing binds the extension to the new class; the latest registration wins.
        list.AddFormat("zq1", "Second images", "", ftRaster, true, 1, GraphicClassOf<TSecondGraphic>());
        EXPECT_EQ(classFor("zq1"), "TSecondGraphic");
        // With zq1 moved to the other class, only zq2 is left on the first one.
        EXPECT_EQ(list.Classes()[0]->Count, 1);

        // Removing the class brings the earlier registration back.
        list.RemoveFormat("", "TSecondGraphic");
        // The list and the picture registry part ways here: the list no longer knows zq1, as the
        // index of -1 below shows, while the picture registry falls back to the first class's
        // older registration.
        EXPECT_EQ(classFor("zq1"), "TFirstGraphic");
        EXPECT_EQ(list.IndexOfClass("TSecondGraphic"), -1);
        EXPECT_EQ(list.IndexOfExtension("zq1"), -1);

        // The last extension of a class takes the class out of the picture registry.
        list.RemoveFormat("zq2", "");
        EXPECT_EQ(list.IndexOfClass("TFirstGraphic"), -1);
        EXPECT_EQ(classFor("zq2"), "(none)");
        // Stays registered until the end of the scope, so that the destructor has something to
        // undo.
        list.AddFormat("zq3", "Third", "", ftRaster, false, 0, GraphicClassOf<TFirstGraphic>());
    }
    // The destructor unregisters what is still listed.
    EXPECT_EQ(classFor("zq3"), "(none)");
}

TEST(ExtendedFormats, StartUpTableRegistersAndUnregisters)
{
    struct TDummyIcon : TBitmap {
        const char* ClassName() const override { return "TIcon"; }
    };
    struct TDummyMetafile : TBitmap {
        const char* ClassName() const override { return "TMetafile"; }
    };
    // A registration left over from another test in the same process would keep the counter above
    // zero at the end, so that is ruled out first.
    ASSERT_EQ(GraphicFormatRegistry(), nullptr);
    RegisterExtendedFormats({GraphicClassOf<TDummyIcon>(), GraphicClassOf<TDummyMetafile>()});
    RegisterExtendedFormats({});  // the unit counter runs the table once
    ASSERT_NE(GraphicFormatRegistry(), nullptr);
    const struct {
        const char *extension, *className, *description;
    } rows[] = {
        {"jpg", "TJPEGImage", "JPG images"},
        {"emf", "TMetafile", "Windows enhanced meta files"},
        {"wmf", "TMetafile", "Windows metafiles"},
        {"ico", "TIcon", "Windows icons"},
        {"dib", "TBitmap", "Device independant Windows bitmaps"},
        {"bmp", "TBitmap", "Windows bitmaps"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.extension);
        EXPECT_EQ(classFor(r.extension), r.className);
        EXPECT_EQ(descriptionFor(r.extension), r.description);
    }
    // The test has not added this extension itself; the refusal proves that the start-up table
    // did, since the replace flag is false.
    EXPECT_EQ(messageOf([] {
                  GraphicFormatRegistry()->AddFormat("JFIF", "", "", ftRaster, false, 0, GraphicClassOf<TBitmap>());
              }),
              "Attempt to register JFIF twice.");

    // Two registrations need two calls: the first takes the counter from 2 to 1 and keeps the
    // registry, the second reaches 0 and frees it.
    UnregisterExtendedFormats();
    EXPECT_NE(GraphicFormatRegistry(), nullptr);
    UnregisterExtendedFormats();
    EXPECT_EQ(GraphicFormatRegistry(), nullptr);
    EXPECT_EQ(classFor("jpg"), "(none)");
}

TEST(ExtendedGraphic, HeaderAndAssign)
{
    TFirstGraphic graphic;
    // Values that differ from the defaults, so that the reset below can be seen.
    graphic.ImageProperties.Width = 7;
    graphic.ImageProperties.RowsPerStrip = {1, 2};
    TMemoryStream empty;
    // The call fails on the empty stream and still resets the properties: Width goes from 7 to 0
    // and the strip list is emptied.
    EXPECT_FALSE(graphic.ReadImageHeader(empty, 0));
    EXPECT_EQ(graphic.ImageProperties.Width, 0);
    EXPECT_TRUE(graphic.ImageProperties.RowsPerStrip.empty());
    EXPECT_EQ(graphic.ImageProperties.FileGamma, 1.0f);
    EXPECT_FALSE(graphic.CanLoadStream(empty));

    // From a plain bitmap the properties stay; from an extended graphic they come along.
    graphic.ImageProperties.Width = 7;
    TBitmap plain;
    plain.SetPixelFormat(pf24bit);
    plain.SetSize(3, 2);
    graphic.Assign(plain);
    EXPECT_EQ(graphic.Width(), 3);
    // The properties are independent of the pixels: the bitmap is now 3 wide while the property
    // keeps its 7.
    EXPECT_EQ(graphic.ImageProperties.Width, 7);

    // A different class from the target, so the properties are seen to cross between extended
    // graphics of unlike type.
    TSecondGraphic other;
    other.ImageProperties.Width = 9;
    other.ImageProperties.JPEGTables = {1, 2, 3};
    other.SetPixelFormat(pf8bit);
    other.SetSize(5, 1);
    graphic.Assign(other);
    EXPECT_EQ(graphic.ImageProperties.Width, 9);
    EXPECT_EQ(graphic.ImageProperties.JPEGTables.size(), 3u);
    EXPECT_EQ(graphic.PixelFormat(), pf8bit);
    EXPECT_EQ(graphic.Width(), 5);
}

TEST(ExtendedGraphic, ByteOrderHelpers)
{
    uint16_t words[2] = {0x1234, 0xABCD};
    // The second argument counts elements, not bytes: 2 words here, 1 long below.
    ReverseWords(words, 2);
    EXPECT_EQ(words[0], 0x3412);
    EXPECT_EQ(words[1], 0xCDAB);
    uint32_t longs[1] = {0x11223344};
    ReverseLongs(longs, 1);
    EXPECT_EQ(longs[0], 0x44332211u);
    // The two arguments fill the message's gaps in the order given.
    EXPECT_EQ(messageOf([] { RaiseGraphicErrorFmt(gesUnsupportedFeature, {"The compression scheme is", "PSP"}); }),
              "Cannot load image. The compression scheme is not supported for PSP files.");
}
