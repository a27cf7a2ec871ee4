/*
 * Tests how maker notes of several camera makers are decoded, using files built in memory. noteDir
 * lays out a note's directory, cameraFile wraps it in a complete EXIF JPEG or TIFF, and Decoded
 * runs the reader and collects the group 1 tags as pairs of description and display text, which
 * the tests compare. Makers differ in signature, byte order and the point from which offsets
 * count, and each test builds its note accordingly. Further tests cover damaged notes, decoding on
 * several threads and the small list helpers.
 */
#include "formats_ext/metadata/ExifData.h"
#include "formats_ext/metadata/msData.h"
#include "MetadataBuilders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

using namespace meta_test;

namespace {

// One directory entry to be written. The count is in units of the type, not bytes, and data holds
// the value already in the note's byte order: two shorts are type 3, count 2 and four bytes.
struct NoteEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string data;
    // When set, the value field holds this number instead of the value's offset.
    bool lie = false;
    // Used only when lie is set; data is then not written at all.
    uint32_t offset = 0;
};

// A maker note: prefix bytes, then one directory; values longer than 4 bytes follow the
// directory and their offsets are written as (note byte + offsetAdd).
std::string noteDir(const Order& o, const std::string& prefix, const std::vector<NoteEntry>& entries, int64_t offsetAdd)
{
    std::string s = prefix + o.u16(uint32_t(entries.size()));
    // The directory takes 2 bytes for the entry count, 12 per entry and 4 for the link to a next
    // directory. With an 18-byte prefix and four entries the values start at 18 + 2 + 48 + 4 = 72.
    const size_t valuesStart = prefix.size() + 2 + 12 * entries.size() + 4;
    std::string values;
    for (const NoteEntry& e : entries) {
        s += o.u16(e.tag) + o.u16(e.type) + o.u32(e.count);
        if (e.lie) {
            s += o.u32(e.offset);
        } else if (e.data.size() <= 4) {
            // Values of up to four bytes sit in the entry itself, at the front of the field, with
            // zeros behind them.
            s += e.data + std::string(4 - e.data.size(), '\0');
        } else {
            // The offset is taken before the value is appended. A value at note byte 72 with an
            // offsetAdd of -10 is written as 62.
            s += o.u32(uint32_t(int64_t(valuesStart + values.size()) + offsetAdd));
            values += e.data;
            // Keeps the next value on an even distance from the start of the values; a nine-byte
            // text takes up ten.
            if (values.size() % 2)
                values += '\0';
        }
    }
    // A zero link says that no further directory follows.
    return s + o.u32(0) + values;
}

using NoteMaker = std::function<std::string(uint32_t m)>;

// An EXIF JPEG (or TIFF) with Make, Model, an EXIF directory holding the version and the maker
// note, and one EXIF tag behind the note to see that the walk goes on in the file's byte order.
std::string cameraFile(bool mm, const std::string& make, const std::string& model, const std::string& version,
                       NoteMaker note, bool tiff = false)
{
    Order o{mm};
    // The first call only measures the note, so a maker must return the same length whatever m is.
    // The bytes that go into the file come from a later call with the real position.
    const uint32_t size = uint32_t(note(0).size());
    auto exif = std::make_shared<Ifd>();
    if (!version.empty())
        exif->add(0x9000, 7, 4, version);
    // Tag A002 is the EXIF image width. Tests look for its 2000 to prove that the walk survived
    // the note.
    exif->made(0x927C, 7, size, note).add(0xA002, 4, 1, o.u32(2000));
    Ifd ifd0;
    ifd0.ascii(0x010F, make).ascii(0x0110, model).subIfd(0x8769, exif);
    std::string t = TiffWriter(mm).build(ifd0);
    return tiff ? t : jpeg({exifSegment(t)});
}

// Decodes a file on construction and keeps the reader as a member, because info() returns a
// reference to an object the reader holds. Call info() only for input that yields EXIF data; notes
// simply stays empty otherwise.
struct Decoded {
    TimgData reader{255};
    std::vector<std::pair<std::string, std::string>> notes;  // description, display text
    explicit Decoded(const std::string& bytes, bool tiff = false)
    {
        // The tiff flag must match how the bytes were built, so callers pass it to cameraFile and
        // to this constructor.
        std::istringstream in(bytes);
        reader.ReadMetadataStream(in, tiff);
        if (!reader.ExifObj())
            return;
        TTagEntry t;
        // The position of the tag walk is kept in the EXIF object, so it is set back to the start
        // before the loop.
        reader.ExifObj()->ResetTagCursor();
        // Group 1 marks maker note tags, which leaves out ordinary EXIF tags such as the image
        // width.
        while (reader.ExifObj()->NextTagOfGroup(1, t))
            notes.emplace_back(t.Desc, t.Data);
    }
    TImageInfo& info() { return *reader.ExifObj(); }
};

