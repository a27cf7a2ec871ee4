/*
 * Decodes the maker note that a camera stores in its EXIF data. DecodeMakerNote picks a tag table,
 * a directory start and an offset base from the camera make, then lets the parent TImageInfo walk
 * the note and collect the tags. Three Canon rows carry formatters that split a list of numbers
 * into separate tags. As plain functions they get nothing but the value text, so they reach the
 * TImageInfo through gDecoding, which is set only while a decode runs. The small list helpers at
 * file level serve these formatters.
 */
#include "formats_ext/metadata/msData.h"

#include <span>

namespace {

struct TMakerDef {
    uint16_t tag;
    const char* name;
    const char* desc;
    const char* code;
    TTagFormatter callback = nullptr;
};

// Copies the constant rows into tag entries of group 1, the maker note group. The texts must be ""
// and not null when there is nothing to say, since the description is dereferenced and the code is
// assigned to a string.
std::vector<TTagEntry> buildMakerTable(std::span<const TMakerDef> defs)
{
    std::vector<TTagEntry> table;
    for (const TMakerDef& d : defs) {
        TTagEntry e;
        e.Group = 1;
        e.Tag = d.tag;
        e.Name = d.name;
        e.Desc = *d.desc ? d.desc : d.name;
        e.Code = d.code;
        e.Callback = d.callback;
        table.push_back(std::move(e));
    }
    return table;
}

// The two Nikon tables describe different layouts and cannot be merged: tag 0x0003 is the quality
// here but the colour mode in kNikonB.
const TMakerDef kNikonA[] = {
    {0x0002, "FamilyID", "", ""},
    {0x0003, "Quality", "", "1:Vga Basic,2:Vga Normal,3:Vga Fine,4:SXGA Basic,5:SXGA Normal,6:SXGA Fine,10:2 Mpixel Basic,11:2 Mpixel Normal,12:2 Mpixel Fine"},
    {0x0004, "ColorMode", "", "1:Color,2:Monochrome"},
    {0x0005, "ImageAdjustment", "", "0:Normal,1:Bright+,2:Bright-,3:Contrast+,4:Contrast-"},
    {0x0006, "ISOSpeed", "", "0:ISO80,2:ISO160,4:ISO320,5:ISO100"},
    {0x0007, "WhiteBalance", "", "0:Auto,1:Preset,2:Daylight,3:Incandescense,4:Fluorescence,5:Cloudy,6:SpeedLight"},
    {0x0008, "Focus", "", ""},
    {0x000A, "DigitalZoom", "", ""},
    {0x000B, "Converter", "", "0:Not used,1:Used"},
};

// Some names stand under two tags, such as DigitalZoom under 0x000F and 0x0086, so the tag number
// identifies a row and the name does not.
const TMakerDef kNikonB[] = {
    {0x0001, "FamilyID", "Family ID", ""},
    {0x0002, "ISOSpeed", "ISO Speed", ""},
    {0x0003, "ColorMode", "Color Mode", ""},
    {0x0004, "Quality", "", ""},
    {0x0005, "WhiteBalance", "White Balance", ""},
    {0x0006, "ImageSharpening", "Image Sharpening", ""},
    {0x0007, "FocusMode", "Focus Mode", ""},
    {0x0008, "FlashSetting", "Flash Setting", ""},
    {0x0009, "AutoFlashMode", "Auto Flash Mode", ""},
    {0x000B, "WhiteBiasValue", "White Bias Value", ""},
    {0x000F, "DigitalZoom", "Digital Zoom", ""},
    {0x0080, "ImageAdjustment", "Image Adjustment", ""},
    {0x0081, "ImageAdjustment", "Image Adjustment", ""},
    {0x0082, "Adapter", "", ""},
    {0x0084, "LensInformation", "Lens information", ""},
    {0x0085, "ManualFocusDistance", "Manual Focus Distance", ""},
    {0x0086, "DigitalZoom", "Digital Zoom", ""},
    {0x0088, "FocusArea", "Focus Area", ""},
    {0x0089, "Mode", "", ""},
    {0x008D, "ColorMode", "Color Mode", ""},
    {0x008F, "SceneMode", "Scene Mode", ""},
    {0x0092, "HueAdjustment", "Hue Adjustment", ""},
    {0x0094, "Saturation", "", ""},
    {0x0095, "NoiseReduction", "Noise Reduction", ""},
};

const TMakerDef kOlympus[] = {
    {0x0200, "SpecialMode", "", ""},
    {0x0201, "JpegQual", "", "1:SQ,2:HQ,3:SHQ,4:Raw"},
    {0x0202, "Macro", "", "0:Normal,1:Macro"},
    {0x0204, "DigiZoom", "Digital Zoom Ratio", ""},
    {0x0207, "Firmware", "", ""},
    {0x0208, "PictInfo", "Picture Info", ""},
    {0x0209, "CameraID", "Camera ID", ""},
    {0x1004, "FlashMode", "Flash Mode", ""},
    {0x1006, "Bracket", "", ""},
    {0x100B, "FocusMode", "Focus Mode", ""},
    {0x100C, "FocusDistance", "Focus Distance", ""},
    {0x100D, "Zoom", "", ""},
    {0x100E, "MacroFocus", "Macro Focus", ""},
    {0x100F, "Sharpness", "", ""},
    {0x1011, "ColorMatrix", "Color Matrix", ""},
    {0x1012, "BlackLevel", "Black Level", ""},
    {0x1015, "WhiteBalance", "White Balance", ""},
    {0x1017, "RedBias", "Red Bias", ""},
    {0x1018, "BlueBias", "Blue Bias", ""},
    {0x101A, "SerialNumber", "", ""},
    {0x1023, "FlashBias", "Flash Bias", ""},
    {0x1029, "Contrast", "", ""},
    {0x102A, "SharpnessFactor", "Sharpness Factor", ""},
    {0x102B, "ColorControl", "Color Control", ""},
    {0x102C, "ValidBits", "Valid Bits", ""},
    {0x102D, "Coring", "Coring Filter", ""},
    {0x102E, "FinalWidth", "Final Width", ""},
    {0x102F, "FinalHeight", "Final Height", ""},
    {0x1034, "CompressionRatio", "Compression Ratio", ""},
};

const TMakerDef kCasio[] = {
    {0x0001, "RecordingMode", "", "1:Single Shutter,2:Panorama,3:Night Scene,4:Portrait,5:Landscape"},
    {0x0002, "Quality", "", "1:Economy,2:Normal,3:Fine"},
    {0x0003, "FocusingMode", "", "2:Macro,3:Auto Focus,4:Manual Focus,5:Infinity"},
    {0x0004, "FlashMode", "", "1:Auto,2:On,3:Off,4:Red Eye Reduction"},
    {0x0005, "FlashIntensity", "", "11:Weak,13:Normal,15:Strong"},
    {0x0006, "ObjectDistance", "", ""},
    {0x0007, "WhiteBalance", "", "1:Auto,2:Tungsten,3:Daylight,4:Fluorescent,5:Shade,129:Manual"},
    {0x000A, "DigitalZoom", "", "65536:Off,65537:2X Digital Zoom"},
    {0x000B, "Sharpness", "", "0:Normal,1:Soft,2:Hard"},
    {0x000C, "Contrast", "", "0:Normal,1:Low,2:High"},
    {0x000D, "Saturation", "", "0:Normal,1:Low,2:High"},
    {0x0014, "CCDSensitivity", "", "64:Normal,125:+1.0,250:+2.0,244:+3.0,80:Normal,100:High"},
};

// The codes are written in decimal: 768 is 0x0300 and 769 is 0x0301.
const TMakerDef kFujifilm[] = {
    {0x1000, "Quality", "", ""},
    {0x1001, "Sharpness", "", "1:Soft,2:Soft,3:Normal,4:Hard,5:Hard"},
    {0x1002, "WhiteBalance", "", "0:Auto,256:Daylight,512:Cloudy,768:DaylightColor-fluorescence,769:DaywhiteColor-fluorescence,770:White-fluorescence,1024:Incandenscense,3840:Custom wh"},
    {0x1003, "Color", "", "0:Normal,256:High,512:Low"},
    {0x1004, "Tone", "", "0:Normal,256:High,512:Low"},
    {0x1010, "FlashMode", "", "0:Auto,1:On,2:Off,3:Red-eye reduction"},
    {0x1011, "FlashStrength", "", ""},
    {0x1020, "Macro", "", "0:Off,1:On"},
    {0x1021, "Focusmode", "", "0:Auto Focus,1:Manual Focus"},
    {0x1030, "SlowSync", "", "0:Off,1:On"},
    {0x1031, "PictureMode", "", "0:Auto,1:Portrait scene,2:Landscape scene,4:Sports scene,5:Night scene,6:Program AE,256:Aperture prior AE,512:Shutter prior AE,768:Manual exposure"},
    {0x1100, "ContTake/Bracket", "", "0:Off,1:On"},
    {0x1300, "BlurWarning", "", "0:No blur warning,1:Blur warning"},
    {0x1301, "FocusWarning", "", "0:Auto Focus good,1:Out of focus"},
    {0x1302, "AEWarning", "", "0:AE good,1:Over exposure"},
};

// The rows with a callback hold many settings in one value; the callback adds a tag for each
// setting it can name.
const TMakerDef kCanon[] = {
    {0x0001, "ExposureInfo1", "", "", CanonExposureInfo1},
    {0x0004, "ExposureInfo2", "", "", CanonExposureInfo2},
    {0x0006, "ImageType", "", ""},
    {0x0007, "FirmwareVersion", "", ""},
    {0x0008, "ImageNumber", "", ""},
    {0x0009, "OwnerName", "", ""},
    {0x000C, "CameraSerialNumber", "", ""},
    {0x000F, "CustomFunctions", "", "", CanonCustomFunctions},
};

const TMakerDef kEpson[] = {
    {0x0200, "Special Mode", "", ""},
    {0x0201, "JpegQuality", "", ""},
    {0x0202, "Macro", "", ""},
    {0x0204, "DigiZoom", "", ""},
    {0x0209, "CameraID", "", ""},
    {0x020A, "Comments", "", ""},
    {0x020B, "Width", "", ""},
    {0x020C, "Height", "", ""},
    {0x020D, "SoftRelease", "", ""},
    {0x0300, "??", "", ""},
};

const TMakerDef kSanyo[] = {
    {0x0200, "Special Mode", "", ""},
    {0x0201, "JpegQuality", "", ""},
    {0x0202, "Macro", "", ""},
    {0x0204, "DigiZoom", "", ""},
    {0x0F00, "DataDump", "", ""},
};

const TMakerDef kMinolta[] = {
    {0x0E00, "PIMdata", "", ""},
};

// The TImageInfo being decoded by this thread's current call; the Canon settings add their tags
// to it. EXIF is read on worker threads too, so this is never shared between threads.
thread_local TImageInfo* gDecoding = nullptr;

struct TCanonSetting {
    // Counted from 0 within the tag's value list, while FieldOfList counts from 1.
    int element;
    const char* label;
    const char* table;  // nullptr: the number as it stands
};

// A text in these tables must not contain a comma, because the comma ends an entry; hence
// "Auto+red-eye".
const TCanonSetting kExposureInfo1[] = {
    {1, "Macro mode", "1:Macro,2:Normal"},
    {2, "Self Timer", nullptr},
    {3, "Compression Rate", "0:SuperFine,1:Fine,2:Normal,3:Basic,5:SuperFine"},
    {4, "Flash Mode", "0:Not fired,1:Auto,2:On,3:Red-eye,4:Slow sync,5:Auto+red-eye,6:On+red eye,16:External flash"},
    {5, "Drive Mode", "0:Single,1:Continuous"},
    {7, "Focus Mode", "0:One-Shot,1:AI Servo,2:AI Focus,3:MF,4:Single,5:Continuous,6:MF"},
};

const TCanonSetting kExposureInfo2[] = {
    {7, "White balance", "0:Auto,1:Sunny,2:Cloudy,3:Tungsten,4:Flourescent,5:Flash,6:Custom"},
};

// The row's position is the function number, so rows cannot be moved or left out. Row 0 is a
// placeholder, and a null table means that LookupCodeText must not be called for the row.
struct TCustomFunction {
    const char* label;
    const char* table;
};

// Indexed by function number; function 7 has texts with commas and its own list below.
const TCustomFunction kCustomFunctions[16] = {
    {nullptr, nullptr},
    {"Noise Reduction", "0: Off,1: On"},
    {"Shutter AE Lock Button", "0:AF/AE lock,1:AE lock/AF,2:AF/AF lock,3:AE+release/AE+AF"},
    {"Mirror Lockup", "0:Disable,1:Enable"},
    {"Exposure Level", "0:1/2 stop,1:1/3 stop"},
    {"AF Assist", "0:On (auto),1:Off"},
    {"AV Shutter Speed", "0:Automatic,1: 1/200 (fixed)"},
    {"AEB Sequence", nullptr},
    {"Shutter Sync", "0:1st-curtain sync,1: 2nd-curtain sync"},
    {"Lens AF Button", "0:AF stop,1:Operate AF,2:Lock AE and start timer"},
    {"Fill Flash Reduction", "0:Enable,1:Disable"},
    {"Menu Return", "0:Top,1:Previous (volatile),2:Previous"},
    {"Set Button", "0:Not assigned,1:Change quality,2:Change ISO speed,3:Select parameters"},
    {"Sensor Cleaning", "0:Disable,1:Enable"},
    {"Superimposed Display", "0: On,1: Off"},
    {"Shutter Release w/o CF Card", "0:Enable,1:Disable"},
};

// Indexed by the setting, 0 to 3; the caller checks the range.
const char* const kAebSequence[] = {"0, -, + / Enabled", "0, -, + / Disabled", "-, 0, + / Enabled",
                                    "-, 0, + / Disabled"};

// Adds one tag per setting found in the list. With "92,2,0,3" and kExposureInfo1, element 1 is "2"
// and gives Macro mode "Normal", element 2 gives Self Timer "0", and element 3 is "3" and gives
// Compression Rate "Basic".
void addSettings(const std::string& valueText, std::span<const TCanonSetting> settings)
{
    if (!gDecoding)
        return;
    for (const TCanonSetting& s : settings) {
        std::string v = Trim(FieldOfList(valueText, ",", s.element + 1));
        if (s.table)
            v = LookupCodeText(s.table, v);
        // Empty means that the list is too short or that the table has no text for the code;
        // neither adds a tag. The 2 is the TIFF type for ASCII, as the value is text by now.
        if (!v.empty())
            gDecoding->AddMakerNoteTag(s.label, v, 2);
    }
}

}  // namespace

