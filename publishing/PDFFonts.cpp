// PDF fonts: the 14 standard fonts, the four CJK fonts readers supply, and installed TrueType faces
// found through fontconfig, measured and read through FreeType and embedded.
#include "publishing/PDF.h"

#include "publishing/PDFGlyphNames.h"
#include "publishing/PDFStandardWidths.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iconv.h>
#include <map>
#include <mutex>

// Turns a requested face name, style and Windows character set into a PDF font and writes its
// objects. SelectFont takes a CJK font, a standard font or an installed TrueType face, reuses a
// fitting entry of items_ and makes it current; behind it, MatchTrueTypeFont searches through
// fontconfig and MeasureFace reads the metrics with FreeType. When writing, SaveFontFiles has to
// run before TPDFFont::Save, because a TrueType descriptor refers to the file number stored there.
// Code page tables and substitute families are kept in static caches guarded by mutexes.
int CodePageOfCharset(int charset)
{
    switch (charset) {
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;  // the OEM code page of a US system
    case 77: return 10000;
    default: return 1252;
    }
}

// The name iconv knows the page by: 1251 gives CP1251, while 10000 goes by its own name.
std::string CodePageName(int codePage)
{
    return codePage == 10000 ? "MACINTOSH" : "CP" + std::to_string(codePage);
}

namespace {

// ---- Code pages -------------------------------------------------------------------------------

struct TCodePageTable {
    std::array<uint32_t, 256> Unicode{};  // 0 where a byte has no character
    // When false, saveTrueType falls back to WinAnsiEncoding instead of listing glyph names from
    // the table; MeasureFace uses the table either way.
    bool Complete = true;                 // a single-byte code page the system converts
};

// Bytes of a code page to Unicode through iconv, one byte at a time; cached per code page.
const TCodePageTable& CodePageTable(int codePage)
{
    // The lock is held for the whole build, so a second thread asking for the same page waits and
    // then finds a finished table. The returned reference stays valid after unlocking, because
    // std::map does not move its elements and a finished table is not changed again.
    static std::mutex mutex;
    static std::map<int, TCodePageTable> cache;
    std::lock_guard lock(mutex);
    auto found = cache.find(codePage);
    if (found != cache.end())
        return found->second;
    TCodePageTable& table = cache[codePage];
    iconv_t cd = iconv_open("UTF-32LE", CodePageName(codePage).c_str());
    // Without a converter the table keeps plain ASCII, so Latin letters and digits can still be
    // measured; bytes 128 to 255 stay 0. This result is cached as well, so iconv_open is not tried
    // again for the page.
    if (cd == iconv_t(-1)) {
        table.Complete = false;
        for (int i = 0; i < 128; ++i)
            table.Unicode[size_t(i)] = uint32_t(i);
        return table;
    }
    // A lone byte of a double-byte code page is no character: such a table counts as failed.
    if (codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 || codePage == 1361)
        table.Complete = false;
    for (int b = 1; b < 256; ++b) {
        char in[1] = {char(b)};
        uint8_t out[8] = {};
        char* ip = in;
        char* op = reinterpret_cast<char*>(out);
        size_t il = 1, ol = sizeof out;
        // Puts the converter back in its initial state, so that a letter held back or an error
        // from the previous byte cannot affect this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Bytes a single-byte code page leaves undefined stay 0 (named /space). Code pages with
        // combining marks (1255, 1258) hold a letter back until the end of the input is said.
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || iconv(cd, nullptr, nullptr, &op, &ol) == size_t(-1) ||
            ol != 4)
            continue;
        // Reaching this point means exactly one character came out: 4 of the 8 bytes in out are
        // used. In CP1251 byte 0xC0 yields 10 04 00 00, which is put together as 0x0410.
        table.Unicode[size_t(b)] = uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 |
                                   uint32_t(out[3]) << 24;
    }
    iconv_close(cd);
    return table;
}

// ---- Installed TrueType faces ------------------------------------------------------------------

struct TFaceEntry {
    std::string File;
    int Index = 0;
    bool Italic = false, Bold = false;
    int Charset = 0;
};

// Opened on first use, once even when threads race for it. If initialisation fails the handle
// stays null and FT_New_Face returns an error, which the callers treat like a file they cannot
// open.
FT_Library FreeType()
{
    static FT_Library library = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return library;
}

