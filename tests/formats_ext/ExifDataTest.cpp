/*
 * Checks the metadata reader on JPEG and TIFF data built in memory and on fixture files. The Read
 * helper parses a byte string in its constructor, and the tests then look at the tag texts,
 * numbers and flags that result. They go from the tag tables and text formatters through the
 * segment scan and the directory walk to damaged input, where loops, false offsets and huge counts
 * must end within bounds. Fixtures are compared with stored exiftool listings. One reader is also
 * used for several files in a row, to show that nothing of an earlier file stays.
 */
#include "formats_ext/metadata/ExifData.h"
#include "formats_ext/metadata/IptcData.h"
#include "MetadataBuilders.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

using namespace meta_test;

namespace {

const std::string kData = std::string(QN_TEST_DATA) + "/exif/";

// The flag ok can be false while the EXIF object exists, because a scan that fails late keeps what
// it found. info() needs that object; text() and listed() also work without it.
struct Read {
    TimgData reader{255};
    bool ok = false;
    Read(const std::string& bytes, bool tiff = false)
    {
        std::istringstream in(bytes);
        ok = reader.ReadMetadataStream(in, tiff);
    }
    TImageInfo& info() { return *reader.ExifObj(); }
    std::string text(const std::string& name) { return reader.ExifObj() ? info().TagTextByName(name) : "<no exif>"; }
    bool listed(const std::string& name) { return reader.ExifObj() && info().IndexOfTagName(name) >= 0; }
};

// A JPEG holding one EXIF segment whose IFD0 is the given directory.
std::string exifJpeg(const Ifd& ifd0, bool mm = true)
{
    TiffWriter w(mm);
    return jpeg({exifSegment(w.build(ifd0))});
}

// Splits at the first colon and blank; lines without one are passed over. A missing file gives an
// empty map, so a caller has to check for that.
std::map<std::string, std::string> readPairs(const std::string& file)
{
    std::map<std::string, std::string> m;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        size_t p = line.find(": ");
        if (p != std::string::npos)
            m[line.substr(0, p)] = line.substr(p + 2);
    }
    return m;
}

}  // namespace

TEST(ExifTables, NamesDescriptionsAndSizes)
{
    const auto& t = ExifTagTable();
    ASSERT_EQ(t.size(), 250u);
    EXPECT_EQ(GpsTagTable().size(), 30u);
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_LT(t[i - 1].Tag, t[i].Tag);
    struct { uint16_t tag; const char* desc; } cases[] = {
        {0x829A, "Exposure Time"}, {0xA002, "Exif Image Width"}, {0x829D, "FNumber"},
        {0x8827, "ISOSpeed Ratings"}, {0x0213, "YCb Cr Positioning"}, {0x83BB, "IPTC/NAA"},
        {0xA216, "TIFF/EPStandardID"}, {0xA405, "Focal Length in 35mm Film"}, {0x0122, "Gray Reponse Unit"},
    };
    for (auto& c : cases)
        EXPECT_EQ(LookupTag(t, c.tag).Desc, c.desc) << std::hex << c.tag;
    EXPECT_EQ(LookupTag(t, 0x0112).Code, "1:Normal,3:Rotated 180°,6:CounterClockwise 90°,8:Clockwise 90°");
    EXPECT_EQ(LookupTag(GpsTagTable(), 0x0017).Name, "GPSDestBearingkRef");
    // A tag the table does not know gives an entry with Tag 0.
    EXPECT_EQ(LookupTag(t, 0x1234).Tag, 0);
    // The index is the TIFF type number: 3 (SHORT) takes 2 bytes, 5 (RATIONAL) and 12 (DOUBLE)
    // take 8. Types 0 and 13 are outside the known range and have size 0.
    int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0};
    for (int type = 0; type <= 13; ++type)
        EXPECT_EQ(TypeSize(uint16_t(type)), sizes[type]);
}

