/*
 * Turns album settings into scheme files and registry values and back. A scheme file is read as a
 * repeating run of name line, fixed block and title line, and a folder load feeds its files one by
 * one through the single-file load. Schemes keeps every loaded entry while Files keeps one path
 * per name, so the two can differ in length. The registry half is driven by two tables that
 * reading and writing share.
 */
#include "publishing/UWebScheme.h"

#include "imaging/FileUtils.h"
#include "platform/classlib/Registry.h"
#include "platform/classlib/SysUtils.h"
#include "platform/filestreams/ProFileStream.h"
#include "platform/filestreams/SafeWrite.h"

#include <algorithm>
#include <filesystem>

namespace {

// A scheme is three short lines; a bigger file is not one of ours.
constexpr int64_t kMaxSchemeFileSize = int64_t(1) << 20;

// Stores the low byte first whatever the machine's own order: 0x01020304 at offset 6 puts 04 03 02
// 01 into bytes 6 to 9.
void putInt(TWebSchemeBlock& b, int offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[size_t(offset + i)] = uint8_t(v >> (8 * i));
}

// The bytes are gathered in an unsigned value, so shifting into the top bit is well defined; four
// FF bytes come back as -1.
int32_t getInt(const TWebSchemeBlock& b, int offset)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(b[size_t(offset + i)]) << (8 * i);
    return int32_t(v);
}

// A line break inside a name would end the name line early, and the loader would then take the
// rest of the name as the start of the block.
std::string singleLine(std::string text)
{
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

const char* const kSection = "HTML Export";
const char* const kThumb = "HTML Export\\Thumb";
const char* const kColor = "HTML Export\\Color";
const char* const kTable = "HTML Export\\Table";
const char* const kBorder = "HTML Export\\Border";

} // namespace

// The fields are packed without padding, so integers start at odd places such as 11 and 15. The
// offsets are the file format and must match DecodeWebSchemeBlock; the last integer fills bytes 35
// to 38 and Target takes byte 39.
TWebSchemeBlock EncodeWebSchemeBlock(const TWebSchemeStruct& s)
{
    TWebSchemeBlock b{};
    putInt(b, 0, uint32_t(s.ThumbSize));
    b[4] = s.LanczosResize ? 1 : 0;
    b[5] = s.XHTML ? 1 : 0;
    putInt(b, 6, uint32_t(s.Columns));
    b[10] = s.Captions ? 1 : 0;
    putInt(b, 11, uint32_t(s.BackgroundColor));
    putInt(b, 15, uint32_t(s.LinksColor));
    putInt(b, 19, uint32_t(s.VisitedColor));
    putInt(b, 23, uint32_t(s.TextColor));
    putInt(b, 27, uint32_t(s.TableWidth));
    putInt(b, 31, uint32_t(s.CellSpacing));
    putInt(b, 35, uint32_t(s.BorderWidth));
    b[39] = s.Target;
    return b;
}

void DecodeWebSchemeBlock(const TWebSchemeBlock& b, TWebSchemeStruct& s)
{
    s.ThumbSize = getInt(b, 0);
    s.LanczosResize = b[4] != 0;
    s.XHTML = b[5] != 0;
    s.Columns = getInt(b, 6);
    s.Captions = b[10] != 0;
    s.BackgroundColor = getInt(b, 11);
    s.LinksColor = getInt(b, 15);
    s.VisitedColor = getInt(b, 19);
    s.TextColor = getInt(b, 23);
    s.TableWidth = getInt(b, 27);
    s.CellSpacing = getInt(b, 31);
    s.BorderWidth = getInt(b, 35);
    s.Target = b[39];
    ClampWebScheme(s);
}

void TWebScheme::LoadFromFile(const std::string& path)
{
    TProFileStream file(path, fmOpenRead);
    const int64_t size = file.Size();
    if (size > kMaxSchemeFileSize)
        throw EReadError("\"" + path + "\" is not a web scheme file");
    // Schemes are gathered here first, so an exception halfway through the file leaves Schemes and
    // Files untouched.
    std::vector<TWebSchemeStruct> loaded;
    while (file.Position() < size) {
        TWebSchemeStruct scheme;
        scheme.Name = file.ReadLine();
        TWebSchemeBlock block;
        // The check comes before the read, so a block cut short is reported with the scheme's
        // name: 39 bytes left after the name line raise, 40 are enough.
        if (size - file.Position() < kWebSchemeBlockSize)
            throw EReadError("\"" + path + "\" ends inside the scheme \"" + scheme.Name + "\"");
        file.ReadBuffer(block.data(), kWebSchemeBlockSize);
        DecodeWebSchemeBlock(block, scheme);
        scheme.Title = file.ReadLine();
        loaded.push_back(std::move(scheme));
    }
    for (TWebSchemeStruct& scheme : loaded) {
        // The name is used before the scheme is moved from. A repeated name points Files to the
        // newest path, while Schemes keeps both entries.
        Files[scheme.Name] = path;
        Schemes.push_back(std::move(scheme));
    }
}

