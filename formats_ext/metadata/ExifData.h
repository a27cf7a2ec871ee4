// Photo metadata of JPEG and TIFF files: the EXIF directory walker, its tag tables and formatters,
// and the file-level reader that finds the EXIF, IPTC and comment segments.
#pragma once

#include "platform/classlib/SysUtils.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

QN_DECLARE_EXCEPTION(EExifError, Exception)

class TImageInfo;
class TIPTCdata;
class TimgData;

// Turns a tag's value text into its display text.
using TTagFormatter = std::string (*)(const std::string& valueText);

// One metadata tag, both in the constant tag tables and in every tag list.
struct TTagEntry {
    int32_t Group = 0;        // 0 EXIF/TIFF/GPS, 1 maker note
    uint16_t ValueType = 0;   // TIFF field type as found in the file (1-12)
    uint16_t Record = 0;      // IPTC record number
    uint16_t Tag = 0;         // 0 is never listed
    std::string Name;
    std::string Desc;
    std::string Code;         // value table "code:text,code:text"
    std::string Data;         // display text
    std::string Raw;          // value bytes as stored
    int32_t RawOffset = 0;    // position of the raw bytes in the parsed string
    std::string FormatS;      // constant format for the value ("%5.2f mm"); never taken from a file
    int32_t Size = 0;
    TTagFormatter Callback = nullptr;
};

// The constant tables (descriptions already filled in from the names where a row has none).
const std::vector<TTagEntry>& ExifTagTable();  // 250 rows, ascending by tag
const std::vector<TTagEntry>& GpsTagTable();   // 30 rows
// First row with the tag; a blank entry (tag 0) when there is none.
TTagEntry LookupTag(const std::vector<TTagEntry>& table, uint16_t tag);

// Element size in bytes of a TIFF field type; 0 for type 0 and types above 12.
int TypeSize(uint16_t type);

// "ExposureTime" -> "Exposure Time": a blank before each capital that follows a non-capital.
std::string SpacedName(std::string_view name);
// "[whole ]num/den" -> number; 0 when a part does not convert or the division fails.
double ParseFraction(std::string_view text);
// The text behind "code:" in a "code:text,code:text" table; empty when the code is absent.
std::string LookupCodeText(std::string_view table, std::string_view code);
// The first 50 characters, with control characters shown as ".".
std::string PrintableText(std::string_view text);
// Bytes from a file as UTF-8: kept when they are valid UTF-8, else read as Latin-1.
std::string FileTextToUtf8(std::string_view bytes);
// printf-style formatting of one value for the constant table formats (%f, %d, %s with flags,
// width and precision); always with "." as the decimal point, whatever the locale.
std::string FormatNumber(std::string_view format, double value);
std::string FormatText(std::string_view format, std::string_view text);

// The formatters of the EXIF and GPS tables.
std::string FormatComponents(const std::string& valueText);
std::string FormatShutterSpeed(const std::string& valueText);
std::string FormatFlash(const std::string& valueText);
std::string FormatByteListText(const std::string& valueText);
std::string FormatGpsPosition(const std::string& valueText);
std::string FormatGpsTime(const std::string& valueText);

// Byte order and the byte string being parsed. Positions count from 1 at the first byte; a read
// outside the string raises EExifError.
class tEndInd {
public:
    bool MotorolaOrder = false;
    std::string llData;

    uint16_t Get16u(int64_t pos) const;
    uint32_t Get32u(int64_t pos) const;
    // Unsigned value of bytes [offset, offset + count) of any string, in this byte order.
    uint32_t BytesValue(std::string_view bytes, size_t offset, size_t count) const;
};

class TImageInfo : public tEndInd {
public:
    TImageInfo(TimgData* parent, int32_t listMode);
    virtual ~TImageInfo() = default;

    virtual int IndexOfTagName(std::string_view name) const;
    virtual std::string TagTextByName(std::string_view name) const;

    bool NextTagOfGroup(int32_t group, TTagEntry& entry);
    void ResetTagCursor() { cursor_ = 0; }
    int AddTag(const TTagEntry& entry);
    int AddTag(TTagEntry&& entry);
    double TagValueByName(std::string_view name) const;
    int32_t TagIntValueByName(std::string_view name) const;