TEST(ExifRoutines, FractionsCodesAndPrintable)
{
    EXPECT_DOUBLE_EQ(ParseFraction(" 1/60 "), 1.0 / 60);
    EXPECT_DOUBLE_EQ(ParseFraction("2 1/2"), 2.5);
    EXPECT_DOUBLE_EQ(ParseFraction("-6/1"), -6);
    // A zero denominator, a part that is no number and a text without a slash all give 0, so 0 can
    // also mean a failed parse.
    EXPECT_EQ(ParseFraction("5/0"), 0);
    EXPECT_EQ(ParseFraction("a/2"), 0);
    EXPECT_EQ(ParseFraction("7"), 0);
    // The key is trimmed before it is compared, but the text found keeps its leading blank, as in
    // the third case.
    EXPECT_EQ(LookupCodeText("1:Normal,3:Rotated,6:CCW", " 3 "), "Rotated");
    EXPECT_EQ(LookupCodeText("1:Normal,3:Rotated", "2"), "");
    EXPECT_EQ(LookupCodeText("0: Off,1: On", "1"), " On");
    // The literal is split because \x01b would be read as one hex escape. Control characters turn
    // into dots.
    EXPECT_EQ(PrintableText(std::string("a\x01" "b\n", 4)), "a.b.");
    EXPECT_EQ(PrintableText(std::string(60, 'x')).size(), 50u);
    EXPECT_EQ(PrintableText(std::string(60, 'x') + "é"), std::string(50, 'x'));
    EXPECT_EQ(FileTextToUtf8("Zürich"), "Zürich");
    // FC cannot stand in UTF-8, so the text is taken as Latin-1. The lone C3 below lacks its
    // second byte and goes the same way.
    EXPECT_EQ(FileTextToUtf8("Z\xFCrich"), "Zürich");  // Latin-1
    EXPECT_EQ(FileTextToUtf8("\xC3"), "Ã");
}

TEST(ExifRoutines, FormattersTable)
{
    // Flash values are bit fields: 25 is 16 + 8 + 1, where 1 means fired and 16 + 8 auto mode; 73
    // is 64 + 8 + 1, for red-eye reduction, forced and fired. Shutter speeds are APEX values: 6
    // gives 1 / 2^6 = 1/64, or 0.0156 seconds. A fraction of a minute turns into seconds, so
    // 3075/100 is 30.75, or 30 minutes 45 seconds. In the byte list the low bytes 72, 105 and 33
    // of UTF-16 text spell "Hi!".
    struct { TTagFormatter f; const char* in; const char* out; } cases[] = {
        {FormatFlash, "25", "On, auto mode"},
        {FormatFlash, "0", "Off"},
        {FormatFlash, "7", "On, strobe return"},
        {FormatFlash, "16", "Off, surpressed"},
        {FormatFlash, "73", "On, forced, red-eye reduction"},
        {FormatFlash, "32", "Off, no flash function"},
        {FormatShutterSpeed, "6/1", "0.0156 sec (1/64)"},
        {FormatShutterSpeed, "0/1", "1.0000 sec"},
        {FormatShutterSpeed, "1/1", "0.5000 sec (1/2)"},
        {FormatShutterSpeed, "2147483647/1", "0.0000 sec (1/2147483647)"},
        {FormatGpsPosition, "50/1, 3075/100, 0/1", "50 Degrees 30 Minutes 45 Seconds"},
        {FormatGpsPosition, "50/1, 30/1, 45/1", "50 Degrees 30 Minutes 45 Seconds"},
        {FormatGpsTime, "9/1, 5/1, 7/1", "9:5:7"},
        {FormatComponents, "\"\x01\x02\x03\"", "YCbCr"},
        {FormatComponents, "\"\x04\x05\x06\x00\"", "RGB"},
        {FormatByteListText, "72, 0, 105, 0, 33, 0, 0, 0", "Hi!"},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.f(c.in), c.out) << c.in;
    // A single number is expected here; a list throws.
    EXPECT_THROW(FormatFlash("25, 0"), EConvertError);
}

TEST(ExifRoutines, NumbersIgnoreTheLocale)
{
    // Qt applications take the user's locale; decimal commas must not reach the texts.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the string behind the returned pointer, so it is copied
    // first.
    std::string saved = old ? old : "C";
    // A null result means that the locale is not installed and the old one stays in force.
    bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    EXPECT_EQ(FormatNumber("F%0.1f", 2.8), "F2.8");
    EXPECT_EQ(FormatNumber("%5.2f mm", 5.8), " 5.80 mm");
    // The sign counts towards the width of 5. 2.25 is exact in binary, and the tie goes to the
    // even digit 2.
    EXPECT_EQ(FormatNumber("%05.1f", -2.25), "-02.2");
    EXPECT_EQ(FormatNumber("%-6.1f|", 1.0), "1.0   |");
    EXPECT_EQ(FormatText("%s sec", "1/60"), "1/60 sec");
    EXPECT_EQ(FormatText("100%% %s", "x"), "100% x");
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!german)
        GTEST_LOG_(INFO) << "de_DE locale not installed; checked the formatter only";
}

