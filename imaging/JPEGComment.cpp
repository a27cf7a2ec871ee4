/*
 * Walks the marker segments at the head of a JPEG to read its comment and frame size, to swap that
 * comment, and to carry APP1, APP2 and APP13 segments over into another JPEG. Reading goes through
 * one MarkerReader interface, so a file and a memory block are parsed by the same code. Carrying
 * is split into collecting, fitting and inserting, which hand on one string of whole segments,
 * markers and lengths included. The walks end at SOS at the latest, so compressed picture data is
 * copied but not parsed.
 */
#include "imaging/JPEGComment.h"

#include "imaging/FileUtils.h"
#include "platform/filestreams/SafeWrite.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint8_t kCOM = 0xFE, kSOF0 = 0xC0, kSOS = 0xDA;
// A segment's 16-bit length counts its own two bytes, so the text may not pass 65533 bytes; this
// limit gives at most 65532.
constexpr size_t kMaxCommentLength = 65530;

[[noreturn]] void invalid(const std::string& fileName)
{
    throw EInvalidJPGFormat(fileName + " is not a valid JPG file, or unknown JPG format");
}

// The walk over a marker stream, over a file or a memory block.
class MarkerReader {
public:
    virtual ~MarkerReader() = default;
    virtual bool read(uint8_t* buffer, size_t count) = 0;  // false at the end of the data
    // May go past the end: the position is only recorded, and the next read of any bytes fails.
    virtual void seek(uint64_t position) = 0;
    virtual uint64_t position() const = 0;
    virtual uint64_t size() const = 0;

    bool byte(uint8_t& v) { return read(&v, 1); }
    // Big-endian, as JPEG lengths and sizes are: bytes 0x01 0x10 give 272.
    bool word(uint16_t& v)
    {
        uint8_t b[2];
        if (!read(b, 2))
            return false;
        v = uint16_t(b[0] << 8 | b[1]);
        return true;
    }
};