// Each table is built on the first call and kept, so the references and pointers handed out stay
// valid.
const std::vector<TTagEntry>& NikonTableA() { static const auto t = buildMakerTable(kNikonA); return t; }
const std::vector<TTagEntry>& NikonTableB() { static const auto t = buildMakerTable(kNikonB); return t; }
const std::vector<TTagEntry>& OlympusTable() { static const auto t = buildMakerTable(kOlympus); return t; }
const std::vector<TTagEntry>& CasioTable() { static const auto t = buildMakerTable(kCasio); return t; }
const std::vector<TTagEntry>& FujifilmTable() { static const auto t = buildMakerTable(kFujifilm); return t; }
const std::vector<TTagEntry>& CanonTable() { static const auto t = buildMakerTable(kCanon); return t; }
const std::vector<TTagEntry>& EpsonTable() { static const auto t = buildMakerTable(kEpson); return t; }
const std::vector<TTagEntry>& SanyoTable() { static const auto t = buildMakerTable(kSanyo); return t; }
const std::vector<TTagEntry>& MinoltaTable() { static const auto t = buildMakerTable(kMinolta); return t; }

// Returns field n, counted from 1: field 2 of "a,b,c" is "b". Fields between adjacent separators
// count as empty ones, and a number outside the list gives an empty string.
std::string FieldOfList(std::string_view text, std::string_view separator, int n)
{
    // With an empty separator the whole text is field 1 and there are no others.
    if (n < 1 || separator.empty())
        return n == 1 ? std::string(text) : std::string();
    size_t start = 0;
    for (int i = 1; i < n; ++i) {
        size_t p = text.find(separator, start);
        if (p == std::string_view::npos)
            return {};
        start = p + separator.size();
    }
    // When the text ends with a separator, start equals its length; substr allows that and gives
    // an empty last field.
    size_t p = text.find(separator, start);
    return std::string(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
}

int CountSeparators(std::string_view text, std::string_view separator)
{
    // An empty separator would match at the same place again and again, and the loop below would
    // not end.
    if (separator.empty())
        return 0;
    int count = 0;
    // Goes on behind each match, so matches do not overlap. The number of fields is this count
    // plus one.
    for (size_t p = text.find(separator); p != std::string_view::npos; p = text.find(separator, p + separator.size()))
        ++count;
    return count;
}

std::string BeforeSeparator(std::string_view text, std::string_view separator)
{
    // When there is no separator, p is npos and substr returns the whole text.
    size_t p = separator.empty() ? std::string_view::npos : text.find(separator);
    return std::string(text.substr(0, p));
}

// The tags are added as a side effect; the value's own text comes back unchanged. Outside a decode
// nothing is added.
std::string CanonExposureInfo1(const std::string& valueText)
{
    addSettings(valueText, kExposureInfo1);
    return valueText;
}

std::string CanonExposureInfo2(const std::string& valueText)
{
    addSettings(valueText, kExposureInfo2);
    return valueText;
}

// Each number holds a function in its high byte and that function's setting in the low byte. 515
// is 0x0203, function 2 with setting 3, and adds Shutter AE Lock Button "AE+release/AE+AF".
std::string CanonCustomFunctions(const std::string& valueText)
{
    if (!gDecoding)
        return valueText;
    int fields = CountSeparators(valueText, ",") + 1;
    for (int i = 1; i <= fields; ++i) {
        std::string field = Trim(FieldOfList(valueText, ",", i));
        int32_t v;
        try {
            v = StrToInt(field);
        } catch (const EConvertError&) {
            // An element that is not a number is passed over; the rest of the list still counts.
            continue;
        }
        int function = v >> 8;
        // Keeps the function within 1 to 15, the usable rows of kCustomFunctions: 4095 >> 8 is 15,
        // and 4096 would index past the end. Values below 256 have function 0, the placeholder
        // without a label.
        if (v < 0 || v > 4095 || function == 0)
            continue;
        int setting = v & 0xFF;
        std::string text;
        // Function 7 has no table to look in, so its texts come from kAebSequence; a setting above
        // 3 gives no text and therefore no tag.
        if (function == 7)
            text = setting < 4 ? kAebSequence[setting] : "";
        else
            text = Trim(LookupCodeText(kCustomFunctions[function].table, std::to_string(setting)));
        if (!text.empty())
            gDecoding->AddMakerNoteTag(kCustomFunctions[function].label, text, 2);
    }
    return valueText;
}

// Copies the note's offset here, so the parent must have found its maker note before this object
// is made. Without a parent the offset is 0 and DecodeMakerNote returns false.
TmsInfo::TmsInfo(bool tiffFmt, TImageInfo* parent)
    : TiffFmt(tiffFmt), Parent(parent), MakerOffset(parent ? parent->MakerNoteOffset : 0)
{
}

namespace {
// Restores the parent's byte order and the decoding reference on every way out.
struct TDecodeScope {
    TImageInfo& info;
    bool order;
    TImageInfo* outer;
    // Saves the previous reference before replacing it, so a decode started inside another one
    // hands back the outer object when it ends.
    explicit TDecodeScope(TImageInfo& i) : info(i), order(i.MotorolaOrder), outer(gDecoding) { gDecoding = &i; }
    ~TDecodeScope()
    {
        info.MotorolaOrder = order;
        gDecoding = outer;
    }
};
}  // namespace

// False means no parent or a make without a table, and the parent is then left as it was. True
// means that a table was chosen and the note walked, not that any tag was found.
bool TmsInfo::DecodeMakerNote()
{
    if (!Parent)
        return false;
    TImageInfo& info = *Parent;
    // Five capital letters are enough to tell the makes apart: "NIKON CORPORATION" and "Nikon"
    // both become "NIKON".
    const std::string maker = UpperCase(info.CameraMake.substr(0, 5));
    const std::string& note = info.MakerNote;
    // Value offsets usually count from the TIFF header, while the walker needs positions within
    // the note. With the note at offset 900, a value at offset 950 lies at note byte 950 - 900 =
    // 50.
    const int64_t headerRelative = -MakerOffset;

    const std::vector<TTagEntry>* table = nullptr;
    // These defaults, a directory at the note's first byte and offsets from the TIFF header, apply
    // as they are to Casio, Canon and Minolta.
    int64_t start = 0, base = headerRelative;
    bool intel = false;
    if (maker == "NIKON") {
        const std::string& model = info.CameraModel;
        size_t blank = model.find(' ');
        // Takes the first character after the first blank, or the first of all when there is no
        // blank: "NIKON D70" and "D70" both give 'D'. An empty model, or one ending at its blank,
        // gives '\0'.
        char modelChar = blank == std::string::npos ? (model.empty() ? '\0' : model[0])
                                                   : (blank + 1 < model.size() ? model[blank + 1] : '\0');
        // The versions are compared as text, which orders four-digit strings correctly: "0220"
        // passes, "0210" does not. Without a version, only a TIFF file from a model with 'D' takes
        // this branch.
        if (info.ExifVersion > "0210" || (info.ExifVersion.empty() && modelChar == 'D' && TiffFmt)) {
            table = &NikonTableB();
            // The TIFF header inside the note begins at byte 10 and is 8 bytes long, so the
            // directory starts at 18. Offsets count from that header: a value at offset 100 lies
            // at note byte 110.
            start = 18;
            base = 10;  // the note's own TIFF header
        } else if (note.compare(0, 5, "Nikon") != 0) {
            // The note does not begin with "Nikon", so there is no lead to skip and the directory
            // starts at once. A note shorter than five bytes lands here too.
            table = &NikonTableB();
            start = 0;
        } else {
            // Here the "Nikon" lead takes up 8 bytes before the directory, and the tags have their
            // older meanings.
            table = &NikonTableA();
            start = 8;
        }
    } else if (maker == "OLYMP") {
        table = &OlympusTable();
        start = 8;
    } else if (maker == "CASIO") {
        table = &CasioTable();
    } else if (maker == "FUJIF") {
        table = &FujifilmTable();
        // These notes count offsets from their own first byte, hence base 0, and are little-endian
        // whatever order the rest of the file uses.
        start = 12;
        base = 0;
        intel = true;
    } else if (maker == "CANON") {
        table = &CanonTable();
    } else if (maker == "SEIKO") {
        // The make is given as Seiko, but the tags are those of the Epson table.
        table = &EpsonTable();
        start = 8;
    } else if (maker == "SANYO") {
        table = &SanyoTable();
        start = 8;
    } else if (maker == "MINOL") {
        table = &MinoltaTable();
    } else {
        return false;
    }
    MakerText = info.CameraMake;
    // Must come before the byte order is changed, because it saves the order to be restored. It
    // also sets gDecoding, without which the Canon formatters add nothing.
    TDecodeScope scope(info);
    if (intel)
        info.MotorolaOrder = false;
    info.ReadMakerNoteIFD(note, *table, start, base);
    return true;
}