// Windows character sets by OS/2 code-page bit, in bit order.
constexpr std::pair<int, int> kCodePageBits[] = {
    {0, 0},    {1, 238},  {2, 204},  {3, 161},  {4, 162},  {5, 177},  {6, 178}, {7, 186}, {8, 163},
    {16, 222}, {17, 128}, {18, 134}, {19, 129}, {20, 136}, {21, 130}, {29, 77}, {30, 255}, {31, 2}};

// A TrueType collection begins with the tag ttcf. A file that cannot be opened counts as a
// collection, which makes EnumerateTrueType pass over it.
bool IsCollection(const std::string& file)
{
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return true;
    char tag[4] = {};
    size_t n = std::fread(tag, 1, 4, f);
    std::fclose(f);
    return n == 4 && std::string(tag, 4) == "ttcf";
}

// One entry per face and character set, the way the system enumerates a family: TrueType files
// only (no collections, no CFF outlines), normal width faces before condensed or expanded ones.
std::vector<TFaceEntry> EnumerateTrueType(const std::string& family)
{
    std::vector<TFaceEntry> entries;
    if (family.empty() || !FcInit())
        return entries;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_SLANT, FC_WEIGHT, FC_WIDTH,
                                            FC_FONTFORMAT, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    struct Face {
        std::string File;
        int Index, Weight, Slant, Width;
    };
    std::vector<Face> faces;
    for (int i = 0; set && i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8 *file = nullptr, *format = nullptr;
        // Defaults for properties a pattern lacks: the integer lookups below leave their variable
        // alone when they find nothing, so a face without a weight counts as regular.
        int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch ||
            FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
            std::string(reinterpret_cast<char*>(format)) != "TrueType")
            continue;
        FcPatternGetInteger(p, FC_INDEX, 0, &index);
        FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(p, FC_SLANT, 0, &slant);
        FcPatternGetInteger(p, FC_WIDTH, 0, &width);
        // Exact family: the first family name of the face, compared ignoring case.
        FcChar8* first = nullptr;
        // FcFontList accepts a face when any of its family names fits, so members of a differently
        // named family can turn up here; comparing the first name drops them.
        if (FcPatternGetString(p, FC_FAMILY, 0, &first) != FcResultMatch ||
            !SameText(reinterpret_cast<char*>(first), family))
            continue;
        if (index != 0 || IsCollection(reinterpret_cast<char*>(file)))
            continue;
        faces.push_back({reinterpret_cast<char*>(file), index, weight, slant, width});
    }
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    // Condensed and expanded faces go when the family has one of normal width, so that they cannot
    // win a place by weight or file name. A family without a normal width keeps what it has.
    if (std::any_of(faces.begin(), faces.end(), [](const Face& f) { return f.Width == FC_WIDTH_NORMAL; }))
        std::erase_if(faces, [](const Face& f) { return f.Width != FC_WIDTH_NORMAL; });
    // The order decides the front entry, which MatchTrueTypeFont uses as its fallback for style
    // and character set: upright before slanted, then the weight nearest to regular. The file name
    // breaks ties, so the choice does not depend on the order in which fontconfig lists files.
    std::sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) {
        auto key = [](const Face& f) {
            return std::make_tuple(f.Slant != FC_SLANT_ROMAN, std::abs(f.Weight - FC_WEIGHT_REGULAR), f.File);
        };
        return key(a) < key(b);
    });
    for (const Face& f : faces) {
        FT_Face face = nullptr;
        if (FT_New_Face(FreeType(), f.File.c_str(), f.Index, &face) != 0)
            continue;
        const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        // An OS/2 table before version 1 has no code page bits, and a face may lack the table;
        // both are taken to offer Windows Latin, bit 0. A newer table with none of the listed bits
        // set gives the face no entry at all.
        uint32_t bits = os2 && os2->version >= 1 ? uint32_t(os2->ulCodePageRange1) : 1u;
        FT_Done_Face(face);
        // FcWeightToOpenType converts fontconfig's own scale to the usual one where regular is
        // 400, so semi-bold at 600 and bold at 700 count as bold and medium at 500 does not.
        TFaceEntry entry{f.File, f.Index, f.Slant != FC_SLANT_ROMAN,
                         FcWeightToOpenType(f.Weight) >= 600, 0};
        // Bits of 0x5, for example, are bits 0 and 2 and give the same face two entries, for
        // character sets 0 and 204.
        for (auto [bit, charset] : kCodePageBits)
            if (bits & (1u << bit)) {
                entry.Charset = charset;
                entries.push_back(entry);
            }
    }
    return entries;
}