// Borrows the block, which must outlive the reader.
class MemoryReader : public MarkerReader {
public:
    MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool read(uint8_t* buffer, size_t count) override
    {
        // The position is tested first because the subtraction is unsigned and would wrap after a
        // seek past the end.
        if (pos_ > size_ || size_ - pos_ < count)
            return false;
        std::memcpy(buffer, data_ + pos_, count);
        pos_ += count;
        return true;
    }
    void seek(uint64_t p) override { pos_ = p; }
    uint64_t position() const override { return pos_; }
    uint64_t size() const override { return size_; }

private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

class FileReader : public MarkerReader {
public:
    explicit FileReader(const std::string& fileName)
    {
        file_ = std::fopen(fileName.c_str(), "rb");
        // Throwing from the constructor means the destructor does not run, so fclose never gets a
        // null file.
        if (!file_)
            throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
        // If the size cannot be had it stays 0, and a walk finds nothing to read.
        struct stat st;
        if (::fstat(::fileno(file_), &st) == 0)
            size_ = uint64_t(st.st_size);
    }
    ~FileReader() override { std::fclose(file_); }
    bool read(uint8_t* buffer, size_t count) override
    {
        if (pos_ > size_ || size_ - pos_ < count || std::fread(buffer, 1, count, file_) != count)
            return false;
        pos_ += count;
        return true;
    }
    void seek(uint64_t p) override
    {
        // A position past the end is noted without moving the file; read then refuses on pos_
        // before it touches the file.
        pos_ = p;
        if (p <= size_)
            ::fseeko(file_, off_t(p), SEEK_SET);
    }
    uint64_t position() const override { return pos_; }
    uint64_t size() const override { return size_; }

private:
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
};

// A truncated segment ends the walk with what was found so far; a length below 2 would make
// the walk step backwards and is refused.
std::string walk(MarkerReader& in, const std::string& fileName, int32_t& width, int32_t& height)
{
    // Only a SOF0 segment fills these in; both stay 0 when the walk ends without one.
    width = height = 0;
    std::string comment;
    in.seek(2);
    while (in.position() < in.size()) {
        uint8_t ff, marker;
        uint16_t length;
        if (!in.byte(ff))
            break;
        if (ff != 0xFF)
            invalid(fileName);
        if (!in.byte(marker) || !in.word(length))
            break;
        if (length < 2)
            invalid(fileName);
        // The length includes its own two bytes, already read: a length of 2 is an empty segment
        // that ends right here.
        const uint64_t end = in.position() + length - 2;
        if (marker == kCOM) {
            std::string text(length - 2, '\0');
            if (!in.read(reinterpret_cast<uint8_t*>(text.data()), text.size()))
                break;
            // The last complete comment wins; one cut short leaves the earlier text in place.
            comment = std::move(text);
        } else if (marker == kSOF0 && length > 8) {
            uint8_t precision;
            uint16_t h, w;
            if (!in.byte(precision) || !in.word(h) || !in.word(w))
                break;
            // The frame header stores the height before the width.
            height = h;
            width = w;
        }
        // Goes to the segment's end however much of its payload was read above.
        in.seek(end);
        if (marker == kSOS)
            break;
    }
    return comment;
}

std::string readWholeFile(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// fileName serves only the error message.
std::string ReadJPEGCommentFromBytes(const uint8_t* data, size_t size, int32_t& width, int32_t& height,
                                     const std::string& fileName)
{
    MemoryReader in(data, size);
    return walk(in, fileName, width, height);
}

std::string ReadJPEGComment(const std::string& fileName, int32_t& width, int32_t& height)
{
    FileReader in(fileName);
    return walk(in, fileName, width, height);
}

std::string ReadJPEGCommentText(const std::string& fileName)
{
    int32_t w, h;
    return ReadJPEGComment(fileName, w, h);
}

// A file that is not a valid JPEG simply has no comment, but a failure to open it still reaches
// the caller.
std::string LoadedJPEGComment(const std::string& fileName)
{
    try {
        return ReadJPEGCommentText(fileName);
    } catch (const EInvalidJPGFormat&) {
        return "";
    }
}

// Drops every old comment before the scan and puts the new one ahead of the first COM or 0xC0 to
// 0xCF segment. An empty text therefore just removes the comments.
std::string ReplaceJPEGComment(const std::string& jpeg, const std::string& fullText, const std::string& fileName)
{
    const std::string text = fullText.substr(0, kMaxCommentLength);
    const auto* data = reinterpret_cast<const uint8_t*>(jpeg.data());
    const size_t size = jpeg.size();
    if (size < 2)
        invalid(fileName);
    std::string out;
    // The 4 extra bytes are the new segment's 0xFF, its marker and its length.
    out.reserve(size + text.size() + 4);
    out.append(jpeg, 0, 2);
    size_t pos = 2;
    bool inserted = false;
    // Unlike the reader, the rewrite refuses a truncated header: it would write a broken file.
    while (pos < size) {
        const uint8_t ff = data[pos++];
        out.push_back(char(ff));
        // The 3 bytes are the marker and the length, read just below.
        if (ff != 0xFF || size - pos < 3)
            invalid(fileName);
        const uint8_t marker = data[pos];
        const size_t length = size_t(data[pos + 1]) << 8 | data[pos + 2];
        pos += 3;
        if (length < 2 || size - pos < length - 2)
            invalid(fileName);
        // The 0xFF already written becomes the new comment's own, so another is added after the
        // text for the segment that was about to start. The output runs FF, COM, length, text, FF,
        // and then the current marker.
        if (!inserted && !text.empty() && (marker == kCOM || (marker >= 0xC0 && marker <= 0xCF))) {
            out.push_back(char(kCOM));
            // A text of 300 bytes gives 302, stored as 0x01 0x2E.
            out.push_back(char((text.size() + 2) >> 8));
            out.push_back(char((text.size() + 2) & 0xFF));
            out += text;
            out.push_back(char(0xFF));
            inserted = true;
        }
        // This also holds when the new comment was just put before the old one: the byte removed
        // is then the 0xFF added after the text.
        if (marker == kCOM) {
            out.pop_back(); // the 0xFF that opened the old comment
        } else {
            out.push_back(char(marker));
            out.push_back(char(length >> 8));
            out.push_back(char(length & 0xFF));
            out.append(jpeg, pos, length - 2);
        }
        pos += length - 2;
        if (marker == kSOS)
            break;
    }
    // From the scan data on, everything is copied unchanged.
    out.append(jpeg, pos, std::string::npos);
    return out;
}

void WriteJPEGComment(const std::string& fileName, const std::string& text)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    // The new contents are complete in memory before any writing starts, so a file that is refused
    // as invalid stays as it was.
    const std::string rewritten = ReplaceJPEGComment(readWholeFile(fileName), text, fileName);
    SafeWriteFile(fileName, [&](const std::filesystem::path& temporary) {
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(rewritten.data(), std::streamsize(rewritten.size()));
            // Closing flushes the buffer, so a failed last write shows in the test below. It also
            // has to come before the times are set, since a later write would change them again.
            out.close();
            if (!out)
                throw EWriteError("Stream write error: " + temporary.string());
        }
        // The rename keeps these: the file looks untouched in date-sorted views.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::utimensat(AT_FDCWD, temporary.c_str(), times, 0) != 0)
            throw EInOutError(std::string("Cannot set the file times: ") + std::strerror(errno));
    });
}