TEST(ExifRoutines, SpacedName)
{
    // A space goes in only where a capital follows a small letter, so FNumber stays whole and
    // YCbCr splits after the b.
    EXPECT_EQ(SpacedName("ExposureTime"), "Exposure Time");
    EXPECT_EQ(SpacedName("ExifImageWidth"), "Exif Image Width");
    EXPECT_EQ(SpacedName("FNumber"), "FNumber");
    EXPECT_EQ(SpacedName("ISOSpeedRatings"), "ISOSpeed Ratings");
    EXPECT_EQ(SpacedName("YCbCrPositioning"), "YCb Cr Positioning");
}

// The formatting of values of every kind, in both byte orders, inline and behind offsets.
TEST(ExifWalk, ValuesInBothByteOrders)
{
    for (bool mm : {true, false}) {
        Order o{mm};
        Ifd ifd;
        // Values of up to 4 bytes sit in the entry itself, longer ones behind an offset. A lone
        // SHORT takes the first two of the four bytes in either byte order, so a zero SHORT behind
        // it pads the field.
        ifd.ascii(0x010F, "Nikon")                                    // 6 bytes: offset
            .ascii(0x0110, "D1")                                      // 3 bytes: inline
            .add(0x0112, 3, 1, o.u16(6) + o.u16(0))                   // SHORT inline
            .add(0x011A, 5, 1, o.rational(72, 1))                     // RATIONAL: format %5.2f
            .add(0x829A, 5, 1, o.rational(1, 60))                     // %s sec
            .add(0x829D, 5, 1, o.rational(28, 10))                    // F%0.1f
            .add(0x920A, 5, 1, o.rational(58, 10))                    // %5.2f mm
            .add(0x9209, 3, 1, o.u16(25) + o.u16(0))                  // flash
            .add(0x0102, 3, 10, o.shorts({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}))
            .add(0x9204, 10, 1, o.u32(uint32_t(-1)) + o.u32(3))       // SRATIONAL
            .add(0x0106, 3, 1, o.u16(2) + o.u16(0))
            .add(0x9216, 1, 4, "\x01\x02\x00\x00")                    // BYTE inline
            .add(0xA000, 7, 4, "0100")                                // UNDEFINED
            .add(0x9000, 7, 4, "0220")
            .add(0x0128, 3, 1, o.u16(9) + o.u16(0))                   // missing code
            .add(0x9C9B, 1, 10, std::string("T\0i\0t\0l\0e\0", 10))   // byte-list text
            .add(0x9286, 7, 15, std::string("ASCII\0\0\0 note \x01", 15))
            .add(0x0201, 11, 1, o.u32(0x3F800000));
        Read r(exifJpeg(ifd, mm));
        ASSERT_TRUE(r.ok) << mm;
        EXPECT_EQ(r.reader.MotorolaOrder, mm);
        EXPECT_EQ(r.text("Make"), "Nikon");
        EXPECT_EQ(r.text("Model"), "D1");
        EXPECT_EQ(r.text("Orientation"), "CounterClockwise 90°");
        EXPECT_EQ(r.text("XResolution"), "72.00");
        EXPECT_EQ(r.text("ExposureTime"), "1/60 sec");
        EXPECT_EQ(r.text("FNumber"), "F2.8");
        EXPECT_EQ(r.text("FocalLength"), " 5.80 mm");
        EXPECT_EQ(r.text("Flash"), "On, auto mode");
        // Lists stop after eight values, so the 9 and 10 are gone. In the same way the ten bytes
        // of Title yield T, 0, i, 0, t, 0, l, 0 and read as "Titl".
        EXPECT_EQ(r.text("BitsPerSample"), "1, 2, 3, 4, 5, 6, 7, 8");
        EXPECT_EQ(r.text("ExposureBiasValue"), "-1/3");
        EXPECT_EQ(r.text("PhotometricInterpretation"), "RGB");
        EXPECT_EQ(r.text("TIFF/EPStandardID"), "1, 2, 0, 0");
        EXPECT_EQ(r.text("FlashPixVersion"), "\"0100\"");
        // The unit code 9 has no text in the table, which gives an empty text and not the number.
        EXPECT_EQ(r.text("ResolutionUnit"), "");
        EXPECT_EQ(r.text("Title"), "Titl");
        // The 8-byte character set name, the blanks and the control character are taken off.
        EXPECT_EQ(r.text("UserComment"), "note");
        // A FLOAT shows -9999.99 as its text, while its number is still decoded: 0x3F800000 is the
        // 1.0 checked below.
        EXPECT_EQ(r.text("JPEGInterchangeFormat"), "-9999.99");
        EXPECT_EQ(r.info().CameraMake, "Nikon");
        EXPECT_EQ(r.info().ExifVersion, "0220");
        EXPECT_DOUBLE_EQ(r.info().TagValueByName("FNumber"), 2.8);
        EXPECT_EQ(r.info().TagIntValueByName("Orientation"), 6);
        EXPECT_DOUBLE_EQ(r.info().TagValueByName("JPEGInterchangeFormat"), 1.0);
        EXPECT_EQ(r.info().TagValueByName("Missing"), 0);
        // The lookup ignores case. Raw keeps the closing zero byte that the text drops, hence 6
        // bytes for Nikon.
        const TTagEntry& make = r.info().Tags()[size_t(r.info().IndexOfTagName("make"))];
        EXPECT_EQ(make.Raw, std::string("Nikon\0", 6));
        EXPECT_EQ(make.Size, 6);
        EXPECT_EQ(make.ValueType, 2);
        EXPECT_EQ(make.Group, 0);
        EXPECT_EQ(r.reader.ErrorText, "<none>");
    }
}

