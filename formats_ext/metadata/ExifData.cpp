/*
 * Reads Exif, TIFF and maker-note tags from JPEG or TIFF input into a list of named, formatted
 * entries. TimgData splits the input into sections and hands the Exif bytes to a TImageInfo, which
 * walks the directories recursively, looks tags up in two constant tables and turns raw bytes into
 * text. Byte order must be set before a number is read, because the reads go through tEndInd,
 * whose positions count from 1. The derived 35 mm focal length comes last, as it needs the
 * finished list. Shared budgets for entries and copied bytes bound the work on damaged input.
 */
#include "formats_ext/metadata/ExifData.h"

#include "formats_ext/metadata/IptcData.h"
#include "formats_ext/metadata/msData.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>

namespace {

// A constant table row in plain pointers, so the tables need no construction at run time.
// buildTable turns the rows into TTagEntry objects with strings, which is what the lookups return.
struct TTagDef {
    uint16_t tag;
    const char* name;
    // An empty description makes buildTable derive one from the name.
    const char* desc;
    // Pairs of "number:text" separated by commas, read by LookupCodeText. A text must not hold a
    // comma, since the comma ends it.
    const char* code;
    // A format with "%s" receives the value as text, and another format receives the first value
    // as a number; see FormatValue.
    const char* format;
    // When set, it receives the text already made from code and format, and its result is shown in
    // place of that text.
    TTagFormatter callback;
};

// Rows must stay in ascending tag order, because findTag searches by halving and would miss a row
// out of place. Some names occur under two numbers, such as FlashEnergy at 0x920B and 0xA20B, so a
// search by name finds whichever was listed first.
const TTagDef kExifDefs[] = {
    {0x0001, "InteroperabilityIndex", "", "", "", nullptr},
    {0x0002, "InteroperabilityVersion", "", "", "", nullptr},
    {0x000B, "ACDComment", "", "", "", nullptr},
    {0x00FE, "NewSubfileType", "", "", "", nullptr},
    {0x00FF, "SubfileType", "", "", "", nullptr},
    {0x0100, "ImageWidth", "", "", "", nullptr},
    {0x0101, "ImageLength", "", "", "", nullptr},
    {0x0102, "BitsPerSample", "", "", "", nullptr},
    {0x0103, "Compression", "", "6:Jpeg,3:Uncompressed,1:TIFF", "", nullptr},
    {0x0106, "PhotometricInterpretation", "", "1:Monochrome,2:RGB,6:YCbCr", "", nullptr},
    {0x010A, "FillOrder", "", "", "", nullptr},
    {0x010D, "DocumentName", "", "", "", nullptr},
    {0x010E, "ImageDescription", "", "", "", nullptr},
    {0x010F, "Make", "", "", "", nullptr},
    {0x0110, "Model", "", "", "", nullptr},
    {0x0111, "StripOffsets", "", "", "", nullptr},
    {0x0112, "Orientation", "", "1:Normal,3:Rotated 180\u00B0,6:CounterClockwise 90\u00B0,8:Clockwise 90\u00B0", "", nullptr},
    {0x0115, "SamplesPerPixel", "", "", "", nullptr},
    {0x0116, "RowsPerStrip", "", "", "", nullptr},
    {0x0117, "StripByteCounts", "", "", "", nullptr},
    {0x0118, "MinSampleValue", "", "", "", nullptr},
    {0x0119, "MaxSampleValue", "", "", "", nullptr},
    {0x011A, "XResolution", "", "", "%5.2f", nullptr},
    {0x011B, "YResolution", "", "", "%5.2f", nullptr},
    {0x011C, "PlanarConfiguration", "", "", "", nullptr},
    {0x011D, "PageName", "", "", "", nullptr},
    {0x011E, "XPosition", "", "", "", nullptr},
    {0x011F, "YPosition", "", "", "", nullptr},
    {0x0120, "FreeOffsets", "", "", "", nullptr},
    {0x0121, "FreeByteCounts", "", "", "", nullptr},
    {0x0122, "GrayReponseUnit", "", "", "", nullptr},
    {0x0123, "GrayReponseCurve", "", "", "", nullptr},
    {0x0124, "T4Options", "", "", "", nullptr},
    {0x0125, "T6Options", "", "", "", nullptr},
    {0x0128, "ResolutionUnit", "", "1:None Specified,2:Inch,3:Centimeter", "", nullptr},
    {0x0129, "PageNumber", "", "", "", nullptr},
    {0x012D, "TransferFunction", "", "", "", nullptr},
    {0x0131, "Software", "", "", "", nullptr},
    {0x0132, "DateTime", "", "", "", nullptr},
    {0x013B, "Artist", "", "", "", nullptr},
    {0x013C, "HostComputer", "", "", "", nullptr},
    {0x013D, "Predictor", "", "", "", nullptr},
    {0x013E, "WhitePoint", "", "", "", nullptr},
    {0x013F, "PrimaryChromaticities", "", "", "", nullptr},
    {0x0140, "ColorMap", "", "", "", nullptr},
    {0x0141, "HalfToneHints", "", "", "", nullptr},
    {0x0142, "TileWidth", "", "", "", nullptr},
    {0x0143, "TileLength", "", "", "", nullptr},
    {0x0144, "TileOffsets", "", "", "", nullptr},
    {0x0145, "TileByteCounts", "", "", "", nullptr},
    {0x014A, "SubIFDs", "", "", "", nullptr},
    {0x014C, "InkSet", "", "", "", nullptr},
    {0x014D, "InkNames", "", "", "", nullptr},
    {0x014E, "NumberOfInks", "", "", "", nullptr},
    {0x0150, "DotRange", "", "", "", nullptr},
    {0x0151, "TargetPrinter", "", "", "", nullptr},
    {0x0152, "ExtraSample", "", "", "", nullptr},
    {0x0153, "SampleFormat", "", "", "", nullptr},
    {0x0154, "SMinSampleValue", "", "", "", nullptr},
    {0x0155, "SMaxSampleValue", "", "", "", nullptr},
    {0x0156, "TransferRange", "", "", "", nullptr},
    {0x0157, "ClipPath", "", "", "", nullptr},
    {0x0158, "XClipPathUnits", "", "", "", nullptr},
    {0x0159, "YClipPathUnits", "", "", "", nullptr},
    {0x015A, "Indexed", "", "", "", nullptr},
    {0x015B, "JPEGTables", "", "", "", nullptr},
    {0x015F, "OPIProxy", "", "", "", nullptr},
    {0x0200, "JPEGProc", "", "", "", nullptr},
    {0x0201, "JPEGInterchangeFormat", "", "", "", nullptr},
    {0x0202, "JPEGInterchangeFormatLength", "", "", "", nullptr},
    {0x0203, "JPEGRestartInterval", "", "", "", nullptr},
    {0x0205, "JPEGLosslessPredictors", "", "", "", nullptr},
    {0x0206, "JPEGPointTransforms", "", "", "", nullptr},
    {0x0207, "JPEGQTables", "", "", "", nullptr},
    {0x0208, "JPEGDCTables", "", "", "", nullptr},
    {0x0209, "JPEGACTables", "", "", "", nullptr},
    {0x0211, "YCbCrCoefficients", "", "", "", nullptr},
    {0x0212, "YCbCrSubSampling", "", "", "", nullptr},
    {0x0213, "YCbCrPositioning", "", "1:Centered,2:Co-sited", "", nullptr},
    {0x0214, "ReferenceBlackWhite", "", "", "", nullptr},
    {0x02BC, "ExtensibleMetadataPlatform", "", "", "", nullptr},
    {0x0301, "Gamma", "", "", "", nullptr},
    {0x0302, "ICCProfileDescriptor", "", "", "", nullptr},
    {0x0303, "SRGBRenderingIntent", "", "", "", nullptr},
    {0x0304, "ImageTitle", "", "", "", nullptr},
    {0x1000, "RelatedImageFileFormat", "", "", "", nullptr},
    {0x1001, "RelatedImageWidth", "", "", "", nullptr},
    {0x1002, "RelatedImageHeight", "", "", "", nullptr},
    {0x5001, "ResolutionXUnit", "", "", "", nullptr},
    {0x5002, "ResolutionYUnit", "", "", "", nullptr},
    {0x5003, "ResolutionXLengthUnit", "", "", "", nullptr},
    {0x5004, "ResolutionYLengthUnit", "", "", "", nullptr},
    {0x5005, "PrintFlags", "", "", "", nullptr},
    {0x5006, "PrintFlagsVersion", "", "", "", nullptr},
    {0x5007, "PrintFlagsCrop", "", "", "", nullptr},
    {0x5008, "PrintFlagsBleedWidth", "", "", "", nullptr},
    {0x5009, "PrintFlagsBleedWidthScale", "", "", "", nullptr},
    {0x500A, "HalftoneLPI", "", "", "", nullptr},
    {0x500B, "HalftoneLPIUnit", "", "", "", nullptr},
    {0x500C, "HalftoneDegree", "", "", "", nullptr},
    {0x500D, "HalftoneShape", "", "", "", nullptr},
    {0x500E, "HalftoneMisc", "", "", "", nullptr},
    {0x500F, "HalftoneScreen", "", "", "", nullptr},
    {0x5010, "JPEGQuality", "", "", "", nullptr},
    {0x5011, "GridSize", "", "", "", nullptr},
    {0x5012, "ThumbnailFormat", "", "", "", nullptr},
    {0x5013, "ThumbnailWidth", "", "", "", nullptr},
    {0x5014, "ThumbnailHeight", "", "", "", nullptr},
    {0x5015, "ThumbnailColorDepth", "", "", "", nullptr},
    {0x5016, "ThumbnailPlanes", "", "", "", nullptr},
    {0x5017, "ThumbnailRawBytes", "", "", "", nullptr},
    {0x5018, "ThumbnailSize", "", "", "", nullptr},
    {0x5019, "ThumbnailCompressedSize", "", "", "", nullptr},
    {0x501A, "ColorTransferFunction", "", "", "", nullptr},
    {0x501B, "ThumbnailData", "", "", "", nullptr},
    {0x5020, "ThumbnailImageWidth", "", "", "", nullptr},
    {0x5021, "ThumbnailImageHeight", "", "", "", nullptr},
    {0x5022, "ThumbnailBitsPerSample", "", "", "", nullptr},
    {0x5023, "ThumbnailCompression", "", "", "", nullptr},
    {0x5024, "ThumbnailPhotometricInterp", "", "", "", nullptr},
    {0x5025, "ThumbnailImageDescription", "", "", "", nullptr},
    {0x5026, "ThumbnailEquipMake", "", "", "", nullptr},
    {0x5027, "ThumbnailEquipModel", "", "", "", nullptr},
    {0x5028, "ThumbnailStripOffsets", "", "", "", nullptr},
    {0x5029, "ThumbnailOrientation", "", "", "", nullptr},
    {0x502A, "ThumbnailSamplesPerPixel", "", "", "", nullptr},
    {0x502B, "ThumbnailRowsPerStrip", "", "", "", nullptr},
    {0x502C, "ThumbnailStripBytesCount", "", "", "", nullptr},
    {0x502D, "ThumbnailResolutionX", "", "", "", nullptr},
    {0x502E, "ThumbnailResolutionY", "", "", "", nullptr},
    {0x502F, "ThumbnailPlanarConfig", "", "", "", nullptr},
    {0x5030, "ThumbnailResolutionUnit", "", "", "", nullptr},
    {0x5031, "ThumbnailTransferFunction", "", "", "", nullptr},
    {0x5032, "ThumbnailSoftwareUsed", "", "", "", nullptr},
    {0x5033, "ThumbnailDateTime", "", "", "", nullptr},
    {0x5034, "ThumbnailArtist", "", "", "", nullptr},
    {0x5035, "ThumbnailWhitePoint", "", "", "", nullptr},
    {0x5036, "ThumbnailPrimaryChromaticities", "", "", "", nullptr},
    {0x5037, "ThumbnailYCbCrCoefficients", "", "", "", nullptr},
    {0x5038, "ThumbnailYCbCrSubsampling", "", "", "", nullptr},
    {0x5039, "ThumbnailYCbCrPositioning", "", "", "", nullptr},
    {0x503A, "ThumbnailRefBlackWhite", "", "", "", nullptr},
    {0x503B, "ThumbnailCopyRight", "", "", "", nullptr},
    {0x5090, "LuminanceTable", "", "", "", nullptr},
    {0x5091, "ChrominanceTable", "", "", "", nullptr},
    {0x5100, "FrameDelay", "", "", "", nullptr},
    {0x5101, "LoopCount", "", "", "", nullptr},
    {0x5110, "PixelUnit", "", "", "", nullptr},
    {0x5111, "PixelPerUnitX", "", "", "", nullptr},
    {0x5112, "PixelPerUnitY", "", "", "", nullptr},
    {0x5113, "PaletteHistogram", "", "", "", nullptr},
    {0x800D, "ImageID", "", "", "", nullptr},
    {0x80E3, "Matteing", "", "", "", nullptr},
    {0x80E4, "DataType", "", "", "", nullptr},
    {0x80E5, "ImageDepth", "", "", "", nullptr},
    {0x80E6, "TileDepth", "", "", "", nullptr},
    {0x828D, "CFARepeatPatternDim", "", "", "", nullptr},
    {0x828E, "CFAPattern", "", "", "", nullptr},
    {0x828F, "BatteryLevel", "", "", "", nullptr},
    {0x8298, "Copyright", "", "", "", nullptr},
    {0x829A, "ExposureTime", "", "", "%s sec", nullptr},
    {0x829D, "FNumber", "", "", "F%0.1f", nullptr},
    {0x83BB, "IPTC/NAA", "IPTC/NAA", "", "", nullptr},
    {0x84E3, "IT8RasterPadding", "", "", "", nullptr},
    {0x84E5, "IT8ColorTable", "", "", "", nullptr},
    {0x8649, "ImageResourceInformation", "", "", "", nullptr},
    {0x8769, "ExifOffset", "", "", "", nullptr},
    {0x8773, "InterColorProfile", "", "", "", nullptr},
    {0x8822, "ExposureProgram", "", "0:Unidentified,1:Manual,2:Normal,3:Aperture priority,4:Shutter priority,5:Creative(slow),6:Action(high-speed),7:Portrait mode,8:Landscape mode", "", nullptr},
    {0x8824, "SpectralSensitivity", "", "", "", nullptr},
    {0x8825, "GPSInfo", "", "", "", nullptr},
    {0x8827, "ISOSpeedRatings", "", "", "", nullptr},
    {0x8828, "OECF", "", "", "", nullptr},
    {0x8829, "Interlace", "", "", "", nullptr},
    {0x882A, "TimeZoneOffset", "", "", "", nullptr},
    {0x882B, "SelfTimerMode", "", "", "", nullptr},
    {0x9000, "ExifVersion", "", "", "", nullptr},
    {0x9003, "DateTimeOriginal", "", "", "", nullptr},
    {0x9004, "DateTimeDigitized", "", "", "", nullptr},
    {0x9101, "ComponentsConfiguration", "", "", "", FormatComponents},
    {0x9102, "CompressedBitsPerPixel", "", "", "", nullptr},
    {0x9201, "ShutterSpeedValue", "", "", "", FormatShutterSpeed},
    {0x9202, "ApertureValue", "", "", "F%0.1f", nullptr},
    {0x9203, "BrightnessValue", "", "", "", nullptr},
    {0x9204, "ExposureBiasValue", "", "", "", nullptr},
    {0x9205, "MaxApertureValue", "", "", "F%0.1f", nullptr},
    {0x9206, "SubjectDistance", "", "", "", nullptr},
    {0x9207, "MeteringMode", "", "0:Unknown,1:Average,2:Center,3:Spot,4:MultiSpot,5:MultiSegment,6:Partial", "", nullptr},
    {0x9208, "LightSource", "", "0:Unidentified,1:Daylight,2:Fluorescent,3:Tungsten,10:Flash,17:Std A,18:Std B,19:Std C", "", nullptr},
    {0x9209, "Flash", "", "", "", FormatFlash},
    {0x920A, "FocalLength", "", "", "%5.2f mm", nullptr},
    {0x920B, "FlashEnergy", "", "", "", nullptr},
    {0x920C, "SpatialFrequencyResponse", "", "", "", nullptr},
    {0x920D, "Noise", "", "", "", nullptr},
    {0x920E, "FocalPlaneXResolution", "", "", "", nullptr},
    {0x920F, "FocalPlaneYResolution", "", "", "", nullptr},
    {0x9210, "FocalPlaneResolutionUnit", "", "1:None Specified,2:Inch,3:Centimeter", "", nullptr},
    {0x9211, "ImageNumber", "", "", "", nullptr},
    {0x9212, "SecurityClassification", "", "", "", nullptr},
    {0x9213, "ImageHistory", "", "", "", nullptr},
    {0x9214, "SubjectLocation", "", "", "", nullptr},
    {0x9215, "ExposureIndex", "", "", "", nullptr},
    {0x9216, "TIFF/EPStandardID", "", "", "", nullptr},
    {0x9217, "SensingMethod", "", "", "", nullptr},
    {0x923F, "StoNits", "", "", "", nullptr},
    {0x927C, "MakerNote", "", "", "", nullptr},
    {0x9286, "UserComment", "", "", "", nullptr},
    {0x9290, "SubSecTime", "", "", "", nullptr},
    {0x9291, "SubSecTimeOriginal", "", "", "", nullptr},
    {0x9292, "SubSecTimeDigitized", "", "", "", nullptr},
    {0x953C, "ImageSourceData", "", "", "", nullptr},
    {0x9C9B, "Title", "", "", "", FormatByteListText},
    {0x9C9C, "Comments", "", "", "", FormatByteListText},
    {0x9C9D, "Author", "", "", "", FormatByteListText},
    {0x9C9E, "Keywords", "", "", "", FormatByteListText},
    {0x9C9F, "Subject", "", "", "", FormatByteListText},
    {0xA000, "FlashPixVersion", "", "", "", nullptr},
    {0xA001, "ColorSpace", "", "0:sBW,1:sRGB", "", nullptr},
    {0xA002, "ExifImageWidth", "", "", "", nullptr},
    {0xA003, "ExifImageLength", "", "", "", nullptr},
    {0xA004, "RelatedSoundFile", "", "", "", nullptr},
    {0xA005, "InteroperabilityOffset", "", "", "", nullptr},
    {0xA20B, "FlashEnergy", "", "", "", nullptr},
    {0xA20C, "SpatialFrequencyResponse", "", "", "", nullptr},
    {0xA20E, "FocalPlaneXResolution", "", "", "", nullptr},
    {0xA20F, "FocalPlaneYResolution", "", "", "", nullptr},
    {0xA210, "FocalPlaneResolutionUnit", "", "1:None Specified,2:Inch,3:Centimeter", "", nullptr},
    {0xA211, "ImageNumber", "", "", "", nullptr},
    {0xA212, "SecurityClassification", "", "", "", nullptr},
    {0xA213, "ImageHistory", "", "", "", nullptr},
    {0xA214, "SubjectLocation", "", "", "", nullptr},
    {0xA215, "ExposureIndex", "", "", "", nullptr},
    {0xA216, "TIFF/EPStandardID", "TIFF/EPStandardID", "", "", nullptr},
    {0xA217, "SensingMethod", "", "0:Unknown,1:MonochromeArea,2:OneChipColorArea,3:TwoChipColorArea,4:ThreeChipColorArea,5:ColorSequentialArea,6:MonochromeLinear,7:TriLinear,8:ColorSequentialLinear", "", nullptr},
    {0xA300, "FileSource", "", "1:Unknown,3:Digital Still Camera", "", nullptr},
    {0xA301, "SceneType", "", "0:Unknown,1:Directly Photographed", "", nullptr},
    {0xA302, "CFAPattern", "", "", "", nullptr},
    {0xA401, "CustomRendered", "", "0:Normal process,1:Custom process", "", nullptr},
    {0xA402, "ExposureMode", "", "0:Auto,1:Manual,2:Auto bracket", "", nullptr},
    {0xA403, "WhiteBalance", "", "0:Auto,1:Manual", "", nullptr},
    {0xA404, "DigitalZoomRatio", "", "", "", nullptr},
    {0xA405, "FocalLengthin35mmFilm", "Focal Length in 35mm Film", "", "%5.2f mm", nullptr},
    {0xA406, "SceneCaptureType", "", "0:Standard,1:Landscape,2:Portrait,3:Night scene", "", nullptr},
    {0xA407, "GainControl", "", "0:None,1:Low gain up,2:High gain up,3:Low gain down,4:High gain down", "", nullptr},
    {0xA408, "Contrast", "", "0:Normal,1:Soft,2:Hard", "", nullptr},
    {0xA409, "Saturation", "", "0:Normal,1:Low,2:High", "", nullptr},
    {0xA40A, "Sharpness", "", "0:Normal,1:Soft,2:Hard", "", nullptr},
    {0xA40B, "DeviceSettingDescription", "", "", "", nullptr},
    {0xA40C, "SubjectDistanceRange", "", "0:Unknown,1:Macro,2:Close view,3:Distant view", "", nullptr},
    {0xA420, "ImageUniqueID", "", "", "", nullptr},
};

// GPS directories need their own table because their numbers overlap the main one: 0x0001 is
// GPSLatitudeRef here but InteroperabilityIndex there. The ascending order matters here too.
const TTagDef kGpsDefs[] = {
    {0x0000, "GPSVersionID", "", "", "", nullptr},
    {0x0001, "GPSLatitudeRef", "", "", "", nullptr},
    {0x0002, "GPSLatitude", "", "", "", FormatGpsPosition},
    {0x0003, "GPSLongitudeRef", "", "", "", nullptr},
    {0x0004, "GPSLongitude", "", "", "", FormatGpsPosition},
    {0x0005, "GPSAltitudeRef", "", "0:Sealevel", "", nullptr},
    {0x0006, "GPSAltitude", "", "", "", nullptr},
    {0x0007, "GPSTimeStamp", "", "", "", FormatGpsTime},
    {0x0008, "GPSSatellites", "", "", "", nullptr},
    {0x0009, "GPSStatus", "", "", "", nullptr},
    {0x000A, "GPSMeasureMode", "", "", "", nullptr},
    {0x000B, "GPSDOP", "", "", "", nullptr},
    {0x000C, "GPSSpeedRef", "", "", "", nullptr},
    {0x000D, "GPSSpeed", "", "", "", nullptr},
    {0x000E, "GPSTrackRef", "", "", "", nullptr},
    {0x000F, "GPSTrack", "", "", "", nullptr},
    {0x0010, "GPSImageDirectionRef", "", "", "", nullptr},
    {0x0011, "GPSImageDirection", "", "", "", nullptr},
    {0x0012, "GPSMapDatum", "", "", "", nullptr},
    {0x0013, "GPSDestLatitudeRef", "", "", "", nullptr},
    {0x0014, "GPSDestLatitude", "", "", "", FormatGpsPosition},
    {0x0015, "GPSDestLongitudeRef", "", "", "", nullptr},
    {0x0016, "GPSDestLongitude", "", "", "", FormatGpsPosition},
    {0x0017, "GPSDestBearingkRef", "", "", "", nullptr},
    {0x0018, "GPSDestBearing", "", "", "", nullptr},
    {0x0019, "GPSDestDistanceRef", "", "", "", nullptr},
    {0x001A, "GPSDestDistance", "", "", "", nullptr},
    {0x001B, "GPSProcessingMode", "", "", "", nullptr},
    {0x001C, "GPSAreaInformation", "", "", "", nullptr},
    {0x001D, "GPSDateStamp", "", "", "", nullptr},
};

// Expands constant rows in their given order, so the result is sorted exactly when the input is.
std::vector<TTagEntry> buildTable(std::span<const TTagDef> defs)
{
    std::vector<TTagEntry> table;
    table.reserve(defs.size());
    for (const TTagDef& d : defs) {
        TTagEntry e;
        e.Tag = d.tag;
        e.Name = d.name;
        // A given description wins over the derived one. "IPTC/NAA" needs that, as SpacedName
        // would put a blank after the slash.
        e.Desc = *d.desc ? std::string(d.desc) : SpacedName(d.name);
        e.Code = d.code;
        e.FormatS = d.format;
        e.Callback = d.callback;
        table.push_back(std::move(e));
    }
    return table;
}

// The first n characters of UTF-8 text.
std::string utf8Prefix(std::string_view s, size_t n)
{
    // Steps over one lead byte and its continuation bytes (binary 10xxxxxx) per character, so a
    // cut never splits a character. A stray continuation byte at the start counts as a character
    // of its own. Text shorter than n comes back whole.
    size_t i = 0, chars = 0;
    while (i < s.size() && chars < n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        ++chars;
    }
    return std::string(s.substr(0, i));
}

// Appends one code point in one to four bytes. For example 0xB0 gives 0xC0 | 2 and 0x80 | 0x30,
// that is C2 B0. There is no range check, so the caller must pass a value up to 0x10FFFF and deal
// with surrogates beforehand.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Strict check that FileTextToUtf8 uses to choose between keeping bytes and converting them. Empty
// text is valid.
bool validUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence would run past the end of the text. This test must come before the loop
        // below, which indexes the continuation bytes unchecked.
        if (i + size_t(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point that needs 1, 2 or 3 extra bytes. A smaller one is an overlong
        // form: C0 80 decodes to 0, which is below 0x80, and is refused. Surrogates and values
        // above 0x10FFFF are refused as well.
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Fixed-point text that does not depend on the locale, so the decimal sign is a point everywhere.
// Not-a-number and infinity are answered first, as words that pad recognises by their letters.
std::string fixedText(double v, int precision)
{
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    // The limit keeps the text inside the buffer: the largest double has 309 digits before the
    // point, so sign, point and 40 decimals make 351 characters at most, below 400.
    precision = std::clamp(precision, 0, 40);
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    if (r.ec != std::errc())
        return "0";
    return std::string(buf, r.ptr);
}

// One printf conversion "%[flags][width][.precision]<conv>" found in a constant format.
struct TConversion {
    // begin stays npos when no complete conversion is found. Otherwise begin is the index of the
    // percent sign and end is one past the conversion letter, so the text around it is cut at
    // these two.
    size_t begin = std::string_view::npos, end = 0;
    bool left = false, zero = false, plus = false, space = false;
    int width = 0;
    // -1 means that no precision was given, which differs from the explicit 0 of "%.0f" or "%.f".
    int precision = -1;
    char conv = 0;
};

// Finds the first conversion and ignores later ones. "%%" is skipped as a literal percent sign.
// Length modifiers are not known: the character behind width and precision is taken as the
// conversion letter.
TConversion findConversion(std::string_view f)
{
    TConversion c;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%')
            continue;
        if (i + 1 < f.size() && f[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        for (; j < f.size(); ++j) {
            if (f[j] == '-') c.left = true;
            else if (f[j] == '0') c.zero = true;
            else if (f[j] == '+') c.plus = true;
            else if (f[j] == ' ') c.space = true;
            else if (f[j] == '#') {}
            else break;
        }
        // Digits are taken while the number is below 1000, so the width can reach 9999 at most and
        // cannot overflow. The precision below follows the same rule.
        while (j < f.size() && f[j] >= '0' && f[j] <= '9' && c.width < 1000)
            c.width = c.width * 10 + (f[j++] - '0');
        if (j < f.size() && f[j] == '.') {
            c.precision = 0;
            ++j;
            while (j < f.size() && f[j] >= '0' && f[j] <= '9' && c.precision < 1000)
                c.precision = c.precision * 10 + (f[j++] - '0');
        }
        // A format that ends inside the conversion, such as "5%", leaves begin at npos and is then
        // treated as plain text.
        if (j < f.size()) {
            c.begin = i;
            c.conv = f[j];
            c.end = j + 1;
        }
        return c;
    }
    return c;
}

// Copies text outside the conversion and folds "%%" into one percent sign, as printf does. A
// single "%" is kept.
std::string literal(std::string_view f)
{
    std::string r;
    for (size_t i = 0; i < f.size(); ++i) {
        r += f[i];
        if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == '%')
            ++i;
    }
    return r;
}

// Applies sign flags and width to a converted value. The width counts bytes and never shortens the
// body. With "%06.1f" the body "-2.5" lacks two characters and becomes "-002.5".
std::string pad(std::string body, const TConversion& c, bool numeric)
{
    if (numeric) {
        if (c.plus && !body.empty() && body[0] != '-')
            body.insert(body.begin(), '+');
        else if (c.space && !body.empty() && body[0] != '-')
            body.insert(body.begin(), ' ');
    }
    if (int(body.size()) >= c.width)
        return body;
    size_t fill = size_t(c.width) - body.size();
    if (c.left)
        return body + std::string(fill, ' ');
    // Zeros go between sign and digits. The letters n and i occur in "nan" and "inf", which are
    // filled with blanks instead.
    if (numeric && c.zero && body.find_first_of("ni") == std::string::npos) {
        size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
        return body.substr(0, signLen) + std::string(fill, '0') + body.substr(signLen);
    }
    return std::string(fill, ' ') + body;
}

// The components of ComponentsConfiguration.
const char* const kComponents[] = {"", "Y", "Cb", "Cr", "R", "G", "B"};

// Splits at every separator and keeps empty fields, so the result has at least one element: empty
// text gives one empty field, and a trailing separator gives an empty last field. Blanks around a
// field stay.
std::vector<std::string> splitFields(std::string_view text, char sep)
{
    std::vector<std::string> r;
    size_t start = 0;
    while (true) {
        size_t p = text.find(sep, start);
        if (p == std::string_view::npos) {
            r.emplace_back(text.substr(start));
            return r;
        }
        r.emplace_back(text.substr(start, p - start));
        start = p + 1;
    }
}

// The top directory has depth 0, so up to nine levels are walked.
constexpr int kMaxDirectoryDepth = 8;
// Counts the directories entered by one TImageInfo over its whole life, not per level.
constexpr size_t kMaxDirectories = 64;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Unit routines

const std::vector<TTagEntry>& ExifTagTable()
{
    // Built on the first call and kept until the program ends, so references and row pointers into
    // it stay valid.
    static const std::vector<TTagEntry> table = buildTable(kExifDefs);
    return table;
}

const std::vector<TTagEntry>& GpsTagTable()
{
    static const std::vector<TTagEntry> table = buildTable(kGpsDefs);
    return table;
}

// The tables are ascending by tag, so the first row of a tag is its lower bound.
static const TTagEntry* findTag(const std::vector<TTagEntry>& table, uint16_t tag)
{
    auto it = std::lower_bound(table.begin(), table.end(), tag,
                               [](const TTagEntry& e, uint16_t t) { return e.Tag < t; });
    return it != table.end() && it->Tag == tag ? &*it : nullptr;
}

// Returns a copy, so a caller may change it freely, as Add35mmFocalLength does. An unknown tag
// gives a default entry.
TTagEntry LookupTag(const std::vector<TTagEntry>& table, uint16_t tag)
{
    const TTagEntry* e = findTag(table, tag);
    return e ? *e : TTagEntry{};
}

// Bytes per element of the TIFF types 1 to 12, with type 5, for instance, being a fraction of two
// 32-bit numbers. The result 0 for an unknown type makes processDirectory skip the entry, and
// makes FormatValue answer "0".
int TypeSize(uint16_t type)
{
    static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type <= 12 ? sizes[type] : 0;
}

// Puts a blank before a capital that does not follow another capital, which keeps abbreviations
// together: "FocalPlaneXResolution" becomes "Focal Plane XResolution" and "GPSInfo" stays as it
// is. Only the letters A to Z count as capitals.
std::string SpacedName(std::string_view name)
{
    std::string r;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (i > 0 && c >= 'A' && c <= 'Z' && !(name[i - 1] >= 'A' && name[i - 1] <= 'Z'))
            r += ' ';
        r += c;
    }
    return r;
}

// Succeeds when the whole trimmed text is one number; leftover characters make it fail. The
// leading plus is stepped over by hand because from_chars does not accept one.
static bool toDouble(std::string_view s, double& v)
{
    std::string t = Trim(s);
    if (t.empty())
        return false;
    const char* b = t.data();
    if (*b == '+')
        ++b;
    auto r = std::from_chars(b, t.data() + t.size(), v);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Reads "num/den" or "whole num/den": "1 1/2" gives (1 * 2 + 1) / 2 = 1.5. Text without a slash,
// unreadable parts, a zero denominator and a result that is not finite give 0, so a caller cannot
// tell these from a true zero.
double ParseFraction(std::string_view text)
{
    // Must come before the search for a blank: list fields arrive as " 26/1" behind a comma, and
    // the leading blank would otherwise be taken for the end of a whole part.
    std::string t = Trim(text);
    double whole = 0;
    std::string_view rest(t);
    size_t blank = t.find(' ');
    if (blank != std::string::npos) {
        if (!toDouble(std::string_view(t).substr(0, blank), whole))
            return 0;
        rest = std::string_view(t).substr(blank + 1);
    }
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return 0;
    double num, den;
    if (!toDouble(rest.substr(0, slash), num) || !toDouble(rest.substr(slash + 1), den) || den == 0)
        return 0;
    double r = (whole * den + num) / den;
    return std::isfinite(r) ? r : 0;
}

// Wrapping code and table in separators makes the match exact: code 1 is searched as ",1:", which
// does not hit "11:". The comma added at the end also closes the last entry, so the search for the
// end of the text always succeeds. An unlisted code gives empty text.
std::string LookupCodeText(std::string_view table, std::string_view code)
{
    std::string key = "," + Trim(code) + ":";
    std::string hay = "," + std::string(table) + ",";
    size_t p = hay.find(key);
    if (p == std::string::npos)
        return {};
    p += key.size();
    size_t e = hay.find(',', p);
    return hay.substr(p, e - p);
}

// Keeps the first 50 characters and turns control bytes into dots. Bytes of longer UTF-8
// characters are 128 or more, so the replacement cannot damage them.
std::string PrintableText(std::string_view text)
{
    std::string r = utf8Prefix(text, 50);
    for (char& c : r)
        if (static_cast<unsigned char>(c) < 32)
            c = '.';
    return r;
}

// Valid UTF-8 passes unchanged. Otherwise each byte is taken as a Latin-1 character, so a lone E9
// becomes C3 A9. The choice covers the whole text: one invalid byte converts the rest with it.
std::string FileTextToUtf8(std::string_view bytes)
{
    if (validUtf8(bytes))
        return std::string(bytes);
    std::string r;
    r.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes)
        appendUtf8(r, c);
    return r;
}

// Formats a number with the first conversion in the format and copies the text around it. "%5.2f"
// with 3.14159 gives "3.14", padded to " 3.14". A format without a conversion comes back as plain
// text, and the value is dropped.
std::string FormatNumber(std::string_view format, double value)
{
    TConversion c = findConversion(format);
    if (c.begin == std::string_view::npos)
        return literal(format);
    std::string body;
    switch (c.conv) {
    case 'f':
    case 'F':
        body = fixedText(value, c.precision < 0 ? 6 : c.precision);
        break;
    case 'd':
    case 'i':
    case 'u': {
        // Integer conversions cut off the fraction and ignore a precision. The clamp keeps the
        // value inside the 64-bit range, where the cast is defined; values that are not finite
        // become 0.
        double t = std::trunc(value);
        int64_t v = std::isfinite(t) ? int64_t(std::clamp(t, -9.2e18, 9.2e18)) : 0;
        body = std::to_string(v);
        break;
    }
    // "%s" shows the number rounded to a whole one and counts as text in pad, so the sign and zero
    // flags have no effect.
    case 's':
        body = fixedText(value, 0);
        break;
    default:
        body.clear();
    }
    return literal(format.substr(0, c.begin)) + pad(body, c, c.conv != 's') + literal(format.substr(c.end));
}

// Counterpart of FormatNumber for text; the value goes in whatever the conversion letter is. "%s
// sec" with "1/60" gives "1/60 sec".
std::string FormatText(std::string_view format, std::string_view text)
{
    TConversion c = findConversion(format);
    if (c.begin == std::string_view::npos)
        return literal(format);
    std::string body(text);
    // A precision limits characters, not bytes. The byte comparison merely skips the cut when it
    // cannot be needed.
    if (c.conv == 's' && c.precision >= 0 && size_t(c.precision) < body.size())
        body = utf8Prefix(body, size_t(c.precision));
    return literal(format.substr(0, c.begin)) + pad(body, c, false) + literal(format.substr(c.end));
}

// ---------------------------------------------------------------------------------------------
// Formatters

std::string FormatComponents(const std::string& valueText)
{
    std::string r;
    // The value arrives in quotes from processDirectory, so reading starts behind the opening one.
    // Component codes 1, 2, 3 give "YCbCr". A missing code 0 cuts the text short, and the closing
    // quote is outside 1 to 6 and drops out.
    size_t q = valueText.find('"');
    size_t from = q == std::string::npos ? 0 : q + 1;
    for (size_t i = from; i < from + 4 && i < valueText.size(); ++i) {
        unsigned char code = valueText[i];
        if (code >= 1 && code <= 6)
            r += kComponents[code];
    }
    return r;
}

std::string FormatShutterSpeed(const std::string& valueText)
{
    double x = ParseFraction(valueText);
    // The tag holds a base-2 logarithm: "6/1" gives 2^-6 = 0.015625, shown as "0.0156 sec (1/64)".
    // Text that cannot be read counts as 0 and so shows one second.
    double t = std::pow(2.0, -x);
    std::string r = FormatNumber("%4.4f sec", t);
    // From half a second down the time is also shown as a fraction. A time that underflowed to 0
    // takes the largest 32-bit integer instead of a division by zero.
    if (t <= 0.5) {
        // Very fast speeds would overflow the reciprocal; keep it in the integer range.
        double inv = t > 0 ? std::nearbyint(1.0 / t) : 2147483647.0;
        inv = std::min(inv, 2147483647.0);
        r += " (1/" + std::to_string(int64_t(inv)) + ")";
    }
    return r;
}

// Takes the value apart as bit fields: bit 0 fired, bits 1 and 2 strobe return, bits 3 and 4 mode,
// bit 5 no flash, bit 6 red-eye. 25 is binary 11001: bit 0 is set, the return field is 0 and the
// mode is 3, which gives "On, auto mode".
std::string FormatFlash(const std::string& valueText)
{
    int32_t v = StrToInt(valueText);
    std::string r = (v & 1) ? "On" : "Off";
    switch ((v >> 1) & 3) {
    case 1: r += ", UNKNOWN"; break;
    case 2: r += ", no strobe return"; break;
    case 3: r += ", strobe return"; break;
    }
    switch ((v >> 3) & 3) {
    case 1: r += ", forced"; break;
    case 2: r += ", surpressed"; break;
    case 3: r += ", auto mode"; break;
    }
    if (v & 0x20)
        r += ", no flash function";
    if (v & 0x40)
        r += ", red-eye reduction";
    return r;
}

// Takes the first of each pair of list fields as a character code, so "72,0,105,0" gives "Hi". The
// second field is ignored, and zeros and numbers outside one byte are dropped. Codes from 128 up
// become two UTF-8 bytes.
std::string FormatByteListText(const std::string& valueText)
{
    std::string r;
    std::vector<std::string> fields = splitFields(valueText, ',');
    for (size_t i = 0; i < fields.size(); i += 2) {
        int32_t v = StrToIntDef(fields[i], 0);
        if (v > 0 && v < 256)
            appendUtf8(r, uint32_t(v));
    }
    return r;
}

// Missing or unreadable fields become 0, so the three results are set even for empty text.
static void threeFractions(const std::string& valueText, double& a, double& b, double& c)
{
    std::vector<std::string> f = splitFields(valueText, ',');
    a = f.size() > 0 ? ParseFraction(f[0]) : 0;
    b = f.size() > 1 ? ParseFraction(f[1]) : 0;
    c = f.size() > 2 ? ParseFraction(f[2]) : 0;
}

std::string FormatGpsPosition(const std::string& valueText)
{
    double d, m, s;
    threeFractions(valueText, d, m, s);
    // Some positions carry the seconds as a fraction of the minutes. "40/1, 2646/100, 0/1" has
    // 26.46 minutes, so 0.46 * 60 = 27.6 seconds and the text ends in "26 Minutes 28 Seconds". The
    // minutes must be truncated here, or a value such as 26.7 would also be rounded up to 27 when
    // shown.
    if (s == 0) {
        s = (m - std::trunc(m)) * 60;
        m = std::trunc(m);
    }
    return FormatNumber("%0.0f", d) + " Degrees " + FormatNumber("%0.0f", m) + " Minutes " +
           FormatNumber("%0.0f", s) + " Seconds";
}

// The parts are rounded to whole numbers and not padded, so a time can read "9:5:3".
std::string FormatGpsTime(const std::string& valueText)
{
    double h, m, s;
    threeFractions(valueText, h, m, s);
    return FormatNumber("%0.0f", h) + ":" + FormatNumber("%0.0f", m) + ":" + FormatNumber("%0.0f", s);
}

// ---------------------------------------------------------------------------------------------
// tEndInd

uint32_t tEndInd::BytesValue(std::string_view bytes, size_t offset, size_t count) const
{
    uint32_t v = 0;
    if (offset > bytes.size())
        return 0;
    count = std::min(count, bytes.size() - offset);
    for (size_t i = 0; i < count; ++i) {
        uint32_t b = static_cast<unsigned char>(bytes[offset + i]);
        if (MotorolaOrder)
            v = (v << 8) | b;
        else if (i < 4)
            v |= b << (8 * i);
    }
    return v;
}

// Positions count from 1, so the byte at pos is index pos - 1 and the last valid position is the
// size minus 1. A read outside the data throws, which is how a directory walk over damaged offsets
// ends.
uint16_t tEndInd::Get16u(int64_t pos) const
{
    if (pos < 1 || pos + 1 > int64_t(llData.size()))
        throw EExifError("EXIF: 16-bit read outside the data at " + std::to_string(pos));
    return uint16_t(BytesValue(llData, size_t(pos - 1), 2));
}

uint32_t tEndInd::Get32u(int64_t pos) const
{
    if (pos < 1 || pos + 3 > int64_t(llData.size()))
        throw EExifError("EXIF: 32-bit read outside the data at " + std::to_string(pos));
    return BytesValue(llData, size_t(pos - 1), 4);
}

// ---------------------------------------------------------------------------------------------
// TImageInfo

TImageInfo::TImageInfo(TimgData* parent, int32_t listMode) : ListMode(listMode), parent_(parent)
{
    ExifTagTable();
    GpsTagTable();
}

// Linear search without regard to case; the first match wins, in the order in which the tags were
// added. Maker-note tags are in the same list and can match too.
int TImageInfo::IndexOfTagName(std::string_view name) const
{
    for (size_t i = 0; i < tags_.size(); ++i)
        if (SameText(tags_[i].Name, name))
            return int(i);
    return -1;
}

// An absent tag and a tag with empty text give the same result; use IndexOfTagName to tell them
// apart.
std::string TImageInfo::TagTextByName(std::string_view name) const
{
    int i = IndexOfTagName(name);
    return i < 0 ? std::string() : tags_[size_t(i)].Data;
}

// Steps through the list with cursor_, which is left behind the match for the next call. Entries
// of other groups are passed over and not revisited, so changing the group in mid-run continues
// from the same place. At the end the entry is blanked and the result is false.
bool TImageInfo::NextTagOfGroup(int32_t group, TTagEntry& entry)
{
    while (cursor_ < int(tags_.size())) {
        const TTagEntry& t = tags_[size_t(cursor_++)];
        if (t.Group == group) {
            entry = t;
            return true;
        }
    }
    entry = TTagEntry{};
    return false;
}

int TImageInfo::AddTag(const TTagEntry& entry)
{
    // The explicit temporary selects the overload that moves; passing entry itself would call this
    // function again without end.
    return AddTag(TTagEntry(entry));
}

int TImageInfo::AddTag(TTagEntry&& entry)
{
    // Tag number 0 marks an unknown tag and is not stored. The result is then the index of the
    // last entry, or -1 for an empty list, so it does not prove that something was added.
    if (entry.Tag == 0)
        return int(tags_.size()) - 1;
    tags_.push_back(std::move(entry));
    return int(tags_.size()) - 1;
}

double TImageInfo::TagValueByName(std::string_view name) const
{
    int i = IndexOfTagName(name);
    if (i < 0)
        return 0;
    // The value is computed from the raw bytes, not from the display text, so units and formatting
    // do not disturb it.
    return NumericValue(tags_[size_t(i)].Raw, tags_[size_t(i)].ValueType);
}

// Rounds to the nearest integer and limits the result to 32 bits, since casting a larger double is
// undefined. Absent tags and values that are not finite give 0.
int32_t TImageInfo::TagIntValueByName(std::string_view name) const
{
    double v = std::nearbyint(TagValueByName(name));
    if (!std::isfinite(v))
        return 0;
    return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

// Turns raw bytes into one number by TIFF type. Fractions and floating-point values use the first
// element, and data too short for one gives 0, as do a zero denominator and the text types 2 and
// 7.
double TImageInfo::NumericValue(std::string_view raw, uint16_t type) const
{
    switch (type) {
    case 1: case 3: case 4: case 6: case 8: case 9:
        return BytesValue(raw, 0, raw.size());
    case 5: case 10: {
        if (raw.size() < 8)
            return 0;
        uint32_t n = BytesValue(raw, 0, 4), d = BytesValue(raw, 4, 4);
        // Type 10 is the signed fraction, so the same 32 bits are read again as signed.
        double num = type == 10 ? double(int32_t(n)) : double(n);
        double den = type == 10 ? double(int32_t(d)) : double(d);
        return den == 0 ? 0 : num / den;
    }
    case 11: {
        if (raw.size() < 4)
            return 0;
        // The bytes are first put into an integer in file order and then copied as bits, which
        // makes the result independent of the machine's byte order.
        uint32_t bits = BytesValue(raw, 0, 4);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case 12: {
        if (raw.size() < 8)
            return 0;
        // The high half comes first in big-endian data and second in little-endian data.
        uint64_t hi = BytesValue(raw, MotorolaOrder ? 0 : 4, 4), lo = BytesValue(raw, MotorolaOrder ? 4 : 0, 4);
        uint64_t bits = (hi << 32) | lo;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    default:
        return 0;
    }
}

// Lists the elements separated by ", ", which is the form the formatters split again. With a code
// table each number is replaced by its text, and a number not in the table gives an empty element.
std::string TImageInfo::FormatValue(std::string_view raw, uint16_t type, std::string_view valueTable,
                                    std::string_view format) const
{
    int size = TypeSize(type);
    if (size == 0)
        return "0";
    // Shows at most eight elements. A remainder smaller than one element is ignored.
    size_t n = std::min<size_t>(raw.size() / size_t(size), 8);
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        std::string el;
        // Text and undefined bytes are converted by the callers before they get here; this is only
        // a placeholder for each byte.
        if (type == 2 || type == 7) {
            el = "?";
        } else if (type == 5 || type == 10) {
            el = std::to_string(int32_t(BytesValue(raw, i * 8, 4))) + "/" +
                 std::to_string(int32_t(BytesValue(raw, i * 8 + 4, 4)));
        } else if (type == 11 || type == 12) {
            el = "-9999.99";
        } else {
            uint32_t v = BytesValue(raw, i * size_t(size), size_t(size));
            if (!valueTable.empty())
                el = LookupCodeText(valueTable, std::to_string(v));
            else
                el = std::to_string(int32_t(v));
        }
        if (i > 0)
            text += ", ";
        text += el;
    }
    // With "%s" the joined text is inserted, so 1/60 becomes "1/60 sec". Another format drops that
    // text and formats the numeric value, so 28/10 with "F%0.1f" gives "F2.8".
    if (!format.empty()) {
        if (format.find("%s") != std::string_view::npos)
            text = FormatText(format, text);
        else
            text = FormatNumber(format, NumericValue(raw, type));
    }
    return text;
}

// Charges one directory entry. Main directories and maker notes draw on the same count, so nesting
// does not win extra work.
bool TImageInfo::takeBudget()
{
    return --budget_ >= 0;
}

// Charges bytes before they are copied. Once the total passes the limit, budget_ is set to 0, so
// the next takeBudget fails and the enclosing walks end as well.
bool TImageInfo::takeRawBytes(uint64_t size)
{
    rawBytes_ += size;
    if (rawBytes_ <= kMaxRawBytes)
        return true;
    budget_ = 0;
    return false;
}

void TImageInfo::ProcessDirectory(int64_t start, int64_t base, int kind, int64_t dataLength)
{
    processDirectory(start, base, kind, dataLength, 0);
}

// UserComment: an 8-byte character code, then the text.
static std::string userCommentText(const std::string& raw, bool motorola)
{
    std::string body = raw.size() > 8 ? raw.substr(8) : std::string();
    // The length is given because the code contains a NUL that would otherwise end the string
    // early. A value shorter than eight bytes simply does not match.
    if (raw.compare(0, 8, std::string("UNICODE\0", 8)) == 0) {
        std::string r;
        // Reads 16-bit units in the byte order of the Exif data; an odd last byte is dropped.
        // Surrogate halves are not joined: each becomes U+FFFD, as appendUtf8 would write invalid
        // UTF-8 for them.
        for (size_t i = 0; i + 1 < body.size(); i += 2) {
            uint32_t u = motorola ? (uint8_t(body[i]) << 8 | uint8_t(body[i + 1]))
                                  : (uint8_t(body[i + 1]) << 8 | uint8_t(body[i]));
            if (u >= 0xD800 && u <= 0xDFFF)
                u = 0xFFFD;
            appendUtf8(r, u);
        }
        return Trim(r);
    }
    return Trim(FileTextToUtf8(body));
}

// Walks one directory: a 16-bit entry count, then 12 bytes per entry with tag, type, count and a
// value or offset. start is a position from 1, and base turns a stored offset into such a
// position. kind 2 selects the GPS table. Exceptions from reads outside the data go to the caller,
// which at deeper levels is the guarded recursive call below.
void TImageInfo::processDirectory(int64_t start, int64_t base, int kind, int64_t dataLength, int depth)
{
    // A sub-directory offset may lead back into a directory being walked, or fan out without end.
    if (depth > kMaxDirectoryDepth || walked_.size() >= kMaxDirectories ||
        std::find(walked_.begin(), walked_.end(), start) != walked_.end())
        return;
    // Recorded before the first read, so a directory that points to itself is already known when
    // the walk meets that pointer.
    walked_.push_back(start);

    const std::vector<TTagEntry>& table = kind == 2 ? GpsTagTable() : ExifTagTable();
    const int64_t n = Get16u(start);
    if (start + 2 + 12 * n > start + base + dataLength) {
        if (parent_)
            parent_->ErrorText = "Illegally sized directory";
        return;
    }
    const int64_t dataSize = int64_t(llData.size());
    for (int64_t i = 0; i < n; ++i) {
        if (!takeBudget())
            return;
        const int64_t e = start + 2 + 12 * i;
        const uint16_t tag = Get16u(e);
        const uint16_t type = Get16u(e + 2);
        const uint32_t count = Get32u(e + 4);
        // Computed in 64 bits, because a 32-bit count times 8 can overflow 32 bits.
        const uint64_t size = uint64_t(count) * uint64_t(TypeSize(type));
        // Zero means an empty value or an unknown type, and neither has bytes to read.
        if (size == 0)
            continue;
        // Values of up to four bytes sit in the entry itself at e + 8. For larger ones that field
        // holds an offset: in a JPEG, where base is 9, offset 100 means position 109.
        const int64_t pos = size <= 4 ? e + 8 : int64_t(Get32u(e + 8)) + base;
        // Offsets that point before the data or past it are refused.
        if (pos < 1 || pos > dataSize)
            continue;
        // A value that starts inside the data but runs past its end is shortened to the part that
        // is there. The + 1 comes from positions starting at 1.
        const uint64_t rawSize = std::min<uint64_t>(size, uint64_t(dataSize - pos + 1));
        if (!takeRawBytes(rawSize))
            return;
        const std::string raw = llData.substr(size_t(pos - 1), size_t(rawSize));

        static const TTagEntry kBlank{};
        // An unknown tag is still decoded with an empty row, since the switch below works on the
        // number and not on the table.
        const TTagEntry* row = findTag(table, tag);
        const TTagEntry& entry = row ? *row : kBlank;
        std::string valueText;
        // Text values drop their last byte, the closing NUL. Type 7 ends at its first NUL and gets
        // quotes, which FormatComponents relies on. The f-number case: 5/1 gives 2^2.5 = 5.66,
        // shown as "F5.7".
        if (type == 2)
            valueText = FileTextToUtf8(std::string_view(raw).substr(0, raw.empty() ? 0 : raw.size() - 1));
        else if (type == 7)
            valueText = "\"" + FileTextToUtf8(std::string_view(raw).substr(0, raw.find('\0'))) + "\"";
        else if ((tag == 0x9202 || tag == 0x9205) && (type == 5 || type == 10))
            // APEX values: the f-number is 2^(value / 2).
            valueText = FormatNumber(entry.FormatS, std::pow(2.0, NumericValue(raw, type) / 2));
        else
            valueText = FormatValue(raw, type, entry.Code, entry.FormatS);
        std::string display = entry.Callback ? entry.Callback(valueText) : PrintableText(valueText);
        // Replaces the text made above, which was cut at the first NUL; the "UNICODE" code
        // contains one before the comment even begins.
        if (tag == 0x9286)
            display = userCommentText(raw, MotorolaOrder);

        switch (tag) {
        case 0x0100:
        case 0xA002:
            // Two tags set the same field, so the one read last wins. The clamp keeps negative and
            // very large values inside the 32-bit range.
            Width = int32_t(std::clamp(std::nearbyint(NumericValue(raw, type)), 0.0, double(INT32_MAX)));
            break;
        case 0x0101:
        case 0xA003:
            Height = int32_t(std::clamp(std::nearbyint(NumericValue(raw, type)), 0.0, double(INT32_MAX)));
            break;
        case 0x010F:
            // Taken from the display text, which has its control bytes already replaced, and
            // limited to 32 characters.
            CameraMake = utf8Prefix(display, 32);
            break;
        case 0x0110:
            CameraModel = utf8Prefix(display, 40);
            break;
        case 0x9000:
            ExifVersion = raw.substr(0, 6);
            break;
        case 0x014A:
        case 0x8769:
        case 0xA005:
        case 0x8825:
            // A broken sub-directory ends only its own walk.
            try {
                // The value of these tags is the offset of another directory, converted to a
                // position with the same base.
                int64_t sub = int64_t(Get32u(pos)) + base;
                // The inner walk adds its tags first, so they stand in the list ahead of the tag
                // that points to them.
                processDirectory(sub, base, tag == 0x8825 ? 2 : 1, dataLength, depth + 1);
            } catch (const std::exception&) {
            }
            break;
        case 0x927C: {
            // The note and its position must be stored before decoding, because ReadMakerNoteIFD
            // computes positions from MakerNotePosition. That position counts from 1 in llData,
            // while MakerNoteOffset is the offset as stored in the file.
            MakerNote = raw;
            MakerNotePosition = pos;
            MakerNoteOffset = pos - base;
            TmsInfo ms(TiffFmt, this);
            MakerNoteDecoded = ms.DecodeMakerNote();
            break;
        }
        }

        // Tags the tables do not know (tag number 0) are not listed.
        if ((ListMode == 4 || ListMode == 255) && row) {
            TTagEntry listed = *row;
            listed.Data = std::move(display);
            listed.Raw = raw;
            listed.Size = int32_t(raw.size());
            listed.RawOffset = int32_t(pos);
            listed.ValueType = type;
            AddTag(std::move(listed));
        }
    }
}

// Adds the focal length a 35 mm camera would need for the same view, unless the image states it.
// Runs after the walk, as it needs the listed tags and the image size. Example: 3600 by 2400
// pixels at 3810 per inch is a sensor of 24 by 16 mm with a diagonal of 28.84 mm; the ratio is
// 1.5, so 50 mm gives "75.00".
void TImageInfo::Add35mmFocalLength()
{
    if (IndexOfTagName("FocalLengthin35mmFilm") >= 0)
        return;
    // The unit of the sensor resolution is preferred and the general one is the fallback. 2 is the
    // inch and 3 the centimetre, given in millimetres below; with another unit the sensor size
    // cannot be computed.
    int32_t unit = TagIntValueByName("FocalPlaneResolutionUnit");
    if (unit <= 0)
        unit = TagIntValueByName("ResolutionUnit");
    double unitLength;
    if (unit == 2)
        unitLength = 25.4;
    else if (unit == 3)
        unitLength = 10;
    else
        return;
    double f = TagValueByName("FocalLength");
    if (f == 0)
        return;
    double w = 0, h = 0;
    // The test keeps the division from meeting a zero. A missing or non-positive resolution leaves
    // the side at 0, which ends the computation below.
    if (TagIntValueByName("FocalPlaneXResolution") > 0)
        w = Width * unitLength / TagValueByName("FocalPlaneXResolution");
    if (TagIntValueByName("FocalPlaneYResolution") > 0)
        h = Height * unitLength / TagValueByName("FocalPlaneYResolution");
    if (!(w * h > 0))
        return;
    // The constant is the diagonal of a 36 by 24 mm film frame, the square root of 1872.
    double ratio = 43.26661531 / std::sqrt(w * w + h * h);
    if (!(ListMode == 4 || ListMode == 255))
        return;
    TTagEntry entry = LookupTag(ExifTagTable(), 0xA405);
    entry.Data = FormatNumber("%5.2f", f * ratio);
    // With no raw bytes TagValueByName gives 0 for this entry; the result is available as text.
    entry.Raw.clear();
    entry.Size = 0;
    entry.FormatS = "%s mm";
    entry.ValueType = 10;
    AddTag(entry);
}

// Walks a directory inside a maker note with the table the caller supplies. Indexes into note
// count from 0, unlike positions in llData. offsetBase is added to stored offsets before they are
// used as indexes into the note. The walk uses the byte order of this object and shares its
// budgets.
void TImageInfo::ReadMakerNoteIFD(const std::string& note, std::span<const TTagEntry> table, int64_t ifdStart,
                                  int64_t offsetBase)
{
    const int64_t noteSize = int64_t(note.size());
    // Throws for a read outside the note, which ends the walk through the outer handler.
    auto read = [&](int64_t i, size_t bytes) -> uint32_t {
        if (i < 0 || i + int64_t(bytes) > noteSize)
            throw EExifError("Maker note: read outside the note at " + std::to_string(i));
        return BytesValue(note, size_t(i), bytes);
    };
    try {
        const int64_t n = read(ifdStart, 2);
        for (int64_t i = 0; i < n; ++i) {
            if (!takeBudget())
                return;
            const int64_t e = ifdStart + 2 + 12 * i;
            const uint16_t tag = uint16_t(read(e, 2));
            const uint16_t type = uint16_t(read(e + 2, 2));
            const uint32_t count = read(e + 4, 4);
            const uint64_t size = uint64_t(count) * uint64_t(TypeSize(type));
            // The result is unused: the call proves that the four value bytes lie inside the note
            // before substr takes them.
            read(e + 8, 4);
            std::string raw;
            int64_t rawPos;
            // Charged with an upper bound, since a damaged count can claim far more bytes than the
            // two buffers hold.
            if (!takeRawBytes(std::min<uint64_t>(size, llData.size() + note.size())))
                return;
            if (size < 5) {
                raw = note.substr(size_t(e + 8), size_t(size));
                // The position counts from 1 and the index from 0, so their sum is again a
                // position from 1 in llData.
                rawPos = MakerNotePosition + e + 8;
            } else {
                const int64_t at = int64_t(read(e + 8, 4)) + offsetBase;
                // The sign is tested first, because a negative index would turn into a huge number
                // in the unsigned comparison.
                if (at >= 0 && uint64_t(at) + size <= uint64_t(noteSize)) {
                    raw = note.substr(size_t(at), size_t(size));
                    rawPos = MakerNotePosition + at;
                } else {
                    // Beyond the note: the same place in the EXIF data; never before its start.
                    const int64_t pos = MakerNotePosition + at;
                    if (pos < 1 || pos > int64_t(llData.size()))
                        continue;
                    // Data reached outside the note is shortened at the end of the Exif data, as
                    // in processDirectory.
                    raw = llData.substr(size_t(pos - 1), size_t(std::min<uint64_t>(size, uint64_t(int64_t(llData.size()) - pos + 1))));
                    rawPos = pos;
                }
            }
            // Searched row by row, so a supplied table need not be sorted; with duplicate tags the
            // first row wins. Unknown tags and rows described as "skip" are passed over.
            const TTagEntry* row = nullptr;
            for (const TTagEntry& r : table)
                if (r.Tag == tag) {
                    row = &r;
                    break;
                }
            if (!row || SameText(row->Desc, "skip"))
                continue;

            std::string text;
            try {
                if (type == 2)
                    text = "\"" + FileTextToUtf8(std::string_view(raw).substr(0, raw.find('\0'))) + "\"";
                else if (type == 7)
                    text = "\"" + FileTextToUtf8(raw) + "\"";
                else
                    text = FormatValue(raw, type, row->Code, {});
            } catch (const std::exception&) {
                text = "\"" + FileTextToUtf8(raw) + "\"";
            }
            if (ListMode == 4 || ListMode == 255) {
                TTagEntry entry = *row;
                // Group 1 marks maker-note tags, so NextTagOfGroup can list them apart from the
                // others.
                entry.Group = 1;
                entry.ValueType = type;
                entry.Data = text;
                entry.Raw = raw;
                entry.Size = int32_t(raw.size());
                entry.RawOffset = int32_t(rawPos);
                AddTag(entry);
            }
            if (row->Callback) {
                // Set before the call, so that tags added through AddMakerNoteTag during it carry
                // the number of the tag being formatted. The text the callback returns is not used
                // here, and the entry above keeps its plain text.
                formatterTag_ = tag;
                row->Callback(text);
            }
        }
    } catch (const std::exception&) {
        // A broken note ends its own walk; the tags found so far stay.
    }
}

// Adds a tag that has no directory entry of its own. Text and raw bytes are the same, and the
// offset is 0 because no single place in the data belongs to it.
void TImageInfo::AddMakerNoteTag(const std::string& name, const std::string& text, uint16_t valueType)
{
    if (!(ListMode == 4 || ListMode == 255))
        return;
    try {
        TTagEntry entry;
        entry.Group = 1;
        // 0xFFFF stands in when no tag has been formatted yet, since AddTag refuses number 0.
        entry.Tag = formatterTag_ ? formatterTag_ : 0xFFFF;
        entry.Name = name;
        entry.Desc = name;
        entry.Data = text;
        entry.Raw = text;
        entry.Size = int32_t(text.size());
        entry.RawOffset = 0;
        entry.ValueType = valueType;
        AddTag(entry);
    } catch (const std::exception&) {
    }
}

// ---------------------------------------------------------------------------------------------
// TimgData

TimgData::TimgData(int32_t listMode) : ListMode(listMode)
{
}

TimgData::~TimgData() = default;

// Null for an index out of range, which includes the -1 that marks a segment not found, so segment
// fields can be passed unchecked.
const tSection* TimgData::Section(int index) const
{
    return index >= 0 && index < SectionCount ? &Sections[index] : nullptr;
}

std::string TimgData::CommentText() const
{
    const tSection* s = Section(CommentSegment);
    // Sections of a JPEG keep their two length bytes at the front, so the comment begins at index
    // 2.
    if (!s || s->Data.size() < 2)
        return {};
    return FileTextToUtf8(std::string_view(s->Data).substr(2));
}

// Returns the object to its empty state before a read, so nothing of the previous image shows
// through. ListMode is kept. Pointers obtained from Section or from the decoded parts must not be
// used afterwards.
void TimgData::clear()
{
    for (tSection& s : Sections)
        s = tSection{};
    SectionCount = 0;
    AppSegment = ExifSegment = IptcSegment = CommentSegment = -1;
    TiffFmt = false;
    FileName.clear();
    FileDateTime.clear();
    FileSize = 0;
    ErrorText.clear();
    exif_.reset();
    iptc_.reset();
    MotorolaOrder = false;
    llData.clear();
}

// Chooses the parser by file extension alone and reports the outcome in ErrorText. A path that is
// not a regular file returns false with ErrorText empty. File name, size and time are set even
// when no metadata is found.
bool TimgData::ReadMetadata(const std::filesystem::path& fileName)
{
    clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec))
        return false;
    FileName = fileName;
    FileSize = int64_t(std::filesystem::file_size(fileName, ec));
    auto written = std::filesystem::last_write_time(fileName, ec);
    // Without a readable time FileDateTime stays empty and the read goes on. The text is in local
    // time.
    if (!ec) {
        std::time_t t = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written)));
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        FileDateTime = buf;
    }
    ErrorText = "Not an EXIF file";
    // Lower case, so ".JPG" is accepted too.
    std::string ext = LowerCase(fileName.extension().string());
    bool tiff;
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe")
        tiff = false;
    else if (ext == ".tif" || ext == ".tiff" || ext == ".nef")
        tiff = true;
    else
        return false;
    try {
        std::ifstream in(fileName, std::ios::binary);
        if (!in)
            throw EExifError("Cannot open " + fileName.string());
        bool ok = tiff ? readTIFF(in) : scanJPEG(in);
        if (!ok)
            return false;
    } catch (const std::exception&) {
        ErrorText = "Illegal Exif construction";
        return false;
    }
    ErrorText = "<none>";
    return true;
}

