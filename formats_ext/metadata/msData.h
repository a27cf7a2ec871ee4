// Camera maker notes: the makers' tag tables and note layouts, walked into the EXIF tag list.
#pragma once

#include "formats_ext/metadata/ExifData.h"

#include <string>
#include <string_view>
#include <vector>

// The maker tables (group 1; descriptions equal the names where a row has none).
const std::vector<TTagEntry>& NikonTableA();
const std::vector<TTagEntry>& NikonTableB();
const std::vector<TTagEntry>& OlympusTable();
const std::vector<TTagEntry>& CasioTable();
const std::vector<TTagEntry>& FujifilmTable();
const std::vector<TTagEntry>& CanonTable();
const std::vector<TTagEntry>& EpsonTable();
const std::vector<TTagEntry>& SanyoTable();
const std::vector<TTagEntry>& MinoltaTable();

class TmsInfo {
public:
    TmsInfo(bool tiffFmt, TImageInfo* parent);

    // Decodes the parent's maker note; true when the maker is a known one.
    bool DecodeMakerNote();

    bool TiffFmt;
    TImageInfo* Parent;
    int64_t MakerOffset;    // the note's offset from the TIFF header of the EXIF data
    std::string MakerText;  // the Make text when the note was decoded
};

// The n-th field (from 1) of a separated list; the whole rest for the last; empty when missing.
std::string FieldOfList(std::string_view text, std::string_view separator, int n);
int CountSeparators(std::string_view text, std::string_view separator);
std::string BeforeSeparator(std::string_view text, std::string_view separator);

// The Canon row formatters, which add the named settings to the decoding TImageInfo.
std::string CanonExposureInfo1(const std::string& valueText);
std::string CanonExposureInfo2(const std::string& valueText);
std::string CanonCustomFunctions(const std::string& valueText);