// A language fontconfig knows for a character set's script, so that its sort prefers faces
// covering it.
const char* LanguageOfCharset(int charset)
{
    switch (charset) {
    case 161: return "el";
    case 162: return "tr";
    case 163: return "vi";
    case 177: return "he";
    case 178: return "ar";
    case 186: return "lt";
    case 204: return "ru";
    case 222: return "th";
    case 238: return "pl";
    default: return nullptr;
    }
}

// The family fontconfig substitutes for a face that is not installed (or lacks the character set):
// the first in its sort order (metric-compatible aliases such as Liberation for Arial come first,
// then faces of the script's language) that has a TrueType face offering the character set.
// Empty when none does. Cached per face and set: the sort walks every installed face.
std::string SubstituteFamily(const std::string& faceName, int charset)
{
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, std::string> cache;
    {
        // The lock covers the lookup here and the store at the end, not the search between them.
        // Two threads may search for the same face at once and store the same answer, but nobody
        // waits for another thread's sort.
        std::lock_guard lock(mutex);
        auto found = cache.find({UpperCase(faceName), charset});
        if (found != cache.end())
            return found->second;
    }
    std::string result;
    if (!faceName.empty() && FcInit()) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(faceName.c_str()));
        if (const char* language = LanguageOfCharset(charset))
            FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
        // Both calls have to come before the sort: the first applies the configured aliases and
        // rules, the second fills in the properties still unset.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult status = FcResultNoMatch;
        // FcFalse turns off trimming, which would drop faces that add no new characters to those
        // sorted before them, although they may offer the wanted set.
        FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &status);
        std::vector<std::string> tried;
        // At most 24 different families are tried, because EnumerateTrueType opens their font
        // files. The regular, bold and italic faces of one family count once, through tried.
        for (int i = 0; set && i < set->nfont && result.empty() && tried.size() < 24; ++i) {
            FcChar8* family = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch)
                continue;
            std::string name = reinterpret_cast<char*>(family);
            if (std::find(tried.begin(), tried.end(), name) != tried.end())
                continue;
            tried.push_back(name);
            for (const TFaceEntry& e : EnumerateTrueType(name))
                if (e.Charset == charset) {
                    result = name;
                    break;
                }
        }
        if (set)
            FcFontSetDestroy(set);
        FcPatternDestroy(pattern);
    }
    std::lock_guard lock(mutex);
    // An empty result is stored too, so a face without a substitute costs one search and not one
    // per call.
    cache[{UpperCase(faceName), charset}] = result;
    return result;
}

// Lengths are in thousandths of the em, the unit of PDF widths and descriptors; ItalicAngle is in
// degrees.
struct TFaceMetrics {
    double Ascent = 0, Descent = 0, ItalicAngle = 0;
    double BBox[4] = {};
    std::array<uint16_t, 256> Widths{};
};

// Metrics at a 1000-unit em: the advance of each code's glyph in the font's character set.
bool MeasureFace(const TTrueTypeMatch& match, int charset, TFaceMetrics& metrics)
{
    FT_Face face = nullptr;
    if (match.File.empty() || FT_New_Face(FreeType(), match.File.c_str(), match.Index, &face) != 0)
        return false;
    // Font units go to the 1000 grid: with 2048 units per em, an advance of 1139 becomes 556. An
    // em of 0 is replaced by 1000 to avoid dividing by zero.
    const double em = face->units_per_EM ? face->units_per_EM : 1000;
    auto scaled = [&](double v) { return std::round(v * 1000.0 / em); };
    metrics.Ascent = scaled(face->ascender);
    metrics.Descent = scaled(face->descender);
    metrics.BBox[0] = scaled(double(face->bbox.xMin));
    metrics.BBox[1] = scaled(double(face->bbox.yMin));
    metrics.BBox[2] = scaled(double(face->bbox.xMax));
    metrics.BBox[3] = scaled(double(face->bbox.yMax));
    // The post table holds the angle as 16.16 fixed point, so -786432 means -12 degrees. A face
    // without the table keeps an angle of 0.
    if (const TT_Postscript* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST)))
        metrics.ItalicAngle = double(post->italicAngle) / 65536.0;
    // A symbol charmap holds the byte codes from 0xF000 up, so byte 0x41 is looked up as 0xF041. A
    // face without that charmap is measured through the code page table instead, where character
    // set 2 takes the default, 1252.
    bool symbol = charset == 2 && FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0;
    const TCodePageTable& table = CodePageTable(CodePageOfCharset(charset));
    // The advance of glyph 0, the missing-glyph shape, serves codes that have no character or no
    // glyph in this face. FT_LOAD_NO_SCALE gives it in font units, so no size has to be set on the
    // face.
    FT_Fixed notdef = 0;
    FT_Get_Advance(face, 0, FT_LOAD_NO_SCALE, &notdef);
    for (int code = 0; code < 256; ++code) {
        FT_UInt glyph = symbol ? FT_Get_Char_Index(face, FT_ULong(0xF000 + code)) : 0;
        // Code 0 has no table entry and borrows the width of a space, 0x20. Other codes with 0 in
        // the table skip the lookup and keep the advance of glyph 0.
        if (!symbol && (code == 0 || table.Unicode[size_t(code)]))
            glyph = FT_Get_Char_Index(face, code == 0 ? 0x20 : table.Unicode[size_t(code)]);
        FT_Fixed advance = notdef;
        if (glyph)
            FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance);
        // Clamped before the cast, because converting a negative or too large double to uint16_t
        // is undefined behaviour.
        metrics.Widths[size_t(code)] = uint16_t(std::clamp(scaled(double(advance)), 0.0, 65535.0));
    }
    FT_Done_Face(face);
    return true;
}

