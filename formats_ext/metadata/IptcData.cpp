/*
 * Turns the IPTC datasets of an APP13 segment into tag entries that can be looked up and edited by
 * name. One parser, forEachDataset, serves both ListDatasets, which only makes text lines, and
 * ReadFromSegment, which fills the object's list. Names and descriptions come from the constant
 * table, which also limits the names an edit can create. Edits change the entries in memory only;
 * nothing here writes them back to a segment or file.
 */
#include "formats_ext/metadata/IptcData.h"

#include <functional>

namespace {

struct TIptcDef {
    uint16_t record;
    uint16_t dataset;
    const char* name;
    const char* desc;
};

// Lookups scan from the top, so the row order has no effect, but a name must stay unique because
// knownByName returns the first match.
const TIptcDef kIptcDefs[] = {
    {2, 0, "SKIP", "Record Version"},
    {2, 3, "ObjectType", "Object Type Ref"},
    {2, 4, "ObjectAttr", "Object Attribute Ref"},
    {2, 5, "ObjectName", "Object name"},
    {2, 7, "EditStatus", "Edit Status"},
    {2, 8, "EditorialUpdate", "Editorial Update"},
    {2, 10, "Urgency", "Urgency"},
    {2, 12, "SubRef", "Subject Reference"},
    {2, 15, "Category", "Category"},
    {2, 20, "SuppCategory", "Supplemental category"},
    {2, 22, "FixtureID", "Fixture ID"},
    {2, 25, "Keywords", "Keywords"},
    {2, 26, "ContentLocCode", "Content Location Code"},
    {2, 27, "ContentLocName", "Content Location Name"},
    {2, 30, "ReleaseDate", "Release Date"},
    {2, 35, "ReleaseTime", "Release Time"},
    {2, 37, "ExpireDate", "Expiration Date"},
    {2, 38, "ExpireTime", "Expiration Time"},
    {2, 40, "SpecialInstru", "Special Instructions"},
    {2, 42, "ActionAdvised", "Action Advised"},
    {2, 45, "RefService", "Reference Service"},
    {2, 47, "RefDate", "Reference Date"},
    {2, 50, "RefNumber", "Reference Number"},
    {2, 55, "DateCreated", "Date created"},
    {2, 60, "TimeCreated", "Time created"},
    {2, 62, "DigitizeDate", "Digital Creation Date"},
    {2, 63, "DigitizeTime", "Digital Creation Time"},
    {2, 65, "OriginatingProgram", "Originating Program"},
    {2, 70, "ProgramVersion", "Program version"},
    {2, 75, "ObjectCycle", "Object Cycle"},
    {2, 80, "ByLine", "ByLine"},
    {2, 85, "ByLineTitle", "ByLine Title"},
    {2, 90, "City", "City"},
    {2, 92, "SubLocation", "Sublocation"},
    {2, 95, "State", "Province/State"},
    {2, 100, "LocationCode", "Country/Primary Location Code"},
    {2, 101, "LocationName", "Country/Primary Location Name"},
    {2, 103, "TransmissionRef", "Original Transmission Reference"},
    {2, 105, "ImageHeadline", "Image headline"},
    {2, 110, "ImageCredit", "Image credit"},
    {2, 115, "Source", "Source"},
    {2, 116, "Copyright", "Copyright Notice"},
    {2, 118, "Contact", "Contact"},
    {2, 120, "ImageCaption", "Image caption"},
    {2, 122, "ImageCaptionWriter", "Image caption writer"},
    {2, 130, "ImageType", "Image type"},
    {2, 131, "Orientation", "Image Orientation"},
    {2, 135, "LangID", "Language ID"},
    {8, 10, "Subfile", "Subfile"},
};

// The pointer refers to the static table and stays valid for the rest of the run; null means the
// name is not a known dataset.
const TTagEntry* knownByName(std::string_view name)
{
    for (const TTagEntry& e : IptcTable())
        if (SameText(e.Name, name))
            return &e;
    return nullptr;
}

// Walks the datasets of a segment; the callback gets each dataset of records 2 and 8 that is
// listed, with its name, description and value.
void forEachDataset(const std::string& seg, const std::function<void(const TTagEntry&)>& take)
{
    static const std::string kSignature = "Photoshop 3.0";
    size_t p = seg.find(kSignature);
    // Without the signature the search starts at byte 12 instead of giving up.
    p = p == std::string::npos ? 12 : p + kSignature.size();
    size_t pos = std::string::npos;
    // Looks for the first marker 0x1C followed by record 2 or 8. The position kept is that of the
    // record byte, not of the marker, and the loop below relies on that.
    for (; p + 1 < seg.size(); ++p)
        if (uint8_t(seg[p]) == 0x1C && (seg[p + 1] == 2 || seg[p + 1] == 8)) {
            pos = p + 1;
            break;
        }
    if (pos == std::string::npos)
        return;
    // A dataset head after the marker is four bytes: record, dataset, then a big-endian length.
    // The bytes 02 19 00 05 mean record 2, dataset 25 (Keywords) and 5 value bytes.
    while (pos + 4 <= seg.size()) {
        const uint8_t record = uint8_t(seg[pos]);
        const uint8_t dataset = uint8_t(seg[pos + 1]);
        const size_t n = (size_t(uint8_t(seg[pos + 2])) << 8) | uint8_t(seg[pos + 3]);
        pos += 4;
        // A length that runs past the segment yields the bytes that are left, and the walk ends
        // after this dataset.
        const bool cut = pos + n > seg.size();
        const std::string value = seg.substr(pos, cut ? std::string::npos : n);
        // Datasets of other records are not reported, but their length still moves the position on
        // to the next one.
        if ((record == 2 || record == 8) && !(record == 2 && dataset == 0)) {
            TTagEntry e;
            e.Record = record;
            e.Tag = dataset;
            bool known = false;
            for (const TTagEntry& k : IptcTable())
                if (k.Record == record && k.Tag == dataset) {
                    e.Name = k.Name;
                    e.Desc = k.Desc;
                    known = true;
                    break;
                }
            // An unlisted dataset is named by its number alone, so 2:200 and 8:200 both become
            // "Custom_200".
            if (!known)
                e.Name = e.Desc = "Custom_" + std::to_string(dataset);
            e.Data = FileTextToUtf8(value);
            // Raw and Size describe the stored bytes; Data can be longer once Latin-1 text has
            // become UTF-8.
            e.Raw = value;
            e.Size = int32_t(value.size());
            take(e);
        }
        if (cut)
            return;
        pos += n;
        // Each dataset starts with the tag marker; anything else is not IPTC data any more.
        if (pos >= seg.size() || uint8_t(seg[pos]) != 0x1C)
            return;
        // Steps over the marker, so that the position is on a record byte again.
        ++pos;
    }
}

}  // namespace