namespace {

constexpr uint8_t kAPP0 = 0xE0, kAPP1 = 0xE1, kAPP2 = 0xE2, kAPP13 = 0xED;
// Beyond this the header is not a camera's: nothing is carried.
constexpr uint64_t kMaxCarried = 16u << 20;

// Returns the segments back to back in file order, each with its 0xFF, marker and length. A
// malformed header before the frame or a cut carried segment gives "", even when earlier segments
// were whole.
std::string collectSegments(MarkerReader& in)
{
    std::string out;
    uint8_t soi[2];
    if (!in.read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8)
        return "";
    while (in.position() < in.size()) {
        uint8_t ff, marker;
        uint16_t length;
        if (!in.byte(ff) || ff != 0xFF || !in.byte(marker) || !in.word(length) || length < 2)
            return "";
        // 0xC4 and 0xCC hold tables, not a frame header, so the walk goes on past them. Segments
        // after the frame header are not collected.
        if (marker == kSOS || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC))
            break;
        const uint64_t end = in.position() + length - 2;
        if (marker == kAPP1 || marker == kAPP2 || marker == kAPP13) {
            if (out.size() + length + 2 > kMaxCarried)
                return "";
            const size_t at = out.size();
            out.push_back(char(0xFF));
            out.push_back(char(marker));
            out.push_back(char(length >> 8));
            out.push_back(char(length & 0xFF));
            // The whole segment is length + 2 bytes: for a length of 10, a header of 4 and a
            // payload of 8.
            out.resize(at + 2 + length);
            if (!in.read(reinterpret_cast<uint8_t*>(out.data() + at + 4), length - 2u))
                return "";
        }
        in.seek(end);
    }
    return out;
}

// Reads and writes TIFF numbers in the block's byte order, every access checked against its size.
struct TiffBlock {
    // A reference, so put changes the caller's segment in place.
    std::string& data;
    size_t base;  // where the TIFF header starts
    // The order mark is two equal bytes and reads the same either way, so this start value does
    // not affect it.
    bool motorola = true;
    // Written as subtractions so that a huge offset from the file cannot overflow; base must not
    // exceed the data's size.
    bool fits(uint64_t at, uint64_t n) const { return at <= data.size() - base && n <= data.size() - base - at; }
    // The range must have been tested with fits. Bytes 01 02 give 258 in Motorola order and 513 in
    // the other.
    uint32_t get(uint64_t at, int n) const
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint32_t b = uint8_t(data[base + at + uint64_t(motorola ? i : n - 1 - i)]);
            v = v << 8 | b;
        }
        return v;
    }
    void put(uint64_t at, int n, uint32_t v)
    {
        for (int i = 0; i < n; ++i)
            data[base + at + uint64_t(motorola ? n - 1 - i : i)] = char((v >> (8 * i)) & 0xFF);
    }
};

// Fits one EXIF APP1 payload (after its "Exif\0\0") in place; false when it cannot be followed.
bool fitExif(std::string& segment, size_t tiffStart, int width, int height, bool upright)
{
    // Offsets inside the block count from the TIFF header, not from the segment's start.
    TiffBlock t{segment, tiffStart};
    if (!t.fits(0, 8))
        return false;
    const uint32_t order = t.get(0, 2);
    if (order != 0x4D4D && order != 0x4949)
        return false;
    t.motorola = order == 0x4D4D;
    const uint32_t ifd0 = t.get(4, 4);
    if (!t.fits(ifd0, 2))
        return false;
    const uint32_t count0 = t.get(ifd0, 2);
    // Each entry takes 12 bytes and the link after them 4: two entries need 28 bytes beyond the
    // count.
    if (!t.fits(ifd0 + 2, uint64_t(count0) * 12 + 4))
        return false;
    // The next-IFD link of IFD0 leads to the thumbnail's IFD1: cut it.
    t.put(ifd0 + 2 + uint64_t(count0) * 12, 4, 0);
    for (uint32_t i = 0; i < count0; ++i) {
        const uint64_t entry = ifd0 + 2 + uint64_t(i) * 12;
        if (upright && t.get(entry, 2) == 0x0112) {
            // One SHORT held in the entry itself.
            t.put(entry + 2, 2, 3);
            t.put(entry + 4, 4, 1);
            t.put(entry + 8, 2, 1);
            // A SHORT fills the first half of the 4-byte value field in both byte orders; the rest
            // is cleared.
            t.put(entry + 10, 2, 0);
            continue;
        }
        if (t.get(entry, 2) != 0x8769)
            continue;
        // A false from here on can follow changes already made, so the caller must discard the
        // segment.
        const uint32_t exif = t.get(entry + 8, 4);
        if (!t.fits(exif, 2))
            return false;
        const uint32_t count = t.get(exif, 2);
        if (!t.fits(exif + 2, uint64_t(count) * 12))
            return false;
        for (uint32_t k = 0; k < count; ++k) {
            const uint64_t e = exif + 2 + uint64_t(k) * 12;
            const uint32_t tag = t.get(e, 2);
            if (tag != 0xA002 && tag != 0xA003)
                continue;
            // SHORT or LONG, one value, held in the entry itself: written as a LONG.
            t.put(e + 2, 2, 4);
            t.put(e + 4, 4, 1);
            t.put(e + 8, 4, uint32_t(tag == 0xA002 ? width : height));
        }
    }
    return true;
}