// Produces a zlib stream, the form /FlateDecode reads. compressBound gives the largest size the
// result can have; compress2 replaces it in size with the real length, to which the buffer is then
// cut.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data)
{
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw TPDFException("Cannot compress font program");
    out.resize(size);
    return out;
}

// Encoding names a predefined CMap that takes text bytes to character IDs, and WidthsLine gives
// widths by those IDs: /DW 1000 is the default, and 1 95 500 makes IDs 1 to 95 half as wide.
struct TCJKFont {
    const char* Name;
    const char* Resource;
    const char* BaseFont;
    const char* Encoding;
    const char* Ordering;
    int Supplement;
    const char* WidthsLine;
    int Ascent, CapHeight, Descent;
    const char* BBox;
    int XHeight, AvgWidth;
};

// By language: 0 Traditional Chinese, 1 Simplified Chinese, 2 Japanese, 3 Korean.
constexpr TCJKFont kCJK[4] = {
    {"ChineseTraditionalFont", "CIDCT", "MSung-Light", "ETenms-B5-H", "CNS1", 0,
     "/DW 1000 /W [ 1 95 500 13648 13742 500 ]", 880, 880, -120, "-160 -249 1015 888", 616, 1000},
    {"ChineseSimplifiedFont", "CIDCS", "STSong-Light", "GB-EUC-H", "GB1", 2,
     "/DW 1000 /W [ 1 95 500 814 939 500 7712 [ 500 ] 7716 [ 500 ] ]", 880, 880, -120, "-25 -254 1000 880", 616,
     1000},
    {"JapanFont", "CIDJ", "HeiseiMin-W3", "90msp-RKSJ-H", "Japan1", 2, "/DW 1000 /W [ 1 95 500 231 632 500 ]", 857,
     718, -143, "-123 -257 1001 910", 500, 702},
    {"KoreanFont", "CIDK", "HYSMyeongJo-Medium", "KSCms-UHC-H", "Korea1", 1,
     "/DW 1000 /W [ 1 95 500 8094 8190 500 ]", 880, 800, -120, "-0 -148 1001 880", 616, 1000},
};

// SelectFont computes places in this list: a text family takes four, with 1 added for bold and 2
// for italic, so bold italic Times is 4 + 3 = 7. StandardNumber also picks the row of
// kPDFStandardWidths, so both tables must keep the same order.
const char* const kStandardNames[14] = {
    "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman", "Times-Bold",
    "Times-Italic", "Times-BoldItalic", "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique",
    "Symbol", "ZapfDingbats"};

std::string Ref(int n) { return std::to_string(n) + " 0 R"; }

}  // namespace