TEST(ExifWalk, SubDirectoriesGpsAndUnknownTags)
{
    Order o{false};
    auto exif = std::make_shared<Ifd>();
    exif->add(0xA002, 4, 1, o.u32(2000)).add(0xA003, 3, 1, o.u16(1500) + o.u16(0));
    auto interop = std::make_shared<Ifd>();
    interop->ascii(0x0001, "R98");
    exif->subIfd(0xA005, interop);
    auto gps = std::make_shared<Ifd>();
    gps->add(0x0000, 1, 4, std::string("\x02\x02\x00\x00", 4))
        .ascii(0x0001, "N")
        .add(0x0002, 5, 3, o.rational(50, 1) + o.rational(3075, 100) + o.rational(0, 1))
        .add(0x0007, 5, 3, o.rational(10, 1) + o.rational(20, 1) + o.rational(30, 1));
    Ifd ifd0;
    // 0x1234 is a tag the table does not know; it must leave no entry in the list.
    ifd0.add(0x0100, 4, 1, o.u32(640)).add(0x1234, 3, 1, o.u16(1) + o.u16(0)).subIfd(0x8769, exif).subIfd(0x8825, gps);
    Read r(exifJpeg(ifd0, false));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info().Width, 2000);  // ExifImageWidth came later and replaces ImageWidth
    EXPECT_EQ(r.info().Height, 1500);
    EXPECT_EQ(r.text("InteroperabilityIndex"), "R98");
    EXPECT_EQ(r.text("GPSLatitude"), "50 Degrees 30 Minutes 45 Seconds");
    EXPECT_EQ(r.text("GPSTimeStamp"), "10:20:30");
    EXPECT_FALSE(r.listed("GPSVersionID"));
    for (const TTagEntry& t : r.info().Tags())
        EXPECT_NE(t.Tag, 0x1234);
    // Sub-directory tags come before the entry that points to them.
    EXPECT_LT(r.info().IndexOfTagName("ExifImageWidth"), r.info().IndexOfTagName("ExifOffset"));
}