using Lines = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(MakerNote, NikonNewerVersionUsesTableBWithItsOwnHeader)
{
    Order o{true};
    auto note = [o](uint32_t) {
        // Ten bytes of signature and version, then a TIFF header of its own whose offset 8 leads
        // to the directory at note byte 18. Offsets count from that inner header, hence the -10,
        // and the note's place in the file doesn't matter.
        std::string prefix = std::string("Nikon\0\x02\x10\0\0", 10) + std::string("MM\0\x2A\0\0\0\x08", 8);
        return noteDir(o, prefix,
                       {{0x0001, 7, 4, "0200"}, {0x0002, 3, 2, o.shorts({0, 200})},
                        {0x0004, 2, 8, std::string("FINE   \0", 8)}, {0x0099, 3, 1, o.u16(1)}},
                       -10);
    };
    Decoded d(cameraFile(true, "NIKON CORPORATION", "NIKON D1X", "0220", note));
    EXPECT_TRUE(d.info().MakerNoteDecoded);
    // Four entries give three lines, since 0x0099 adds none. In the quality text the closing zero
    // byte is cut but the spaces stay.
    EXPECT_EQ(d.notes, (Lines{{"Family ID", "\"0200\""}, {"ISO Speed", "0, 200"}, {"Quality", "\"FINE   \""}}));
    EXPECT_EQ(d.info().TagTextByName("ExifImageWidth"), "2000");
}

TEST(MakerNote, NikonOlderVersionUsesTableA)
{
    Order o{false};
    // Here offsets count from the start of the TIFF data, so the note's own position m is added.
    // Only the rational, at eight bytes, is stored outside its entry: at note byte 8 + 2 + 60 + 4
    // = 74.
    auto note = [o](uint32_t m) {
        return noteDir(o, std::string("Nikon\0\x01\0", 8),
                       {{0x0003, 3, 1, o.u16(3)}, {0x0004, 3, 1, o.u16(2)}, {0x000B, 3, 1, o.u16(1)},
                        {0x0008, 5, 1, o.rational(7, 2)}, {0x0006, 3, 1, o.u16(1)}},
                       m);
    };
    Decoded d(cameraFile(false, "NIKON", "E990", "0210", note));
    EXPECT_TRUE(d.info().MakerNoteDecoded);
    // ISOSpeed code 1 is not in its value table: an empty text.
    EXPECT_EQ(d.notes, (Lines{{"Quality", "Vga Fine"}, {"ColorMode", "Monochrome"}, {"Converter", "Used"},
                              {"Focus", "7/2"}, {"ISOSpeed", ""}}));
    // Without the "Nikon" signature: table B from the note's first byte.
    auto bare = [o](uint32_t m) { return noteDir(o, "", {{0x0001, 7, 4, "0100"}, {0x0095, 2, 4, "OFF"}}, m); };
    // Both values fit into their entries; the "OFF" is filled up to its count of 4 by the zero
    // padding.
    Decoded b(cameraFile(false, "NIKON", "E990", "0210", bare));
    EXPECT_EQ(b.notes, (Lines{{"Family ID", "\"0100\""}, {"Noise Reduction", "\"OFF\""}}));
}

TEST(MakerNote, NikonTiffWithoutVersionAndADModel)
{
    Order o{true};
    auto note = [o](uint32_t) {
        std::string prefix = std::string("Nikon\0\x02\x10\0\0", 10) + std::string("MM\0\x2A\0\0\0\x08", 8);
        return noteDir(o, prefix, {{0x0002, 3, 2, o.shorts({0, 400})}, {0x0084, 5, 1, o.rational(18, 1)}}, -10);
    };
    // The empty version leaves tag 0x9000 out of the file, and the last argument makes it a bare
    // TIFF.
    Decoded d(cameraFile(true, "NIKON CORPORATION", "NIKON D70", "", note, true), true);
    EXPECT_TRUE(d.reader.TiffFmt);
    EXPECT_EQ(d.notes, (Lines{{"ISO Speed", "0, 400"}, {"Lens information", "18/1"}}));
    // The same file as JPEG data is not the first case: the "Nikon" note goes to table A, whose
    // directory starts at byte 8 of the note, where this note holds the two zero bytes after its
    // version: an empty directory, no tags.
    Decoded j(cameraFile(true, "NIKON CORPORATION", "NIKON D70", "", note));
    // The flag says that a decoder took the note, not that it found any tags.
    EXPECT_TRUE(j.info().MakerNoteDecoded);
    EXPECT_EQ(j.notes, Lines{});
}