// style (1 bold, 2 italic) and charset go in as the wish and come out as what was found, so a
// caller that insists on a character set must compare it afterwards. On false they are left
// untouched. match may be null when the file is not needed, as in SelectFont's first test.
bool MatchTrueTypeFont(const std::string& faceName, int& style, int& charset, std::string& fullName,
                       TTrueTypeMatch* match)
{
    std::vector<TFaceEntry> entries = EnumerateTrueType(faceName);
    std::string family = faceName;
    // Text in a set the face does not offer (or a face not installed, such as the Windows faces)
    // takes the face fontconfig substitutes; Windows Latin text keeps the rules below.
    bool offered = std::any_of(entries.begin(), entries.end(), [&](const TFaceEntry& e) { return e.Charset == charset; });
    if (!offered && charset != 0 && charset != 1) {
        std::string substitute = SubstituteFamily(faceName, charset);
        if (!substitute.empty()) {
            family = substitute;
            entries = EnumerateTrueType(family);
        }
    }
    if (entries.empty())
        return false;
    // Taken after the possible switch to the substitute's entries; a reference into the earlier
    // vector would be left dangling by that assignment.
    const TFaceEntry& first = entries.front();
    const int firstStyle = (first.Bold ? 1 : 0) | (first.Italic ? 2 : 0);
    auto find = [&](int s, int cs) -> const TFaceEntry* {
        for (const TFaceEntry& e : entries)
            if (e.Italic == bool(s & 2) && e.Bold == bool(s & 1) && e.Charset == cs)
                return &e;
        return nullptr;
    };
    const TFaceEntry* found = nullptr;
    int matchedStyle = 0, matchedCharset = 0;
    // The character set counts for more than the style: all styles are tried in the wanted set
    // before the set of the front entry gets its turn.
    for (int cs : {charset, first.Charset}) {
        // Bold italic, 3, gives the list 3, 1, 0 and then the front entry's style, so italic is
        // given up before bold. Italic alone gives 2, 0 and the front entry's style.
        std::vector<int> styles{style};
        if (style & 2)
            styles.push_back(styles.back() & ~2);
        if (style & 1)
            styles.push_back(styles.back() & ~1);
        styles.push_back(firstStyle);
        for (int s : styles)
            if ((found = find(s, cs))) {
                matchedStyle = s;
                matchedCharset = cs;
                break;
            }
        if (found)
            break;
    }
    if (!found) {
        found = &first;
        matchedStyle = firstStyle;
        matchedCharset = first.Charset;
    }
    style = matchedStyle;
    charset = matchedCharset;
    // Built from the matched style and family, so it names the face in use: asking for bold where
    // just a regular face exists gives the bare family name, and a substitute appears under its
    // own name.
    fullName = family + (style & 1 ? " Bold" : "") + (style & 2 ? " Italic" : "");
    if (match)
        *match = {found->File, found->Index};
    return true;
}

// ---- TPDFFont -----------------------------------------------------------------------------------

int TPDFFont::CharWidth(uint8_t code) const
{
    if (CJK)
        return 1000;
    if (Standard)
        return kPDFStandardWidths[StandardNumber][code];
    // Measured by SelectFont with the same function saveTrueType uses for /Widths, so layout and
    // file agree.
    return Widths[code];
}

void TPDFFont::Save(TPDFDocument& document)
{
    if (Standard)
        saveStandard(document);
    else if (CJK)
        saveCJK(document);
    else
        saveTrueType(document);
}

void TPDFFont::saveStandard(TPDFDocument& d)
{
    d.BeginObj(ObjNumber);
    d.WriteString("/Type /Font");
    d.WriteString("/Subtype /Type1");
    d.WriteString("/BaseFont /" + Name);
    // Numbers 12 and 13, Symbol and ZapfDingbats, have built-in encodings of their own, and the
    // Latin glyph names of WinAnsiEncoding do not fit them.
    if (StandardNumber < 12)
        d.WriteString("/Encoding /WinAnsiEncoding");
    d.WriteString("/FirstChar 32");
    d.WriteString("/LastChar 255");
    d.EndDict();
    d.EndObj();
}