// Same as ReadMetadata for an open stream, with the caller naming the format. The file name, size
// and time stay empty.
bool TimgData::ReadMetadataStream(std::istream& in, bool asTiff)
{
    clear();
    ErrorText = "Not an EXIF file";
    try {
        if (!(asTiff ? readTIFF(in) : scanJPEG(in)))
            return false;
    } catch (const std::exception&) {
        ErrorText = "Illegal Exif construction";
        return false;
    }
    ErrorText = "<none>";
    return true;
}

static int readByte(std::istream& in)
{
    // Kept as int, because in a char the valid byte 0xFF could not be told from the end of the
    // file.
    int c = in.get();
    if (c == std::char_traits<char>::eof())
        throw EExifError("JPEG: unexpected end of file");
    return c;
}

// Collects segments until the start of the image data, the end marker or the section limit.
// Exceptions end as false, so a truncated file counts as having no metadata even if some was found
// before.
bool TimgData::scanJPEG(std::istream& in)
{
    try {
        if (readByte(in) != 0xFF || readByte(in) != 0xD8)
            return false;
        while (SectionCount < kMaxSections) {
            // A marker may be preceded by several 0xFF fill bytes; the first other byte is the
            // marker code.
            int marker;
            do
                marker = readByte(in);
            while (marker == 0xFF);
            // The end-of-image marker has no length field behind it.
            if (marker == 0xD9)
                break;
            const int hi = readByte(in), lo = readByte(in);
            // The length is big-endian and includes its own two bytes, so 2 means an empty segment
            // and the largest segment has 65535 bytes. The two bytes are stored as well, which is
            // why contents start at index 2.
            const int length = (hi << 8) | lo;
            if (length < 2)
                throw EExifError("JPEG: segment length " + std::to_string(length) + " is below 2");
            std::string data(size_t(length), '\0');
            data[0] = char(hi);
            data[1] = char(lo);
            if (length > 2) {
                in.read(data.data() + 2, length - 2);
                if (in.gcount() != length - 2)
                    throw EExifError("JPEG: segment runs past the end of the file");
            }
            const int index = SectionCount++;
            Sections[index].Data = std::move(data);
            Sections[index].Marker = uint8_t(marker);
            Sections[index].Size = length;

            // Gives up early when the first sections brought nothing. This runs before the switch,
            // so the fifth section itself has not been examined yet.
            if (SectionCount == 5 && !MetadataFound())
                return false;
            switch (marker) {
            // Compressed image data follows the start of scan and cannot be walked by segment
            // length, so the scan stops here.
            case 0xDA:
                return MetadataFound();
            case 0xE0:
                AppSegment = index;
                break;
            case 0xE1:
                // Only the first segment with this marker is parsed, as others may share it for
                // different contents. A later one is dropped and its slot handed back, so it does
                // not use up the section limit.
                if (index >= 5 || ExifSegment >= 0) {
                    Sections[index] = tSection{};
                    --SectionCount;
                } else {
                    ExifSegment = index;
                    parseExifSegment(index);
                }
                break;
            case 0xED:
                // The first segment of this kind is kept, whereas for comments the last one wins.
                if (IptcSegment < 0) {
                    IptcSegment = index;
                    iptc_ = std::make_unique<TIPTCdata>(this);
                }
                break;
            case 0xFE:
                CommentSegment = index;
                break;
            default:
                break;
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    return MetadataFound();
}

// Data begins with two length bytes and the six of "Exif" and two NULs, so the TIFF header starts
// at index 8, position 9. Offset 0 in the file is therefore position 9, which is the base passed
// on. A wrong header leaves exif_ present but without tags.
void TimgData::parseExifSegment(int index)
{
    exif_ = std::make_unique<TImageInfo>(this, ListMode);
    const tSection& s = Sections[index];
    exif_->llData = s.Data;
    if (s.Data.size() < 8 || s.Data.compare(2, 5, std::string("Exif\0", 5)) != 0) {
        ErrorText = "Incorrect Exif header";
        return;
    }
    if (s.Data.size() >= 10 && s.Data.compare(8, 2, "II") == 0) {
        MotorolaOrder = false;
    } else if (s.Data.size() >= 10 && s.Data.compare(8, 2, "MM") == 0) {
        MotorolaOrder = true;
    } else {
        ErrorText = "Invalid Exif alignment marker";
        return;
    }
    // Must precede the first read below, which depends on the byte order.
    exif_->MotorolaOrder = MotorolaOrder;
    // Position 13 is offset 4 of the TIFF header, the offset of the first directory. If it is 0,
    // the directory is taken to follow the 8-byte header, at position 17.
    int64_t first = exif_->Get32u(13);
    if (first == 0)
        first = 8;
    // The size without the six signature bytes; the two length bytes are still counted.
    exif_->ProcessDirectory(first + 9, 9, 1, int64_t(s.Size) - 6);
    exif_->Add35mmFocalLength();
}

// Reads the 8-byte header, then a window of the file that becomes the only section. Values whose
// offsets lead past the window are refused by processDirectory.
bool TimgData::readTIFF(std::istream& in)
{
    char head[8] = {};
    in.read(head, 2);
    if (in.gcount() != 2 || !((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')))
        return false;
    MotorolaOrder = head[0] == 'M';
    in.read(head + 2, 6);
    constexpr int64_t kTiffWindow = 256000;
    std::string data;
    if (in) {
        data.resize(size_t(kTiffWindow));
        // A shorter file is normal: the read stops at its end, and gcount gives the true size for
        // the second resize.
        in.read(data.data(), kTiffWindow);
        data.resize(size_t(in.gcount()));
    }
    // A copy, because data is moved into exif_ below.
    Sections[0].Data = data;
    Sections[0].Size = int32_t(data.size());
    SectionCount = 1;
    ExifSegment = 0;
    TiffFmt = true;
    exif_ = std::make_unique<TImageInfo>(this, ListMode);
    exif_->llData = std::move(data);
    exif_->MotorolaOrder = MotorolaOrder;
    exif_->TiffFmt = true;
    try {
        // The header is not part of the buffer, so file offset 8 is position 1 and the base is 1 -
        // 8 = -7. The walk starts at that first position.
        exif_->ProcessDirectory(1, -7, 1, kTiffWindow);
        exif_->Add35mmFocalLength();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// One shared reader, created on first use, in the mode that lists tags. Each read clears the
// previous result, so callers must take what they need before the next one.
TimgData& MetadataReader()
{
    static TimgData reader(255);
    return reader;
}