TEST(MakerNote, FujifilmIsIntelInAMotorolaFile)
{
    Order intel{false};
    auto note = [intel](uint32_t) {
        // The signature is followed by the directory's offset, 12, in little-endian order. It
        // counts from the start of the note, as do the value offsets, so nothing is added to them.
        std::string prefix = std::string("FUJIFILM", 8) + intel.u32(12);
        return noteDir(intel, prefix,
                       {{0x1000, 2, 8, std::string("NORMAL \0", 8)}, {0x1001, 3, 1, intel.u16(3)},
                        {0x1002, 3, 1, intel.u16(256)}, {0x1031, 3, 1, intel.u16(768)}},
                       0);
    };
    Decoded d(cameraFile(true, "FUJIFILM", "FinePix S1", "0210", note));
    EXPECT_TRUE(d.info().MakerNoteDecoded);
    EXPECT_EQ(d.notes, (Lines{{"Quality", "\"NORMAL \""}, {"Sharpness", "Normal"}, {"WhiteBalance", "Daylight"},
                              {"PictureMode", "Manual exposure"}}));
    // The file's own order is back for the rest of the walk.
    EXPECT_TRUE(d.info().MotorolaOrder);
    EXPECT_EQ(d.info().TagTextByName("ExifImageWidth"), "2000");
    // The picture's width is taken from that same tag, so a byte order left on Intel would spoil
    // both.
    EXPECT_EQ(d.info().Width, 2000);
}

TEST(MakerNote, CanonSettingsAndCustomFunctions)
{
    Order o{false};
    // No signature: the directory starts at the note's first byte, and offsets count from the TIFF
    // data. The arrays of shorts matter most here, as single positions in them become tags of
    // their own.
    auto note = [o](uint32_t m) {
        return noteDir(o, "",
                       {{0x0001, 3, 8, o.shorts({68, 2, 0, 3, 1, 0, 0, 1})},
                        {0x0004, 3, 8, o.shorts({0, 0, 0, 0, 0, 0, 0, 1})},
                        {0x0006, 2, 9, std::string("IMG:JPEG\0", 9)},
                        {0x000F, 3, 6, o.shorts({0x0101, 0x0020, 0x0701, 0x0E01, 0x1001, 0x0109})}},
                       m);
    };
    Decoded d(cameraFile(false, "Canon", "Canon EOS D60", "0220", note));
    EXPECT_TRUE(d.info().MakerNoteDecoded);
    // Each array is listed raw and followed by the settings drawn from it. In the first one,
    // counting from 0, value 1 (2) gives the macro mode, value 3 (3) the compression and value 7
    // (1) the focus mode; values 0 and 6 give no line. The custom functions print in decimal,
    // 0x0701 as 1793, and the six of them yield three lines.
    Lines expected{
        {"ExposureInfo1", "68, 2, 0, 3, 1, 0, 0, 1"},
        {"Macro mode", "Normal"}, {"Self Timer", "0"}, {"Compression Rate", "Basic"},
        {"Flash Mode", "Auto"}, {"Drive Mode", "Single"}, {"Focus Mode", "AI Servo"},
        {"ExposureInfo2", "0, 0, 0, 0, 0, 0, 0, 1"}, {"White balance", "Sunny"},
        {"ImageType", "\"IMG:JPEG\""},
        {"CustomFunctions", "257, 32, 1793, 3585, 4097, 265"},
        {"Noise Reduction", "On"}, {"AEB Sequence", "0, -, + / Disabled"}, {"Superimposed Display", "Off"},
    };
    EXPECT_EQ(d.notes, expected);
    // The settings' tags are ordinary group-1 entries of value type 2.
    int i = d.info().IndexOfTagName("Noise Reduction");
    // Must stop the test on failure, because the index is used as a subscript right below.
    ASSERT_GE(i, 0);
    EXPECT_EQ(d.info().Tags()[size_t(i)].ValueType, 2);
    EXPECT_EQ(d.info().Tags()[size_t(i)].Raw, "On");
}