void TPDFFont::saveCJK(TPDFDocument& d)
{
    const TCJKFont& cjk = kCJK[Language & 3];
    const int s = Style & 3;
    // The comma suffix asks the reader to imitate a style, as in HeiseiMin-W3,Bold for style 5:
    // the mask keeps bold (1) and drops underline (4).
    const std::string suffix = s == 3 ? ",BoldItalic" : s == 1 ? ",Bold" : s == 2 ? ",Italic" : "";
    const std::string base = std::string(cjk.BaseFont) + suffix;
    // The Type0 font points to its descendant and the descendant to the descriptor, both written
    // later. Their numbers are therefore reserved before the objects that mention them.
    int descendant = d.NextObjectNumber();
    d.BeginObj(ObjNumber);
    d.WriteString("/Type /Font /Subtype /Type0  /BaseFont /" + base);
    d.WriteString("/DescendantFonts  [ " + std::to_string(descendant) + " 0 R ] /Encoding /" + cjk.Encoding);
    d.EndDict();
    d.EndObj();
    DescriptorNumber = d.NextObjectNumber();
    d.BeginObj(descendant);
    d.WriteString("/Type /Font /Subtype /CIDFontType2 /BaseFont /" + base);
    d.WriteString("/WinCharSet 128 /FontDescriptor " + Ref(DescriptorNumber));
    d.WriteString(std::string("/CIDSystemInfo << /Registry (Adobe) /Ordering (") + cjk.Ordering + ") /Supplement " +
                  std::to_string(cjk.Supplement) + " >>");
    d.WriteString(cjk.WidthsLine);
    d.EndDict();
    d.EndObj();
    d.BeginObj(DescriptorNumber);
    d.WriteString("/Type /FontDescriptor");
    d.WriteString("/Ascent " + std::to_string(cjk.Ascent));
    d.WriteString("/CapHeight " + std::to_string(cjk.CapHeight));
    d.WriteString("/Descent " + std::to_string(cjk.Descent));
    d.WriteString("/Flags 6");
    d.WriteString(std::string("/FontBBox [") + cjk.BBox + "]");
    d.WriteString("/FontName /" + base);
    d.WriteString("/ItalicAngle 0");
    d.WriteString("/MissingWidth 500");
    d.WriteString("/StemV 93");
    d.WriteString("/StemH 31");
    d.WriteString("/XHeight " + std::to_string(cjk.XHeight));
    d.WriteString("/Leading 250");
    d.WriteString("/MaxWidth 1000");
    d.WriteString("/AvgWidth " + std::to_string(cjk.AvgWidth));
    d.WriteString("/Style << /Panose <010502020400000000000000> >>");
    d.EndDict();
    d.EndObj();
}

static std::string charsetSuffix(int charset)
{
    switch (charset) {
    case 2: return "-Symbol";
    case 77: return "-MAC";
    case 161: return "-Greek";
    case 162: return "-Turkish";
    case 186: return "-Baltic";
    case 204: return "-Russian";
    case 238: return "-EastEurope";
    case 255: return "-OEM";
    default: return "";
    }
}

void TPDFFont::saveTrueType(TPDFDocument& d)
{
    // The face is measured again because TPDFFont keeps just the widths, while the descriptor also
    // needs ascent, descent, bounding box and angle.
    TFaceMetrics metrics;
    MeasureFace(Face, Charset, metrics);
    DescriptorNumber = 0;
    d.BeginObj(DescriptorNumber);
    d.WriteString("/Type /FontDescriptor");
    d.WriteString("/Ascent " + FormatPDFFloat(metrics.Ascent));
    d.WriteString("/CapHeight 666");
    d.WriteString("/Descent " + FormatPDFFloat(metrics.Descent));
    d.WriteString("/Flags 32");
    d.WriteString("/FontBBox [" + FormatPDFFloat(metrics.BBox[0]) + " " + FormatPDFFloat(metrics.BBox[1]) + " " +
                  FormatPDFFloat(metrics.BBox[2]) + " " + FormatPDFFloat(metrics.BBox[3]) + "]");
    d.WriteString("/FontName /" + Name + charsetSuffix(Charset));
    d.WriteString("/ItalicAngle " + FormatPDFFloat(metrics.ItalicAngle));
    d.WriteString("/StemV 87");
    // SaveFontFiles sets this number. It is -1 for a face listed in NonEmbeddedFont; the key is
    // then left out and the reader has to find the font itself.
    if (FontFileNumber > 0)
        d.WriteString("/FontFile2 " + Ref(FontFileNumber));
    d.EndDict();
    d.EndObj();

    d.BeginObj(ObjNumber);
    d.WriteString("/Type /Font");
    d.WriteString("/Subtype /TrueType");
    d.WriteString("/BaseFont /" + Name);
    d.WriteString("/FirstChar 0");
    d.WriteString("/LastChar 255");
    if (Charset == 0) {
        d.WriteString("/Encoding /WinAnsiEncoding");
    } else if (Charset == 2) {
        d.WriteString("/Encoding /StandardEncoding");
    } else if (Charset == 77) {
        d.WriteString("/Encoding /MacRomanEncoding");
    } else {
        d.WriteString("/Encoding <</Type/Encoding");
        const TCodePageTable& table = CodePageTable(CodePageOfCharset(Charset));
        if (!table.Complete) {
            d.WriteString("/BaseEncoding /WinAnsiEncoding");
        } else {
            // The array states one start code, 1, and the names after it take codes 1, 2, 3 and so
            // on by position. The loop must write one name per code, because leaving out an
            // undefined code would shift all the later ones.
            std::string text = "/Differences [1 \r\n";
            for (int code = 1; code < 256; ++code) {
                uint32_t u = table.Unicode[size_t(code)];
                if (const char* name = AdobeGlyphName(u)) {
                    text += "/";
                    text += name;
                    if (code % 16 == 0)
                        text += "\r\n";
                } else if (u <= 256) {
                    text += "/space";
                } else {
                    // Names a character the list has no name for by its code point: 0x20AB would
                    // become /uni20AB. The mask holds it to four digits, so the text fits the
                    // buffer.
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "/uni%04X", unsigned(u & 0xFFFF));
                    text += hex;
                }
            }
            d.WriteString(text, false);
            d.WriteString("]");
        }
        d.WriteString(">>");
    }
    d.WriteString("/FontDescriptor " + Ref(DescriptorNumber));
    // /FirstChar 0 and /LastChar 255 call for exactly 256 widths, in code order; code 65 is row 4,
    // column 1.
    std::string widths = "/Widths [\r\n";
    for (int row = 0; row < 16; ++row) {
        if (row)
            widths += "\r\n";
        for (int col = 0; col < 16; ++col)
            widths += std::to_string(metrics.Widths[size_t(row * 16 + col)]) + " ";
    }
    d.WriteString(widths + "]");
    d.EndDict();
    d.EndObj();
}