TEST(ExifScan, SegmentRules)
{
    Ifd ifd;
    ifd.ascii(0x010F, "Canon");
    const std::string exif = exifSegment(TiffWriter(true).build(ifd));
    const std::string app0 = segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    const std::string dqt = segment(0xDB, std::string(65, '\0'));

    // Five segments without metadata: the scan gives up before a later EXIF segment.
    Read late(jpeg({app0, dqt, dqt, dqt, dqt, exif}));
    EXPECT_FALSE(late.ok);
    EXPECT_FALSE(late.reader.ExifFound());
    Read fourth(jpeg({app0, dqt, dqt, exif}));
    EXPECT_TRUE(fourth.ok);
    EXPECT_EQ(fourth.text("Make"), "Canon");
    // The index counts kept segments only, so the three before this one do not move it from 0.
    EXPECT_EQ(fourth.reader.AppSegment, 0);

    // A non-EXIF first APP1 is the EXIF segment; the real one behind it is dropped.
    Read xmp(jpeg({segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>"), exif}));
    // The second APP1 is not even counted, and the first gives no tags, yet ok and ExifFound are
    // both true.
    EXPECT_TRUE(xmp.ok);
    EXPECT_TRUE(xmp.reader.ExifFound());
    EXPECT_EQ(xmp.reader.SectionCount, 1);
    EXPECT_EQ(xmp.info().TagCount(), 0);
    // The error text of a header fault shows when the scan fails later (here: truncated).
    Read bad(std::string("\xFF\xD8", 2) + segment(0xE1, std::string("Exif\0\0XX*\0", 10)) + std::string("\xFF\xFE\x00", 3));
    // FF FE 00 is a comment marker with half of its length field, so the scan fails there and the
    // earlier error text stays readable.
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.reader.ErrorText, "Invalid Exif alignment marker");
    Read header(std::string("\xFF\xD8", 2) + segment(0xE1, std::string("Exig\0\0MM\0*", 10)) + std::string("\xFF\xFE\x00", 3));
    EXPECT_FALSE(header.ok);
    EXPECT_EQ(header.reader.ErrorText, "Incorrect Exif header");
    EXPECT_TRUE(header.reader.ExifFound());

    // IFD0 offset 0 in the header means 8.
    std::string tiff = TiffWriter(true).build(ifd, 0);
    Read zero(jpeg({exifSegment(tiff)}));
    EXPECT_EQ(zero.text("Make"), "Canon");

    // Comment and IPTC segments; a later comment replaces an earlier one, a later APP13 is ignored.
    Read com(jpeg({segment(0xFE, "first"), segment(0xED, photoshopPayload(dataset(2, 5, "A"))),
                   segment(0xED, photoshopPayload(dataset(2, 5, "B"))), segment(0xFE, "second")}));
    EXPECT_TRUE(com.ok);
    EXPECT_FALSE(com.reader.ExifFound());
    EXPECT_TRUE(com.reader.IptcFound());
    EXPECT_EQ(com.reader.CommentText(), "second");
    ASSERT_NE(com.reader.IptcObj(), nullptr);
    // The first comment took index 0, so the first APP13 has index 1.
    EXPECT_EQ(com.reader.IptcSegment, 1);

    // A scan that stops at start of scan; not a JPEG at all.
    Read sos(jpeg({segment(0xFE, "x"), segment(0xDA, "\1\2\3"), exif}));
    EXPECT_TRUE(sos.ok);
    EXPECT_FALSE(sos.reader.ExifFound());
    Read png("\x89PNG\r\n\x1a\n");
    EXPECT_FALSE(png.ok);
    EXPECT_EQ(png.reader.ErrorText, "Not an EXIF file");
}

TEST(ExifScan, CorruptSegmentsEndTheScan)
{
    Ifd ifd;
    ifd.ascii(0x010F, "Canon");
    const std::string exif = exifSegment(TiffWriter(true).build(ifd));
    // A length below 2 is corrupt; what was found before it stays.
    for (const char* len : {"\x00\x00", "\x00\x01"}) {
        // The length field counts its own two bytes, so 2 is the smallest valid value. The text in
        // len contains zero bytes, so its size must be given.
        Read r(std::string("\xFF\xD8", 2) + exif + "\xFF\xFE" + std::string(len, 2) + "junk");
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.reader.ExifFound());
        EXPECT_EQ(r.text("Make"), "Canon");
    }
    // Truncated in the middle of a segment, or of its length.
    Read cut(jpeg({exif}).substr(0, 20));
    EXPECT_FALSE(cut.ok);
    Read cut2(std::string("\xFF\xD8\xFF\xFE\x01", 5));
    EXPECT_FALSE(cut2.ok);
    // Only fill bytes: the scan ends at the end of the data.
    Read fill(std::string("\xFF\xD8", 2) + std::string(1000, '\xFF'));
    // FF may be repeated before a marker, so the scan has to watch for the end of the data while
    // it skips such bytes.
    EXPECT_FALSE(fill.ok);
}

TEST(ExifWalk, FocalLengthIn35mm)
{
    Order o{true};
    auto exif = std::make_shared<Ifd>();
    // 2000 by 1500 pixels at 4000 per inch (unit 2) are 0.5 by 0.375 inch, with a diagonal of
    // 0.625 inch or 15.875 mm. The diagonal of a 35mm frame is 43.27 mm, so a focal length of 10
    // mm becomes 10 * 43.27 / 15.875, about 27.25.
    exif->add(0x920A, 5, 1, o.rational(10, 1))
        .add(0xA002, 3, 1, o.u16(2000) + o.u16(0))
        .add(0xA003, 3, 1, o.u16(1500) + o.u16(0))
        .add(0xA20E, 5, 1, o.rational(4000, 1))
        .add(0xA20F, 5, 1, o.rational(4000, 1))
        .add(0xA210, 3, 1, o.u16(2) + o.u16(0));
    Ifd ifd0;
    ifd0.subIfd(0x8769, exif);
    Read r(exifJpeg(ifd0));
    int i = r.info().IndexOfTagName("FocalLengthin35mmFilm");
    ASSERT_GE(i, 0);
    const TTagEntry& t = r.info().Tags()[size_t(i)];
    EXPECT_EQ(t.Desc, "Focal Length in 35mm Film");
    EXPECT_EQ(t.Data, "27.25");
    EXPECT_EQ(t.FormatS, "%s mm");
    EXPECT_EQ(t.ValueType, 10);
    // The entry is calculated, so there are no file bytes to keep.
    EXPECT_TRUE(t.Raw.empty());

    // Present already: not computed; unit unknown or no focal length: nothing.
    Ifd with = ifd0;
    // The copy in with refers to the same exif directory, so an entry added now still reaches it.
    exif->add(0xA405, 3, 1, o.u16(50) + o.u16(0));
    Read r2(exifJpeg(with));
    EXPECT_EQ(r2.text("FocalLengthin35mmFilm"), "50.00 mm");
    auto noUnit = std::make_shared<Ifd>(*exif);
    // Index 5 is the resolution unit 0xA210; it goes together with the 0xA405 added above. noUnit
    // is a copy, so exif keeps both.
    noUnit->entries.erase(noUnit->entries.begin() + 5, noUnit->entries.end());
    Ifd ifd3;
    ifd3.subIfd(0x8769, noUnit);
    Read r3(exifJpeg(ifd3));
    EXPECT_FALSE(r3.listed("FocalLengthin35mmFilm"));
}

TEST(ExifTiff, FirstDirectoryAtOffsetEightAndLyingOffsets)
{
    Order o{false};
    Ifd ifd;
    ifd.ascii(0x010F, "NIKON CORPORATION").add(0x829D, 5, 1, o.rational(56, 10));
    std::string tiff = TiffWriter(false).build(ifd, 4000);  // header lies; the walk starts at 8
    Read r(tiff, true);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.reader.TiffFmt);
    EXPECT_EQ(r.text("Make"), "NIKON CORPORATION");
    EXPECT_EQ(r.text("FNumber"), "F5.6");

    // Offsets before the data (the header bytes) and far past it are refused.
    Ifd lying;
    // Offset 2 lies in the header, the next two far past the end. Each such entry is dropped on
    // its own, and the walk goes on to Software.
    lying.raw(0x010F, 2, 20, 2).raw(0x0110, 2, 20, 0x7FFFFFF0).raw(0x829A, 5, 1, 0xFFFFFFFF).ascii(0x0131, "ok software");
    Read l(TiffWriter(true).build(lying), true);
    EXPECT_TRUE(l.ok);
    EXPECT_FALSE(l.listed("Make"));
    EXPECT_FALSE(l.listed("Model"));
    EXPECT_FALSE(l.listed("ExposureTime"));
    EXPECT_EQ(l.text("Software"), "ok software");

    Read notTiff("GIF89a", true);
    EXPECT_FALSE(notTiff.ok);
    // The literal ends at its zero byte, so only the three characters II* are read, with no
    // directory offset behind them.
    Read tiny("II*\0", true);
    EXPECT_FALSE(tiny.ok);
}

