/*
 * Tests reading IPTC datasets from a JPEG's APP13 segment and editing them as a list. ListDatasets
 * returns one text line per dataset, while ReadFromSegment fills the object's own list and joins
 * repeatable datasets into one entry. Most segments are built in memory by app13; a fixture image
 * is then compared with a stored exiftool listing, and the last test runs the exifdump program on
 * the same image. The fixture and tool folders come from the macros QN_TEST_DATA and QN_TOOLS_DIR.
 */
#include "formats_ext/metadata/ExifData.h"
#include "formats_ext/metadata/IptcData.h"
#include "MetadataBuilders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

using namespace meta_test;

namespace {

const std::string kData = std::string(QN_TEST_DATA) + "/exif/";

// An APP13 segment as TimgData holds it: from the length field on.
std::string app13(const std::string& datasets)
{
    // Dropping two bytes removes the marker FF ED, which leaves the length field in front.
    return segment(0xED, photoshopPayload(datasets)).substr(2);
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(Iptc, TableHasTheKnownDatasets)
{
    // Pins the size and both ends of the table, so an entry lost or added is noticed. SKIP is the
    // name that the editing test finds refused.
    const auto& t = IptcTable();
    ASSERT_EQ(t.size(), 49u);
    EXPECT_EQ(t.front().Name, "SKIP");
    EXPECT_EQ(t.back().Record, 8);
    EXPECT_EQ(t.back().Tag, 10);
    EXPECT_EQ(t.back().Name, "Subfile");
}

TEST(Iptc, ListingFollowsTheSegment)
{
    TIPTCdata iptc(nullptr);
    // Eight datasets give six lines: 1:90 and 2:0 are left out, and 2:200, which has no name in
    // the table, is called Custom_200. The single byte FC in the city comes out as ü in UTF-8.
    const std::string seg = app13(dataset(1, 90, "\x1B%G") + dataset(2, 0, std::string("\0\4", 2)) +
                                  dataset(2, 5, "Harbour") + dataset(2, 25, "boats") + dataset(2, 25, "boats") +
                                  dataset(2, 200, "own") + dataset(8, 10, "sub") + dataset(2, 90, "Z\xFCrich"));
    EXPECT_EQ(iptc.ListDatasets(seg), (Lines{"Object name: Harbour", "Keywords: boats", "Keywords: boats",
                                              "Custom_200: own", "Subfile: sub", "City: Zürich"}));

    // Reading into the list merges the repeatable datasets; others stay separate entries.
    iptc.ReadFromSegment(seg);
    // The six lines shrink to five entries because both Keywords share one, with their values
    // joined by a comma even though they are equal.
    EXPECT_EQ(iptc.Count(), 5);
    EXPECT_EQ(iptc.GetTagValue("keywords", "-"), "boats,boats");
    // Entries carry the table's name, "ObjectName"; the listing above prints the description,
    // "Object name".
    EXPECT_EQ(iptc.Item(0).Name, "ObjectName");
    EXPECT_EQ(iptc.Item(0).Record, 2);
    EXPECT_EQ(iptc.Item(0).Tag, 5);
    EXPECT_EQ(iptc.Item(2).Name, "Custom_200");
    EXPECT_EQ(iptc.Item(2).Desc, "Custom_200");
}

TEST(Iptc, ReadingStopsAtBrokenData)
{
    TIPTCdata iptc(nullptr);
    // No signature: the search starts at byte 12 of the segment.
    std::string bare = std::string("\0\x20", 2) + std::string(10, 'x') + dataset(2, 5, "Name");
    EXPECT_EQ(iptc.ListDatasets(bare), (Lines{"Object name: Name"}));
    // A length past the end gives a shorter value and ends the reading.
    std::string longer = app13(dataset(2, 5, "A") + dataset(2, 120, "caption"));
    // The caption's dataset closes the segment, so the eighth byte from the end is the low byte of
    // its length, just before the seven letters. The length changes from 7 to 64.
    longer[longer.size() - 8] = char(0x40);
    EXPECT_EQ(iptc.ListDatasets(longer), (Lines{"Object name: A", "Image caption: caption"}));
    // A byte that is not the tag marker where the next dataset should begin ends the reading.
    std::string junk = app13(dataset(2, 5, "A") + "\x1D\x02\x78\x00\x01Z" + dataset(2, 120, "never"));
    // The dataset behind the junk is well formed but is not reached: reading does not search for
    // the next marker.
    EXPECT_EQ(iptc.ListDatasets(junk), (Lines{"Object name: A"}));
    // No dataset at all, or the segment ends inside a dataset header.
    EXPECT_TRUE(iptc.ListDatasets(app13("")).empty());
    // A dataset header takes five bytes: marker, record, number and a two-byte length. This one
    // lacks the last byte.
    EXPECT_TRUE(iptc.ListDatasets(app13(std::string("\x1C\x02\x05\x00", 4))).empty());
    EXPECT_TRUE(iptc.ListDatasets("").empty());
}

TEST(Iptc, EditingTheList)
{
    // No parent reader is needed as long as the list is only edited or fed with segments.
    TIPTCdata iptc(nullptr);
    EXPECT_FALSE(iptc.HasData());
    EXPECT_EQ(iptc.SetTagValue("NoSuchSet", "x"), -1);
    EXPECT_EQ(iptc.WriteTagValue("NoSuchSet", "x"), -1);
    // Setters return the index of the entry they touched, or -1 for an unknown name. The second
    // call finds the entry despite the different case and overwrites it at index 0.
    EXPECT_EQ(iptc.SetTagValue("City", "Bern"), 0);
    EXPECT_EQ(iptc.SetTagValue("city", "Basel"), 0);
    EXPECT_EQ(iptc.AppendTagValue("Keywords", "a"), 1);
    EXPECT_EQ(iptc.AppendTagValue("Keywords", "b"), 1);
    // WriteTagValue chooses by dataset: the repeatable Keywords gains a third value, whereas City
    // on the next line is replaced.
    EXPECT_EQ(iptc.WriteTagValue("Keywords", "c"), 1);
    EXPECT_EQ(iptc.WriteTagValue("City", "Chur"), 0);
    EXPECT_EQ(iptc.GetTagValue("Keywords", ""), "a,b,c");
    EXPECT_EQ(iptc.GetTagValue("City", ""), "Chur");
    EXPECT_EQ(iptc.GetTagValue("Source", "none"), "none");
    EXPECT_EQ(iptc.IndexOfName("KEYWORDS"), 1);
    iptc.RemoveTag("City");
    // Removing an entry moves the later ones down, so an index held across RemoveTag goes stale:
    // Keywords was at 1.
    EXPECT_EQ(iptc.IndexOfName("Keywords"), 0);
    EXPECT_EQ(iptc.Count(), 1);
    // The record version (dataset 0) is never an entry.
    EXPECT_EQ(iptc.SetTagValue("SKIP", "4"), -1);
    iptc.Clear();
    EXPECT_FALSE(iptc.HasData());
}

TEST(Iptc, FixtureAgreesWithExiftool)
{
    TimgData reader(255);
    ASSERT_TRUE(reader.ReadMetadata(kData + "iptc.jpg"));
    ASSERT_TRUE(reader.IptcFound());
    TIPTCdata* iptc = reader.IptcObj();
    ASSERT_NE(iptc, nullptr);
    EXPECT_EQ(iptc->Parent(), &reader);
    // The reader's section holds the raw segment in the same form that app13 builds.
    Lines lines = iptc->ListDatasets(reader.Section(reader.IptcSegment)->Data);
    EXPECT_EQ(lines, (Lines{"Object name: Harbour", "Supplemental category: one", "Supplemental category: two",
                            "Keywords: boats", "Keywords: sea", "City: Zürich"}));

    std::map<std::string, std::string> ref;
    // Each line is split at its first ": ". If the listing can't be opened the map stays empty,
    // and the comparisons below fail instead of passing unnoticed.
    std::ifstream in(kData + "iptc.jpg.exiftool.txt");
    for (std::string l; std::getline(in, l);)
        if (size_t p = l.find(": "); p != std::string::npos)
            ref[l.substr(0, p)] = l.substr(p + 2);
    EXPECT_EQ("Object name: " + ref["ObjectName"], lines[0]);
    EXPECT_EQ("City: " + ref["City"], lines[5]);
    EXPECT_EQ(reader.CommentText(), ref["Comment"]);

    // Reading the file through the reader's own IPTC object must not pull it from under itself.
    ASSERT_TRUE(iptc->ReadFromFile(kData + "iptc.jpg"));
    // Six lines become four entries: the two supplemental categories merge, and so do the two
    // keywords.
    EXPECT_EQ(iptc->Count(), 4);
    EXPECT_EQ(iptc->GetTagValue("Keywords", ""), "boats,sea");
    EXPECT_EQ(iptc->GetTagValue("SuppCategory", ""), "one,two");
    // A read that returns false also empties the list; the four entries from the previous file
    // don't survive it.
    EXPECT_FALSE(iptc->ReadFromFile(kData + "motorola.jpg"));
    EXPECT_EQ(iptc->Count(), 0);
}

TEST(Iptc, ExifdumpListsThePages)
{
    const std::string cmd = std::string(QN_TOOLS_DIR) + "/exifdump " + kData + "iptc.jpg";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    // Reads until the program closes its output. Only then does pclose give the exit status, which
    // is 0 for success.
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    // The JPEG comment follows the IPTC lines.
    EXPECT_EQ(out, "Object name: Harbour\nSupplemental category: one\nSupplemental category: two\n"
                   "Keywords: boats\nKeywords: sea\nCity: Zürich\nComment: A comment\n");
}