// ---- TPDFFonts ----------------------------------------------------------------------------------

int TPDFFonts::add(std::unique_ptr<TPDFFont> font)
{
    // Reserving the number now lets other objects refer to the font before Save writes it.
    // SelectFont calls this as its last step, so an exception on the way leaves items_ and the
    // current font as they were.
    font->ObjNumber = document_.NextObjectNumber();
    items_.push_back(std::move(font));
    return current_ = int(items_.size()) - 1;
}

// Returns an index into items_. The order of the tests matters: the four CJK sets win whatever the
// face name, then come the names that lead to a standard font, then installed faces. Bits of style
// are 1 bold, 2 italic, 4 underline and 8 strike-out.
int TPDFFonts::SelectFont(const std::string& faceName, int style, int charset)
{
    // 1 is the Windows default character set; taking it as Latin lets both requests share one
    // font.
    if (charset == 1)
        charset = 0;
    if (charset == 128 || charset == 129 || charset == 134 || charset == 136) {
        const int language = charset == 128 ? 2 : charset == 129 ? 3 : charset == 134 ? 1 : 0;
        const TCJKFont& cjk = kCJK[language];
        // faceName plays no part in the comparison, so two faces in the same set and style share
        // one entry. Japanese in bold with underline, style 5, is CIDJBU.
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i]->CJK && items_[i]->Name == cjk.Name && items_[i]->Style == style &&
                items_[i]->Charset == charset)
                return current_ = int(i);
        auto font = std::make_unique<TPDFFont>();
        font->CJK = true;
        font->Name = cjk.Name;
        font->FaceName = faceName;
        font->Style = style;
        font->Charset = charset;
        font->Language = language;
        // Underline and strike-out are drawn by the page, but the fonts stay apart: each its own name.
        font->ResourceName = std::string(cjk.Resource) + (style & 1 ? "B" : "") + (style & 2 ? "I" : "") +
                             (style & 4 ? "U" : "") + (style & 8 ? "S" : "");
        return add(std::move(font));
    }

    std::string upper = UpperCase(faceName);
    std::string face = faceName;
    // The Windows faces and the standard families themselves: text the standard font's WinAnsi
    // encoding cannot carry takes the installed face or its substitute that offers the set.
    static const std::pair<const char*, const char*> kMapped[] = {
        {"ARIAL", "Helvetica"}, {"COURIER NEW", "Courier"}, {"TIMES NEW ROMAN", "Times"},
        {"HELVETICA", "Helvetica"}, {"COURIER", "Courier"}, {"TIMES", "Times"}};
    bool trueType = false;
    for (auto [windows, standard] : kMapped)
        if (upper == windows) {
            int matchedStyle = style & 3, matchedCharset = charset;
            std::string full;
            // MatchTrueTypeFont also succeeds after falling back to another character set, so the
            // set it returns is checked. Arial with set 204 stays TrueType when a Cyrillic face
            // turns up and becomes Helvetica otherwise; set 0 goes to the standard font without a
            // search.
            trueType = charset != 0 && MatchTrueTypeFont(faceName, matchedStyle, matchedCharset, full) &&
                       matchedCharset == charset;
            if (!trueType) {
                face = standard;
                upper = UpperCase(face);
            }
        }

    const int plain = style & 3;
    int number = -1;
    if (!trueType && upper == "HELVETICA")
        number = 0;
    else if (!trueType && upper == "TIMES")
        number = 4;
    else if (!trueType && upper == "COURIER")
        number = 8;
    if (number >= 0)
        number += (plain & 1 ? 1 : 0) + (plain & 2 ? 2 : 0);
    else if (upper == "SYMBOL")
        number = 12;
    else if (upper == "ZAPFDINGBATS")
        number = 13;
    if (number >= 0) {
        // The number stands for family and style together and is enough to identify the font:
        // plain Arial and plain Helvetica share F0, underlined or not.
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i]->Standard && items_[i]->StandardNumber == number)
                return current_ = int(i);
        auto font = std::make_unique<TPDFFont>();
        font->Standard = true;
        font->StandardNumber = number;
        font->Name = kStandardNames[number];
        font->FaceName = faceName;
        font->Style = plain;
        font->ResourceName = "F" + std::to_string(number);
        return add(std::move(font));
    }

    int matchedStyle = plain, matchedCharset = charset;
    std::string fullName;
    TTrueTypeMatch match;
    if (!MatchTrueTypeFont(face, matchedStyle, matchedCharset, fullName, &match))
        throw TPDFException("Not valid true type font.");
    // A PDF name cannot hold a plain space, so it is written as #20: Liberation Sans Bold becomes
    // Liberation#20Sans#20Bold.
    std::string base;
    for (char c : fullName)
        base += c == ' ' ? std::string("#20") : std::string(1, c);
    // Searched after matching, because the entries store the matched style and set. Asking for
    // bold from a family without a bold face then finds the regular entry instead of adding a
    // twin.
    for (size_t i = 0; i < items_.size(); ++i)
        if (!items_[i]->Standard && !items_[i]->CJK && SameText(items_[i]->FaceName, face) &&
            items_[i]->Style == matchedStyle && items_[i]->Charset == matchedCharset)
            return current_ = int(i);
    auto font = std::make_unique<TPDFFont>();
    font->Name = base;
    font->FaceName = face;
    font->Style = matchedStyle;
    font->Charset = matchedCharset;
    font->Face = match;
    // Counts the TrueType fonts present plus this one, so the first is TT1. The prefix keeps it
    // apart from the F and CID names.
    int trueTypes = 1;
    for (auto& f : items_)
        trueTypes += !f->Standard && !f->CJK;
    font->ResourceName = "TT" + std::to_string(trueTypes);
    TFaceMetrics metrics;
    if (!MeasureFace(match, matchedCharset, metrics))
        throw TPDFException("Not valid true type font.");
    font->Widths = metrics.Widths;
    return add(std::move(font));
}