void TWebScheme::SaveToFile(const std::string& path, const TWebSchemeStruct& scheme)
{
    SafeWriteFile(path, [&](const std::filesystem::path& temp) {
        TProFileStream file(temp.string(), fmCreate);
        file.WriteLine(singleLine(scheme.Name));
        const TWebSchemeBlock block = EncodeWebSchemeBlock(scheme);
        file.WriteBuffer(block.data(), kWebSchemeBlockSize);
        file.WriteLine(singleLine(scheme.Title));
    });
}

void TWebScheme::LoadFromFolder(const std::string& folder)
{
    Schemes.clear();
    Files.clear();
    Problems.clear();
    if (folder.empty())
        return;
    const std::string dir = AddTrailingBackslash(folder);
    std::vector<std::string> paths;
    std::error_code ec;
    // With an error code passed in, a folder that cannot be opened gives an empty range, so the
    // lists simply stay empty.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code typeError;
        if (entry.is_regular_file(typeError) && UpperCase(entry.path().extension().string()) == ".WSCH")
            paths.push_back(entry.path().string());
    }
    // Directory order is unspecified. Sorting fixes which of several schemes with one name
    // GetScheme finds first and which path Files keeps.
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        try {
            LoadFromFile(path);
        } catch (const std::exception& e) {
            Problems.push_back(e.what());
        }
    }
}

void TWebScheme::GetScheme(const std::string& name, TWebSchemeStruct& scheme) const
{
    if (Schemes.empty())
        return;
    for (const TWebSchemeStruct& s : Schemes)
        if (s.Name == name) {
            scheme = s;
            return;
        }
    scheme = TWebSchemeStruct{};
}

std::vector<std::string> TWebScheme::Names() const
{
    std::vector<std::string> names;
    // Taken from Files and not from Schemes, because the map's keys are already unique and in
    // order.
    for (const auto& [name, path] : Files)
        names.push_back(name);
    return names;
}

namespace {

// The settings kept as integers and as Booleans, by section and key.
struct TIntSetting {
    const char* section;
    const char* key;
    // A pointer to member lets one loop reach a different field for each row.
    int32_t TWebSchemeStruct::*field;
};
struct TBoolSetting {
    const char* section;
    const char* key;
    bool TWebSchemeStruct::*field;
};
// Reading and writing both walk this table, so a setting added here is handled in both directions
// under the same key.
const TIntSetting kIntSettings[] = {
    {kThumb, "Size", &TWebSchemeStruct::ThumbSize},
    {kColor, "Background", &TWebSchemeStruct::BackgroundColor},
    {kColor, "Links", &TWebSchemeStruct::LinksColor},
    {kColor, "Visited Links", &TWebSchemeStruct::VisitedColor},
    {kColor, "Captions", &TWebSchemeStruct::TextColor},
    {kTable, "Cols", &TWebSchemeStruct::Columns},
    {kTable, "Width", &TWebSchemeStruct::TableWidth},
    {kTable, "Cellspacing", &TWebSchemeStruct::CellSpacing},
    {kBorder, "Width", &TWebSchemeStruct::BorderWidth},
};
const TBoolSetting kBoolSettings[] = {
    {kThumb, "LanczosResize", &TWebSchemeStruct::LanczosResize},
    {kSection, "XHTML", &TWebSchemeStruct::XHTML},
    {kSection, "Captions", &TWebSchemeStruct::Captions},
};

} // namespace

void ReadAlbumSettings(TRegIniFile& r, TWebSchemeStruct& s)
{
    const TWebSchemeStruct d = DefaultWebScheme();
    for (const TIntSetting& i : kIntSettings)
        s.*i.field = r.ReadInteger(i.section, i.key, d.*i.field);
    for (const TBoolSetting& b : kBoolSettings)
        s.*b.field = r.ReadBool(b.section, b.key, d.*b.field);
    // Stored as 1 Blank, 2 Parent, 3 Self, 4 Top.
    const int32_t target = r.ReadInteger(kSection, "Target", d.Target + 1);
    if (target >= 1 && target <= 4)
        s.Target = uint8_t(target - 1);
    s.Title = r.ReadString(kSection, "Title", "");
}

void WriteAlbumSettings(TRegIniFile& r, const TWebSchemeStruct& s)
{
    for (const TIntSetting& i : kIntSettings)
        r.WriteInteger(i.section, i.key, s.*i.field);
    for (const TBoolSetting& b : kBoolSettings)
        r.WriteBool(b.section, b.key, s.*b.field);
    // A Target beyond the last known value is written as Parent: 7 is stored as 2, which
    // ReadAlbumSettings accepts.
    r.WriteInteger(kSection, "Target", (s.Target <= atTop ? s.Target : atParent) + 1);
    r.WriteString(kSection, "Title", s.Title);
}

void EraseAlbumSettings(TRegIniFile& r) { r.EraseSection(kSection); }