TEST(ExifHostile, LoopsHugeCountsAndDeepChainsEndCleanly)
{
    // ExifOffset pointing at IFD0 itself, and a pair of sub-directories pointing at each other.
    Ifd self;
    self.ascii(0x010F, "Loop").raw(0x8769, 4, 1, 8);
    Read r(exifJpeg(self));
    EXPECT_TRUE(r.ok);
    // Make and ExifOffset are listed once each: the directory at offset 8 is not walked again.
    EXPECT_EQ(r.info().TagCount(), 2);

    // A chain of 100 sub-directories: the depth bound cuts it.
    auto b = std::make_shared<Ifd>();
    b->ascii(0x013B, "B");
    auto chainEnd = b;
    for (int i = 0; i < 100; ++i) {
        auto n = std::make_shared<Ifd>();
        n->ascii(0x0131, "deep").subIfd(i % 2 ? 0x014A : 0x8769, chainEnd);
        chainEnd = n;
    }
    Ifd deep;
    deep.subIfd(0x8769, chainEnd);
    Read d(exifJpeg(deep));
    EXPECT_TRUE(d.ok);
    // Without the bound about 200 tags would be listed, two for each level.
    EXPECT_LT(d.info().TagCount(), 40);

    // Huge counts: the product is taken in 64 bits and the copy stops at the end of the data.
    Ifd huge;
    // 0x40000000 values of 8 bytes make 2^33, which would wrap to 0 in 32 bits and pass for a
    // value small enough to sit inline. Offsets 8 and 10 point into the directory itself.
    huge.raw(0x0102, 3, 0xFFFFFFFF, 8).raw(0x927C, 7, 0x80000000, 8).raw(0x9C9B, 12, 0x40000000, 10)
        .ascii(0x0131, "after");
    Read h(exifJpeg(huge));
    EXPECT_TRUE(h.ok);
    EXPECT_EQ(h.text("Software"), "after");
    // These are the directory's own bytes, read as SHORTs from offset 8: 4 entries, tag 0x0102
    // (258), type 3, count 0xFFFFFFFF as two 65535, offset as 0 and 8, then the next tag 0x927C
    // (37500).
    EXPECT_EQ(h.text("BitsPerSample"), "4, 258, 3, 65535, 65535, 0, 8, 37500");

    // A directory whose entry count runs past the segment: the walk ends, no crash.
    std::string tiff = TiffWriter(true).build(self);
    // Byte 9 is the low byte of the big-endian entry count at offset 8. 255 entries of 12 bytes
    // would need 3060 bytes.
    tiff[9] = char(0xFF);
    Read c(jpeg({exifSegment(tiff)}));
    EXPECT_TRUE(c.reader.ExifFound());
    EXPECT_EQ(c.info().TagCount(), 0);
    // Entries that pass the size check yet run past the data end the read.
    tiff[9] = char(4);
    Read c2(jpeg({exifSegment(tiff)}));
    EXPECT_FALSE(c2.ok);
    EXPECT_TRUE(c2.reader.ExifFound());
    // A broken sub-directory ends only itself.
    Ifd broken;
    broken.ascii(0x010F, "Parent").raw(0x8769, 4, 1, 60000).ascii(0x0131, "still here");
    Read s(exifJpeg(broken));
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.text("Software"), "still here");
}