// EXIF is read on worker threads: each decoding keeps its Canon settings to its own picture.
TEST(MakerNote, CanonSettingsOnSeveralThreadsStayWithTheirPicture)
{
    Order o{false};
    // Returns a note maker for one focus value. Both captures are by value since the inner
    // function outlives this call.
    auto note = [o](uint16_t focus) {
        return [o, focus](uint32_t m) {
            return noteDir(o, "", {{0x0001, 3, 8, o.shorts({68, 2, 0, 3, 1, 0, 0, focus})}}, m);
        };
    };
    // The files differ only in the focus value, 0 for "One-Shot" and 3 for "MF", so a setting that
    // leaked from one decoding into another shows up as the wrong text.
    const std::string files[2] = {cameraFile(false, "Canon", "Canon EOS D60", "0220", note(0)),
                                  cameraFile(false, "Canon", "Canon EOS D60", "0220", note(3))};
    // The workers only count their mismatches; the check itself runs on the main thread.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Even threads decode the first file and odd ones the second, 800 decodings in total. The
    // thread number is captured by value because the loop goes on changing it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                Decoded d(files[t % 2]);
                const int k = d.info().IndexOfTagName("Focus Mode");
                // A missing tag counts as wrong too, and testing for it first keeps a negative
                // index from being used.
                if (k < 0 || d.info().Tags()[size_t(k)].Raw != (t % 2 ? "MF" : "One-Shot"))
                    ++wrong;
            }
        });
    // The threads use the files and the counter by reference, so they have to finish before the
    // count is read and before these locals go away.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
}

TEST(MakerNote, OlympusValuesBeyondTheNoteComeFromTheExifData)
{
    Order o{true};
    auto note = [o](uint32_t m) {
        // The first two values fit into their entries. The other two claim eight bytes each at
        // offsets outside the note: one within the TIFF data, the other far past its end.
        return noteDir(o, std::string("OLYMP\0\x01\0", 8),
                       {{0x0201, 3, 1, o.u16(2)}, {0x0202, 3, 1, o.u16(0)},
                        {0x0209, 7, 8, "", true, 8},          // the EXIF data's IFD0
                        {0x0207, 7, 8, "", true, 0x7FFFFFFF}},  // nowhere: refused
                       m);
    };
    const std::string file = cameraFile(true, "OLYMPUS OPTICAL CO.,LTD", "C2000Z", "0210", note);
    Decoded d(file);
    // Four entries give three tags: the one with the unreachable offset is dropped without a line.
    ASSERT_EQ(d.notes.size(), 3u);
    EXPECT_EQ(d.notes[0], std::make_pair(std::string("JpegQual"), std::string("HQ")));
    EXPECT_EQ(d.notes[1], std::make_pair(std::string("Macro"), std::string("Normal")));
    int i = d.info().IndexOfTagName("CameraID");
    ASSERT_GE(i, 0);
    // TIFF offset 8 sits behind SOI, marker, length and "Exif\0\0".
    EXPECT_EQ(d.info().Tags()[size_t(i)].Raw, file.substr(2 + 2 + 2 + 6 + 8, 8));
}

TEST(MakerNote, OtherMakersAndSmallDecoders)
{
    Order o{true};
    auto epson = [o](uint32_t m) { return noteDir(o, std::string("EPSON\0\x01\0", 8), {{0x0300, 3, 1, o.u16(5)}}, m); };
    Decoded e(cameraFile(true, "SEIKO EPSON CORP.", "PhotoPC 3000Z", "0210", epson));
    EXPECT_EQ(e.notes, (Lines{{"??", "5"}}));
    // Both numbers are looked up in value tables. 65537 is 0x00010001, so the match needs the full
    // 32 bits; the lower half alone would be 1.
    auto casio = [o](uint32_t m) { return noteDir(o, "", {{0x000A, 4, 1, o.u32(65537)}, {0x0014, 4, 1, o.u32(244)}}, m); };
    Decoded c(cameraFile(true, "CASIO", "QV-3000EX", "0210", casio));
    EXPECT_EQ(c.notes, (Lines{{"DigitalZoom", "2X Digital Zoom"}, {"CCDSensitivity", "+3.0"}}));
    auto sanyo = [o](uint32_t m) { return noteDir(o, std::string("SANYO\0\x01\0", 8), {{0x0F00, 4, 1, o.u32(1)}}, m); };
    EXPECT_EQ(Decoded(cameraFile(true, "SANYO Electric Co.,Ltd.", "SR6", "0210", sanyo)).notes, (Lines{{"DataDump", "1"}}));
    auto minolta = [o](uint32_t m) { return noteDir(o, "", {{0x0E00, 7, 4, "PIM"}}, m); };
    // The zero byte that pads "PIM" to its count of 4 is kept in the text, so the expected string
    // is given an explicit length of 6, quotes included.
    EXPECT_EQ(Decoded(cameraFile(true, "Minolta Co., Ltd.", "DiMAGE", "0210", minolta)).notes,
              (Lines{{"PIMdata", std::string("\"PIM\0\"", 6)}}));
    // An unknown maker leaves the note undecoded.
    Decoded p(cameraFile(true, "PENTAX", "Optio", "0210", casio));
    // The note is the one decoded for Casio above, so it is the Make text that leads to a decoder
    // here, not the note's content.
    EXPECT_FALSE(p.info().MakerNoteDecoded);
    EXPECT_TRUE(p.notes.empty());
}