// The XMP packet's tiff:Orientation, as an attribute or an element, becomes 1. A value of another
// length than one digit is left: the segment keeps its length.
void uprightXmp(std::string& segment)
{
    static const std::string kName = "tiff:Orientation";
    // Goes through every occurrence, as a packet may hold the name more than once.
    for (size_t at = segment.find(kName); at != std::string::npos; at = segment.find(kName, at + kName.size())) {
        size_t p = at + kName.size();
        while (p < segment.size() && std::isspace(uint8_t(segment[p])))
            ++p;
        char end;
        if (p < segment.size() && segment[p] == '>') {
            end = '<';
            ++p;
        } else if (p < segment.size() && segment[p] == '=') {
            ++p;
            while (p < segment.size() && std::isspace(uint8_t(segment[p])))
                ++p;
            if (p >= segment.size() || (segment[p] != '"' && segment[p] != '\''))
                continue;
            // The value must close with the same quote that opened it.
            end = segment[p++];
        } else {
            continue;
        }
        // Both "6" in quotes and >6< become 1, while a value such as 10 fails the test on the
        // second character.
        if (p + 1 < segment.size() && std::isdigit(uint8_t(segment[p])) && segment[p + 1] == end)
            segment[p] = '1';
    }
}

} // namespace

// Any Exception gives "", so the caller cannot tell an unreadable file from one without such
// segments.
std::string ReadJPEGCarriedSegments(const std::string& fileName)
{
    try {
        FileReader in(fileName);
        return collectSegments(in);
    } catch (const Exception&) {
        return "";
    }
}

std::string JPEGCarriedSegmentsFromBytes(const uint8_t* data, size_t size)
{
    MemoryReader in(data, size);
    return collectSegments(in);
}

// The pixel sizes in EXIF are always set to width and height; the orientation changes only when
// upright is set. Other segments pass through unchanged.
std::string FitJPEGCarriedSegments(const std::string& segments, int width, int height, bool upright)
{
    std::string out;
    size_t pos = 0;
    while (segments.size() - pos >= 4) {
        const size_t length = size_t(uint8_t(segments[pos + 2])) << 8 | uint8_t(segments[pos + 3]);
        if (length < 2 || segments.size() - pos - 2 < length)
            break;
        std::string segment = segments.substr(pos, length + 2);
        // Moves on before the checks, so that continue drops this one segment and not those after
        // it.
        pos += length + 2;
        static const char kExif[] = {'E', 'x', 'i', 'f', 0, 0};
        static const char kXmp[] = "http://ns.adobe.com/xap/1.0/";
        const bool app1 = uint8_t(segment[1]) == kAPP1;
        // Ten bytes are the 4-byte segment header and the 6-byte signature; the TIFF block starts
        // right behind them.
        const bool exif = app1 && segment.size() >= 10 && segment.compare(4, 6, kExif, 6) == 0;
        if (exif && !fitExif(segment, 10, width, height, upright))
            continue;
        // sizeof counts the closing zero byte, which is part of the signature in the segment.
        if (upright && app1 && segment.compare(4, sizeof kXmp, kXmp, sizeof kXmp) == 0)
            uprightXmp(segment);
        out += segment;
    }
    return out;
}

std::string InsertJPEGSegments(const std::string& jpeg, const std::string& segments)
{
    if (segments.empty() || jpeg.size() < 2)
        return jpeg;
    // JFIF wants its APP0 directly after the start marker, so the segments go behind any leading
    // APP0. With one of length 16 they start at byte 20.
    size_t pos = 2;
    while (jpeg.size() - pos >= 4 && uint8_t(jpeg[pos]) == 0xFF && uint8_t(jpeg[pos + 1]) == kAPP0) {
        const size_t length = size_t(uint8_t(jpeg[pos + 2])) << 8 | uint8_t(jpeg[pos + 3]);
        if (length < 2 || jpeg.size() - pos - 2 < length)
            break;
        pos += 2 + length;
    }
    std::string out;
    out.reserve(jpeg.size() + segments.size());
    out.append(jpeg, 0, pos);
    out += segments;
    out.append(jpeg, pos, std::string::npos);
    return out;
}

std::string ProgramJPEGComment() { return "File written by: Lorvantica QN " + ProgramVersionText(); }