    double NumericValue(std::string_view raw, uint16_t type) const;
    std::string FormatValue(std::string_view raw, uint16_t type, std::string_view valueTable,
                            std::string_view format) const;

    // Walks the directory at position start; kind 1 uses the EXIF/TIFF table, kind 2 the GPS table.
    void ProcessDirectory(int64_t start, int64_t base, int kind, int64_t dataLength);
    void Add35mmFocalLength();

    // Walks one directory of a maker note. ifdStart is a note byte (from 0); a value at offset o
    // lies at note byte o + offsetBase.
    void ReadMakerNoteIFD(const std::string& note, std::span<const TTagEntry> table, int64_t ifdStart,
                          int64_t offsetBase);
    void AddMakerNoteTag(const std::string& name, const std::string& text, uint16_t valueType);

    const std::vector<TTagEntry>& Tags() const { return tags_; }
    int TagCount() const { return int(tags_.size()); }

    // Picked values.
    int32_t Width = 0;
    int32_t Height = 0;
    std::string CameraMake;   // at most 32 characters
    std::string CameraModel;  // at most 40 characters
    std::string ExifVersion;  // at most 6 characters
    std::string MakerNote;
    int64_t MakerNotePosition = 0;  // position of the note's first byte in llData
    int64_t MakerNoteOffset = 0;    // the note's offset from the TIFF header
    bool MakerNoteDecoded = false;
    bool TiffFmt = false;
    int32_t ListMode = 255;

private:
    void processDirectory(int64_t start, int64_t base, int kind, int64_t dataLength, int depth);
    bool takeBudget();
    bool takeRawBytes(uint64_t size);

    TimgData* parent_;
    std::vector<TTagEntry> tags_;
    int cursor_ = 0;
    // Bounds of one walk: directories already entered, and an entry budget, so that lying offsets
    // can neither loop nor blow up the tag list.
    std::vector<int64_t> walked_;
    // Overlapping values may each reach to the end of the data; the copies kept are capped too.
    static constexpr uint64_t kMaxRawBytes = uint64_t(16) << 20;
    int64_t budget_ = 20000;
    uint64_t rawBytes_ = 0;
    uint16_t formatterTag_ = 0;
};

// One JPEG segment: its bytes from the 2-byte big-endian length field on.
struct tSection {
    std::string Data;
    uint8_t Marker = 0;
    int32_t Size = 0;
    int32_t Spare = 0;
};

class TimgData : public tEndInd {
public:
    static constexpr int kMaxSections = 20;

    explicit TimgData(int32_t listMode = 255);
    ~TimgData();
    TimgData(const TimgData&) = delete;
    TimgData& operator=(const TimgData&) = delete;

    bool ReadMetadata(const std::filesystem::path& fileName);
    // The same read over an open stream (JPEG, or TIFF when asTiff); the file fields stay empty.
    bool ReadMetadataStream(std::istream& in, bool asTiff);

    bool ExifFound() const { return ExifSegment >= 0; }
    bool IptcFound() const { return IptcSegment >= 0; }
    bool MetadataFound() const { return ExifFound() || CommentSegment >= 0 || IptcFound(); }
    bool CommentFound() const { return CommentSegment >= 0; }
    std::string CommentText() const;

    TImageInfo* ExifObj() const { return exif_.get(); }
    TIPTCdata* IptcObj() const { return iptc_.get(); }
    const tSection* Section(int index) const;

    int32_t ListMode;
    tSection Sections[kMaxSections];
    int SectionCount = 0;
    // Indices into Sections; -1 until found.
    int AppSegment = -1;
    int ExifSegment = -1;
    int IptcSegment = -1;
    int CommentSegment = -1;
    bool TiffFmt = false;
    std::filesystem::path FileName;
    std::string FileDateTime;  // local time of the last write, "yyyy-mm-dd hh:nn:ss"
    int64_t FileSize = 0;
    std::string ErrorText;

private:
    void clear();
    bool scanJPEG(std::istream& in);
    bool readTIFF(std::istream& in);
    void parseExifSegment(int index);

    std::unique_ptr<TImageInfo> exif_;
    std::unique_ptr<TIPTCdata> iptc_;
};

// The program's one metadata reader (list mode 255), shared by the controller and the photo-info
// dialog; main thread only.
TimgData& MetadataReader();