const std::vector<TTagEntry>& IptcTable()
{
    // Built once, on the first call; callers can keep references to the rows.
    static const std::vector<TTagEntry> table = [] {
        std::vector<TTagEntry> t;
        for (const TIptcDef& d : kIptcDefs) {
            TTagEntry e;
            e.Record = d.record;
            e.Tag = d.dataset;
            e.Name = d.name;
            e.Desc = d.desc;
            t.push_back(std::move(e));
        }
        return t;
    }();
    return table;
}

bool IsIptcRepeatable(std::string_view name)
{
    return SameText(name, "SuppCategory") || SameText(name, "Keywords");
}

TIPTCdata::TIPTCdata(TimgData* parent) : parent_(parent)
{
}

// Returns the new index, or -1 for tag 0. That is how setting "SKIP" (2:0) fails although the
// table knows the name.
int TIPTCdata::add(const TTagEntry& entry)
{
    if (entry.Tag == 0)
        return -1;
    items_.push_back(entry);
    return int(items_.size()) - 1;
}

// Finds the first entry only. A non-repeatable dataset that occurs twice in a segment gives two
// entries, and the second can be reached only through its index.
int TIPTCdata::IndexOfName(std::string_view name) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameText(items_[i].Name, name))
            return int(i);
    return -1;
}

// Removes the first match only; the indices of the entries after it drop by one.
void TIPTCdata::RemoveTag(std::string_view name)
{
    int i = IndexOfName(name);
    if (i >= 0)
        items_.erase(items_.begin() + i);
}

// An existing entry gets new Data but keeps the Raw and Size it was read with. A missing one is
// created from its table row, so an unknown name gives -1.
int TIPTCdata::SetTagValue(std::string_view name, const std::string& value)
{
    int i = IndexOfName(name);
    if (i >= 0) {
        items_[size_t(i)].Data = value;
        return i;
    }
    const TTagEntry* known = knownByName(name);
    if (!known)
        return -1;
    TTagEntry e = *known;
    e.Data = value;
    return add(e);
}

// Joins values with a comma and no check for repeats: "sea" and then "sun" gives "sea,sun".
int TIPTCdata::AppendTagValue(std::string_view name, const std::string& value)
{
    int i = IndexOfName(name);
    if (i >= 0) {
        items_[size_t(i)].Data += "," + value;
        return i;
    }
    return SetTagValue(name, value);
}

int TIPTCdata::WriteTagValue(std::string_view name, const std::string& value)
{
    // Refuses "Custom_" names even when such an entry is in the list, whereas SetTagValue would
    // change it.
    if (!knownByName(name))
        return -1;
    // Members of the repeatable set gather their values, as reading a file does.
    return IsIptcRepeatable(name) ? AppendTagValue(name, value) : SetTagValue(name, value);
}

// The default stands in for a missing entry only; an entry with empty text returns the empty text.
std::string TIPTCdata::GetTagValue(std::string_view name, const std::string& defaultValue) const
{
    int i = IndexOfName(name);
    return i < 0 ? defaultValue : items_[size_t(i)].Data;
}

std::vector<std::string> TIPTCdata::ListDatasets(const std::string& segment) const
{
    std::vector<std::string> lines;
    forEachDataset(segment, [&](const TTagEntry& e) { lines.push_back(e.Desc + ": " + e.Data); });
    return lines;
}

void TIPTCdata::ReadFromSegment(const std::string& segment)
{
    // Adds to what the list already holds. Merged entries start from the table row and so carry no
    // Raw or Size.
    forEachDataset(segment, [&](const TTagEntry& e) {
        if (IsIptcRepeatable(e.Name))
            AppendTagValue(e.Name, e.Data);
        else
            add(e);
    });
}

bool TIPTCdata::ReadFromFile(const std::filesystem::path& fileName)
{
    // Cleared first, so a failed read leaves an empty list and not the previous file's data.
    Clear();
    // The parent frees and replaces its TIPTCdata on every read, this one included; a reader of
    // our own keeps this object alive.
    TimgData reader(parent_ ? parent_->ListMode : 255);
    // The result is not needed: whether an IPTC section turned up decides what follows.
    reader.ReadMetadata(fileName);
    if (const tSection* s = reader.Section(reader.IptcSegment))
        ReadFromSegment(s->Data);
    return HasData();
}