void TPDFFonts::SaveFontFiles()
{
    // Maps a font name to its stream number. Fonts that differ only in character set have the same
    // name, and so share one embedded file.
    std::map<std::string, int> embedded;
    for (auto& font : items_) {
        if (font->Standard || font->CJK)
            continue;
        // The list is compared with the name that was asked for, not with the name of a
        // substitute.
        if (std::any_of(document_.NonEmbeddedFont.begin(), document_.NonEmbeddedFont.end(),
                        [&](const std::string& name) { return SameText(name, font->FaceName); })) {
            font->FontFileNumber = -1;
            continue;
        }
        auto shared = embedded.find(font->Name);
        if (shared != embedded.end()) {
            font->FontFileNumber = shared->second;
            continue;
        }
        std::vector<uint8_t> program;
        // A read error is turned into an empty program, so an unreadable file and an empty one end
        // in the same exception, which names the font.
        try {
            program = ReadFileBytes(font->Face.File);
        } catch (const Exception&) {
            program.clear();
        }
        if (program.empty())
            throw TPDFException("Cannot receive data for font " + font->Name);
        std::vector<uint8_t> packed = Deflate(program);
        int number = 0;
        document_.BeginObj(number);
        // Encrypted before the dictionary is filled in, so /Length counts the bytes as they are
        // written below. /Length1 is the size of the font program once inflated.
        document_.EncryptStream(number, packed);
        document_.WriteString("/Filter /FlateDecode /Length " + std::to_string(packed.size()) + " /Length1 " +
                              std::to_string(program.size()));
        document_.EndDict();
        document_.BeginStream();
        document_.WriteBytes(packed.data(), packed.size());
        document_.WriteString("");
        document_.EndStream();
        document_.EndObj();
        font->FontFileNumber = number;
        embedded[font->Name] = number;
    }
}