TEST(ExifHostile, OverlappingHugeValuesAreCapped)
{
    // Thousands of entries whose values all reach from the start to the end of a 256 KB window:
    // the copies kept stay bounded instead of growing to gigabytes.
    Ifd many;
    for (int i = 0; i < 5000; ++i)
        many.raw(0x8298, 7, 0xFFFFFFFF, 8);
    std::string tiff = TiffWriter(false).build(many);
    // The data ends at 256008, so a value from offset 8 is cut to 256000 bytes, and 5000 copies
    // would come to 1.28 GB. Fewer than 100 tags means less than about 26 MB.
    tiff.resize(256008, 'x');
    Read r(tiff, true);
    EXPECT_TRUE(r.ok);
    EXPECT_GT(r.info().TagCount(), 10);
    EXPECT_LT(r.info().TagCount(), 100);
}

TEST(ExifFixtures, AgreeWithExiftool)
{
    struct { const char* file; bool mm; } files[] = {{"motorola.jpg", true}, {"intel.jpg", false}, {"tags.tif", false}};
    for (auto& f : files) {
        SCOPED_TRACE(f.file);
        TimgData reader(255);
        ASSERT_TRUE(reader.ReadMetadata(kData + f.file));
        EXPECT_EQ(reader.ErrorText, "<none>");
        EXPECT_EQ(reader.MotorolaOrder, f.mm);
        EXPECT_GT(reader.FileSize, 0);
        EXPECT_EQ(reader.FileDateTime.size(), 19u);
        TImageInfo& info = *reader.ExifObj();
        auto ref = readPairs(kData + f.file + std::string(".exiftool.txt"));
        ASSERT_FALSE(ref.empty());
        for (const char* text : {"Make", "Model", "UserComment"}) {
            // A dash in the listing marks a tag the file does not have. A key with no line at all
            // would come back as an empty text and fail the comparison, or make std::stod throw
            // further down.
            if (ref[text] != "-") {
                EXPECT_EQ(info.TagTextByName(text), ref[text]) << text;
            }
        }
        struct { const char* ours; const char* theirs; } numbers[] = {
            {"ExposureTime", "ExposureTime"}, {"FNumber", "FNumber"}, {"FocalLength", "FocalLength"},
            {"Flash", "Flash"}, {"MeteringMode", "MeteringMode"}, {"ExifImageWidth", "ExifImageWidth"},
            {"ExifImageLength", "ExifImageHeight"}, {"ExposureProgram", "ExposureProgram"},
            {"ISOSpeedRatings", "ISO"}, {"Orientation", "Orientation"}};
        for (auto& n : numbers) {
            if (ref[n.theirs] == "-") {
                EXPECT_EQ(info.IndexOfTagName(n.ours), -1) << n.ours;
                continue;
            }
            // Numbers are compared, not the displayed texts, so units and rounding for display do
            // not matter.
            EXPECT_NEAR(info.TagValueByName(n.ours), std::stod(ref[n.theirs]), 1e-9) << n.ours;
        }
        if (ref["GPSLatitude"] != "-") {
            double lat = std::stod(ref["GPSLatitude"]);
            // Degrees and minutes are cut off, seconds are rounded: 50.5125 gives 50 degrees and
            // 30.75 minutes, so 30 minutes 45 seconds.
            int deg = int(lat), min = int((lat - deg) * 60), sec = int(std::lround(((lat - deg) * 60 - min) * 60));
            EXPECT_EQ(info.TagTextByName("GPSLatitude"), std::to_string(deg) + " Degrees " + std::to_string(min) +
                                                            " Minutes " + std::to_string(sec) + " Seconds");
        }
    }
}