TEST(MakerNote, HostileNotesEndOnlyTheirOwnWalk)
{
    Order o{true};
    // Entry count far past the note, offsets before the TIFF data, absurd counts.
    auto many = [o](uint32_t m) {
        // The first count, times two bytes per short, does not fit into 32 bits; the second value
        // claims two gigabytes at an offset near the top of the range.
        std::string s = noteDir(o, "", {{0x0001, 3, 0xFFFFFFFF, "", true, 0}, {0x000F, 3, 0x40000000, "", true, 0xFFFFFFF0},
                                        {0x0006, 2, 2, "x"}}, m);
        // With no prefix, the first two bytes are the entry count. It becomes 65535, although only
        // three entries follow.
        s[0] = char(0xFF);
        s[1] = char(0xFF);
        return s;
    };
    Decoded d(cameraFile(true, "Canon", "Canon EOS", "0220", many));
    EXPECT_TRUE(d.info().MakerNoteDecoded);
    // The damage stays inside the note: the EXIF tag behind it is still read.
    EXPECT_EQ(d.info().TagTextByName("ExifImageWidth"), "2000");
    // An empty note and a one-byte note.
    for (int size : {0, 1}) {
        // A directory needs two bytes for its entry count alone, so neither size can hold one.
        auto tiny = [size](uint32_t) { return std::string(size_t(size), '\x01'); };
        Decoded t(cameraFile(true, "OLYMPUS", "X", "0210", tiny));
        EXPECT_TRUE(t.notes.empty());
        EXPECT_EQ(t.info().TagTextByName("ExifImageWidth"), "2000");
    }
    // In a TIFF file an offset below 7 points before the parsed data: refused.
    auto before = [o](uint32_t m) { return noteDir(o, "", {{0x0009, 2, 16, "", true, 2}, {0x0008, 4, 1, o.u32(9)}}, m); };
    Decoded t(cameraFile(true, "Canon", "Canon", "", before, true), true);
    // A refused offset costs only its own entry; the one after it is still decoded.
    EXPECT_EQ(t.notes, (Lines{{"ImageNumber", "9"}}));
}

TEST(MakerNote, ListHelpers)
{
    // Fields are numbered from 1, and a number past the last field gives an empty text. Only the
    // separator is removed, so the second field of "68, 2, 0" keeps its leading space.
    struct { const char* text; int n; const char* field; } cases[] = {
        {"a,b,c", 1, "a"}, {"a,b,c", 2, "b"}, {"a,b,c", 3, "c"}, {"a,b,c", 4, ""}, {"a", 1, "a"}, {"", 1, ""},
        {"68, 2, 0", 2, " 2"},
    };
    for (auto& c : cases)
        EXPECT_EQ(FieldOfList(c.text, ",", c.n), c.field) << c.text << " " << c.n;
    // Counts separators, not fields: three fields give 2.
    EXPECT_EQ(CountSeparators("a, b, c", ","), 2);
    EXPECT_EQ(CountSeparators("abc", ","), 0);
    EXPECT_EQ(BeforeSeparator("key=value", "="), "key");
    // Without a separator the whole text comes back.
    EXPECT_EQ(BeforeSeparator("plain", "="), "plain");
    // The two Nikon tables spell this description differently, so the texts in the tests above
    // also tell which table was used.
    EXPECT_EQ(NikonTableB().front().Desc, "Family ID");
    EXPECT_EQ(NikonTableA().front().Desc, "FamilyID");
    for (const auto* table : {&NikonTableA(), &NikonTableB(), &OlympusTable(), &CasioTable(), &FujifilmTable(),
                              &CanonTable(), &EpsonTable(), &SanyoTable(), &MinoltaTable()})
        for (const TTagEntry& e : *table) {
            // Decoded collects tags by this group number, so a table entry with another group
            // would be missing from its list.
            EXPECT_EQ(e.Group, 1);
            EXPECT_TRUE(e.FormatS.empty());
        }
}