TEST(ExifFixtures, ListingMatchesGolden)
{
    // The photo-info listing of the Motorola fixture, checked by hand against exiftool once.
    TimgData reader(255);
    ASSERT_TRUE(reader.ReadMetadata(kData + "motorola.jpg"));
    std::string listing;
    TTagEntry t;
    // The cursor is kept in the EXIF object, so the walk has to start with a reset.
    reader.ExifObj()->ResetTagCursor();
    while (reader.ExifObj()->NextTagOfGroup(0, t))
        listing += t.Desc + ": " + t.Data + "\n";
    std::ifstream in(kData + "motorola.jpg.golden.txt");
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(listing, golden.str());
    // Past the end the call fails again and t is cleared, so an old entry is not taken for a new
    // one.
    EXPECT_FALSE(reader.ExifObj()->NextTagOfGroup(0, t));
    EXPECT_EQ(t.Tag, 0);
}

TEST(ExifReader, FilesAndTheSharedReader)
{
    TimgData& shared = MetadataReader();
    EXPECT_EQ(&shared, &MetadataReader());
    EXPECT_EQ(shared.ListMode, 255);
    EXPECT_FALSE(shared.ReadMetadata(kData + "missing.jpg"));
    // A missing file leaves the error text empty; a file with the wrong content sets it.
    EXPECT_EQ(shared.ErrorText, "");
    EXPECT_FALSE(shared.ReadMetadata(kData + "make.sh"));
    EXPECT_EQ(shared.ErrorText, "Not an EXIF file");
    ASSERT_TRUE(shared.ReadMetadata(kData + "iptc.jpg"));
    EXPECT_FALSE(shared.ExifFound());
    EXPECT_TRUE(shared.IptcFound());
    EXPECT_EQ(shared.CommentText(), "A comment");
    // The same reader goes from a file with IPTC and no EXIF to one with EXIF and no IPTC; nothing
    // of the first may stay.
    ASSERT_TRUE(shared.ReadMetadata(kData + "motorola.jpg"));
    EXPECT_TRUE(shared.ExifFound());
    EXPECT_FALSE(shared.IptcFound());
    EXPECT_EQ(shared.IptcObj(), nullptr);

    // List mode 2 picks values but builds no tag list.
    TimgData quiet(2);
    ASSERT_TRUE(quiet.ReadMetadata(kData + "motorola.jpg"));
    EXPECT_EQ(quiet.ExifObj()->TagCount(), 0);
    EXPECT_EQ(quiet.ExifObj()->CameraMake, "Canon");
    EXPECT_EQ(quiet.ExifObj()->Width, 2000);
}

TEST(ExifFixtures, AperturesAreShownAsFNumbers)
{
    // The camera wrote f/7.0 and a widest f/4.0 as APEX values (5.61 and 4.0).
    TimgData reader(255);
    ASSERT_TRUE(reader.ReadMetadata(kData + "camera.jpg"));
    // An APEX aperture A stands for the f-number 2^(A/2): 2^2.805 is 6.99, shown as F7.0, and 2^2
    // is 4. FNumber holds the f-number itself and needs no conversion.
    EXPECT_EQ(reader.ExifObj()->TagTextByName("ApertureValue"), "F7.0");
    EXPECT_EQ(reader.ExifObj()->TagTextByName("MaxApertureValue"), "F4.0");
    EXPECT_EQ(reader.ExifObj()->TagTextByName("FNumber"), "F7.0");
}
