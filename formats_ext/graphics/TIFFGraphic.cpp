/*
 * Decodes the first image of a TIFF stream into a bitmap, and the TIFF preview inside an EPS file
 * by the same path. ReadImageHeader sets stream_, basePosition_ and the byte order, loads the tag
 * directory into IFD_ and fills ImageProperties; the tag readers depend on that state and must not
 * run before it. LoadFromStream then sets up colorManager_, picks a decoder, works out the strip
 * layout and checks that the file can hold the picture before allocating it. readStrips finally
 * unpacks one strip at a time, brings its rows into whole pixels and converts them into scan
 * lines. Unsupported or implausible files end in an exception before the bitmap is sized.
 */
#include "formats_ext/graphics/TIFFGraphic.h"

#include "formats_ext/graphics/GraphicCompression.h"
#include "platform/filestreams/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const char* const kFormatName = "TIF/TIFF";

enum : uint16_t {
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagFillOrder = 266,
    tagStripOffsets = 273,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagXResolution = 282,
    tagYResolution = 283,
    tagPlanarConfig = 284,
    tagGroup3Options = 292,
    tagResolutionUnit = 296,
    tagPredictor = 317,
    tagColorMap = 320,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagExtraSamples = 338,
    tagJPEGTables = 347,
    tagYCbCrCoefficients = 529,
    tagYCbCrSubSampling = 530,
};

// Bytes of one value by TIFF type; 0 for types the reader does not know.
int typeSize(uint16_t type)
{
    // Indexed by the type number: type 3 takes 2 bytes, type 5, a fraction, takes 8. Callers must
    // test for 0 before they divide by the result.
    static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < std::size(sizes) ? sizes[type] : 0;
}

// Whole-number types are 1 to 9 without 5, which is a fraction. Each of them has a size above 0 in
// typeSize, so ReadCardinals can divide by it.
bool integerType(uint16_t type) { return type != 0 && type <= 9 && type != 5; }
bool byteType(uint16_t type) { return type == 1 || type == 2 || type == 6 || type == 7; }

// Naming a scheme here does not mean that it can be unpacked: tag value 5 becomes ctLZW, for
// instance, and LoadFromStream still refuses it because its switch has no decoder for it.
uint8_t compressionOf(uint32_t tag)
{
    switch (tag) {
    case 1: return ctNone;
    case 2: return ctFaxRLE;
    case 3: return ctFax3;
    case 4: return ctFax4;
    case 5: return ctLZW;
    case 6: return ctOJPEG;
    case 7: return ctJPEG;
    case 8:
    case 32946: return ctLZ77;
    case 32766: return ctNext;
    case 32771: return ctFaxRLEW;
    case 32773: return ctPackedBits;
    case 32809: return ctThunderscan;
    case 32895: return ctIT8CTPAD;
    case 32896: return ctIT8LW;
    case 32897: return ctIT8MP;
    case 32898: return ctIT8BL;
    case 32908: return ctPixarFilm;
    case 32909: return ctPixarLog;
    case 32947: return ctDCS;
    case 34661: return ctJBIG;
    default: return ctUnknown;
    }
}

// Values 0 and 1 are both grey and differ in whether 0 is white or black, which ReadImageHeader
// records as ifMinIsWhite. RGB with a fourth sample is taken as RGBA, also when more samples
// follow.
uint8_t schemeOf(uint32_t photometric, uint32_t samples)
{
    switch (photometric) {
    case 0:
    case 1: return csG;
    case 2: return samples < 4 ? csRGB : csRGBA;
    case 3: return csIndexed;
    case 5: return csCMYK;
    case 6: return csYCbCr;
    case 8: return csCIELab;
    default: return csUnknown;
    }
}

// Limits instead of wrapping, so a value of 256 becomes 255 and cannot pass for 0.
uint8_t toByte(uint32_t v) { return uint8_t(std::min<uint32_t>(v, 255)); }

// One packed picture's data handed to the decoders, over all strips, is at most this many times
// the file plus a slack: well-formed files stay far below it, while strips that all claim the
// whole file cannot make a small file take quadratic time.
constexpr int64_t kPackedBudgetFactor = 4;
// A file of 1000 bytes may thus hand 4000 + 1048576 = 1052576 packed bytes to the decoder.
// readStrips subtracts what it takes from this amount.
constexpr int64_t kPackedBudgetSlack = int64_t(1) << 20;

// The most bytes one byte of well-formed data can unpack to in each coding: PackBits makes 128
// from 2, deflate at most 1032 from 1, a fax make-up code 2560 pixels from 12 bits, a JPEG block
// of 64 samples at least 2 bits, ThunderScan 63 pixels from a byte.
int64_t greatestExpansion(uint8_t compression)
{
    switch (compression) {
    case ctPackedBits: return 64;
    case ctFax3:
    case ctFaxRLE:
    case ctFaxRLEW: return 256;
    case ctLZ77:
    case ctJPEG: return 1032;
    case ctThunderscan: return 32;
    default: return 1;
    }
}

// Calls FinishDecoding when a load leaves early; the normal path finishes the decoder itself.
class TDecoderFinisher {
public:
    explicit TDecoderFinisher(TDecoder* decoder) : decoder_(decoder) {}
    ~TDecoderFinisher()
    {
        // Null means raw data without a decoder, or that Finish has already run.
        if (!decoder_)
            return;
        // The destructor may run while another exception is unwinding, and a second one leaving it
        // would end the program, so it is dropped here. Finish lets its exception through.
        try {
            decoder_->FinishDecoding();
        } catch (const Exception&) {
        }
    }
    TDecoderFinisher(const TDecoderFinisher&) = delete;
    TDecoderFinisher& operator=(const TDecoderFinisher&) = delete;
    void Finish()
    {
        // The pointer is cleared before the call, so if FinishDecoding throws, the destructor does
        // not call it a second time.
        TDecoder* d = decoder_;
        decoder_ = nullptr;
        if (d)
            d->FinishDecoding();
    }

private:
    // Not owned; the decoder must outlive this object.
    TDecoder* decoder_;
};

}  // namespace

// --- directory access ---

bool TTIFFGraphic::FindTag(uint16_t tag, size_t& position) const
{
    // The binary search needs IFD_ sorted by tag, which readDirectory sees to.
    const auto it = std::lower_bound(IFD_.begin(), IFD_.end(), tag,
                                     [](const TIFDEntry& e, uint16_t t) { return e.Tag < t; });
    // For a missing tag this is the place where it would be inserted, possibly the end, so callers
    // use the position only when the result is true.
    position = size_t(it - IFD_.begin());
    return it != IFD_.end() && it->Tag == tag;
}

// Decodes one value in the file's byte order. Signed types are sign-extended into the 32 bits: a
// type 6 byte of FF comes back as 0xFFFFFFFF, which ReadFloats casts back to -1. Fractions and
// floating types give 0 here and are handled in ReadFloats.
uint32_t TTIFFGraphic::valueAt(const TIFDEntry& entry, const uint8_t* data) const
{
    const bool big = ImageProperties.Options & ifBigEndian;
    switch (entry.DataType) {
    case 1:
    case 2:
    case 7: return data[0];
    case 6: return uint32_t(int32_t(int8_t(data[0])));
    case 3: return big ? uint32_t(data[0]) << 8 | data[1] : GetLE16(data);
    case 8: return uint32_t(int32_t(int16_t(big ? uint32_t(data[0]) << 8 | data[1] : GetLE16(data))));
    case 4:
    case 9: return big ? GetBE32(data) : GetLE32(data);
    default: return 0;
    }
}

std::vector<uint8_t> TTIFFGraphic::entryData(const TIFDEntry& entry, uint32_t maxCount)
{
    const int size = typeSize(entry.DataType);
    if (size == 0 || !stream_)
        return {};
    int64_t count = std::min(entry.DataLength, maxCount);
    // Values of 4 bytes or fewer in total sit in the entry itself, larger ones at the offset: two
    // 2-byte values are inline, three are not. The declared count decides this, not the capped
    // one, since it determines where the file put the data. The product is taken in 64 bits
    // because the count may be near 2^32.
    if (int64_t(entry.DataLength) * size <= 4) {
        return std::vector<uint8_t>(entry.Field, entry.Field + count * size);
    }
    // Counts are bounded by what the stream holds, so a lying count allocates nothing.
    const int64_t at = basePosition_ + int64_t(entry.Offset);
    const int64_t left = stream_->Size() - at;
    count = std::min<int64_t>(count, left > 0 ? left / size : 0);
    std::vector<uint8_t> data(static_cast<size_t>(count * size));
    if (count > 0) {
        stream_->SetPosition(at);
        const int64_t got = stream_->Read(data.data(), int64_t(data.size()));
        // A short read is cut back to whole values: 7 bytes of 2-byte values leave 6.
        data.resize(static_cast<size_t>(std::max<int64_t>(got, 0) / size * size));
    }
    return data;
}

// Gives the value of a tag that holds exactly one. With another count the result is the entry's
// raw 4-byte field, usually a file offset, so callers expecting several values use ReadCardinals.
// A missing tag gives a count of 0 and the default, and a type not listed below also gives the
// default.
uint32_t TTIFFGraphic::ReadValueAndCount(uint16_t tag, uint32_t& count, uint32_t defaultValue)
{
    size_t i;
    count = 0;
    if (!FindTag(tag, i))
        return defaultValue;
    const TIFDEntry& e = IFD_[i];
    count = e.DataLength;
    if (count != 1)
        return e.Offset;
    const uint16_t t = e.DataType;
    // A single value of these types takes at most 4 bytes, so it is in the entry and the stream is
    // not touched.
    if (t == 1 || t == 3 || t == 4 || t == 8 || t == 9)
        return valueAt(e, e.Field);
    return defaultValue;
}

uint32_t TTIFFGraphic::ReadValue(uint16_t tag, uint32_t defaultValue)
{
    uint32_t count;
    return ReadValueAndCount(tag, count, defaultValue);
}

// Returns the values as 32-bit numbers, or an empty list for a missing tag or a type that is not a
// whole number. The list may be shorter than the declared count when the stream ends early, so
// callers check its size.
std::vector<uint32_t> TTIFFGraphic::ReadCardinals(uint16_t tag)
{
    size_t i;
    if (!FindTag(tag, i) || !integerType(IFD_[i].DataType))
        return {};
    const TIFDEntry e = IFD_[i];
    const int size = typeSize(e.DataType);
    const std::vector<uint8_t> data = entryData(e, e.DataLength);
    std::vector<uint32_t> values(data.size() / size_t(size));
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = valueAt(e, data.data() + k * size_t(size));
    return values;
}

std::vector<uint8_t> TTIFFGraphic::ReadBytes(uint16_t tag)
{
    size_t i;
    if (!FindTag(tag, i))
        return {};
    const TIFDEntry e = IFD_[i];
    // Byte types are returned as stored. Wider whole numbers are narrowed one by one, so two
    // 2-byte values of 2 give the bytes 2, 2; types that are not whole numbers come out empty.
    if (byteType(e.DataType))
        return entryData(e, e.DataLength);
    const std::vector<uint32_t> values = ReadCardinals(tag);
    return std::vector<uint8_t>(values.begin(), values.end());
}

std::vector<float> TTIFFGraphic::ReadFloats(uint16_t tag)
{
    size_t i;
    if (!FindTag(tag, i))
        return {};
    const TIFDEntry e = IFD_[i];
    const bool big = ImageProperties.Options & ifBigEndian;
    auto long32 = [big](const uint8_t* p) { return big ? GetBE32(p) : GetLE32(p); };
    std::vector<float> values;
    switch (e.DataType) {
    case 5:
    case 10: {
        const std::vector<uint8_t> data = entryData(e, e.DataLength);
        // Each fraction is a numerator and a denominator of 4 bytes: 300 over 1 gives 300. A
        // denominator of 0 gives 0 instead of infinity, and the signed type reads both parts as
        // signed.
        for (size_t k = 0; k + 8 <= data.size(); k += 8) {
            const uint32_t n = long32(&data[k]), d = long32(&data[k + 4]);
            double v = 0;
            if (d != 0)
                v = e.DataType == 5 ? double(n) / double(d) : double(int32_t(n)) / double(int32_t(d));
            values.push_back(float(v));
        }
        break;
    }
    case 11: {
        const std::vector<uint8_t> data = entryData(e, e.DataLength);
        for (size_t k = 0; k + 4 <= data.size(); k += 4) {
            const uint32_t bits = long32(&data[k]);
            float f;
            std::memcpy(&f, &bits, 4);
            values.push_back(f);
        }
        break;
    }
    case 12: {
        const std::vector<uint8_t> data = entryData(e, e.DataLength);
        for (size_t k = 0; k + 8 <= data.size(); k += 8) {
            // The high half comes first in big-endian files and second in little-endian ones;
            // long32 has already put the bytes within each half in order.
            const uint64_t hi = long32(&data[k + (big ? 0 : 4)]), lo = long32(&data[k + (big ? 4 : 0)]);
            const uint64_t bits = hi << 32 | lo;
            double d;
            std::memcpy(&d, &bits, 8);
            values.push_back(float(d));
        }
        break;
    }
    default: {
        // valueAt returned these types sign-extended but in an unsigned number, so they are cast
        // back before the conversion: 0xFFFFFFFF has to become -1 and not about 4.29 thousand
        // million.
        const bool signedType = e.DataType == 6 || e.DataType == 8 || e.DataType == 9;
        for (uint32_t v : ReadCardinals(tag))
            values.push_back(signedType ? float(int32_t(v)) : float(v));
        break;
    }
    }
    return values;
}

float TTIFFGraphic::ReadFloat(uint16_t tag, float defaultValue)
{
    const std::vector<float> values = ReadFloats(tag);
    return values.empty() ? defaultValue : values[0];
}

// Loads the directory at offset, counted from basePosition_. The old entries go first, so a
// failure leaves an empty directory instead of the previous one.
bool TTIFFGraphic::readDirectory(uint32_t offset)
{
    IFD_.clear();
    TStream& s = *stream_;
    const int64_t at = basePosition_ + int64_t(offset);
    if (at + 2 > s.Size())
        return false;
    s.SetPosition(at);
    uint8_t b[2];
    if (s.Read(b, 2) != 2)
        return false;
    const bool big = ImageProperties.Options & ifBigEndian;
    // Entries cut off by the end of the stream are left out.
    const int64_t count = std::min<int64_t>(big ? uint32_t(b[0]) << 8 | b[1] : GetLE16(b), (s.Size() - at - 2) / 12);
    std::vector<uint8_t> raw(static_cast<size_t>(count * 12));
    s.ReadBuffer(raw.data(), int64_t(raw.size()));
    IFD_.resize(size_t(count));
    for (size_t i = 0; i < IFD_.size(); ++i) {
        const uint8_t* p = &raw[i * 12];
        TIFDEntry& e = IFD_[i];
        e.Tag = big ? uint16_t(p[0] << 8 | p[1]) : GetLE16(p);
        e.DataType = big ? uint16_t(p[2] << 8 | p[3]) : GetLE16(p + 2);
        e.DataLength = big ? GetBE32(p + 4) : GetLE32(p + 4);
        // The last 4 bytes are kept twice. Offset is their value as one number; Field holds them
        // as stored, for values that sit in the entry. In a big-endian file a 2-byte 8 is 00 08 00
        // 00: Offset would be 0x00080000, while valueAt on Field gives 8.
        e.Offset = big ? GetBE32(p + 8) : GetLE32(p + 8);
        std::memcpy(e.Field, p + 8, 4);
    }
    // FindTag searches by halves, so the order is established here whatever the file has. When a
    // tag occurs twice, which entry is found is not defined, as std::sort does not keep equal
    // elements in order.
    std::sort(IFD_.begin(), IFD_.end(), [](const TIFDEntry& a, const TIFDEntry& b) { return a.Tag < b.Tag; });
    return true;
}

// --- TTIFFGraphic ---

bool TTIFFGraphic::CanLoadStream(TStream& stream)
{
    const int64_t start = stream.Position();
    const int64_t left = stream.Size() - start;
    if (left <= 8)
        return false;
    uint8_t b[8];
    const bool read = stream.Read(b, 8) == 8;
    stream.SetPosition(start);
    if (!read)
        return false;
    const bool little = b[0] == 'I' && b[1] == 'I', big = b[0] == 'M' && b[1] == 'M';
    if (!little && !big)
        return false;
    const uint32_t version = big ? uint32_t(b[2] << 8 | b[3]) : GetLE16(b + 2);
    // The first directory offset counts from the start of the TIFF data and must fall inside what
    // is left of the stream.
    const uint32_t first = big ? GetBE32(b + 4) : GetLE32(b + 4);
    return version == 42 && int64_t(first) < left;
}

// Fills ImageProperties from image number index, counted from 0, and returns false when the
// signature, the directory chain or the size is unusable. The order matters: the byte order is set
// before the directory is read, and the directory before the first tag.
bool TTIFFGraphic::ReadImageHeader(TStream& stream, uint32_t index)
{
    TExtendedGraphic::ReadImageHeader(stream, index);
    // State from an earlier load is dropped here, as the same object may read several images.
    IFD_.clear();
    associatedAlpha_ = false;
    stream_ = &stream;
    basePosition_ = stream.Position();
    TImageProperties& p = ImageProperties;

    uint8_t b[8];
    if (stream.Read(b, 8) != 8)
        return false;
    const bool big = b[0] == 'M' && b[1] == 'M';
    if (!big && !(b[0] == 'I' && b[1] == 'I'))
        return false;
    if (big)
        p.Options |= ifBigEndian;
    p.Version = big ? uint32_t(b[2] << 8 | b[3]) : GetLE16(b + 2);
    p.FirstIFD = big ? GetBE32(b + 4) : GetLE32(b + 4);
    if (p.Version != 42)
        return false;

    // Each further image: skip the entries and follow the next offset. A directory needs at
    // least 6 bytes, so more steps than that many directories fit means a cycle.
    uint32_t offset = p.FirstIFD;
    const int64_t size = stream.Size();
    for (uint32_t i = 0; i < index; ++i) {
        if (int64_t(i) > size / 6)
            return false;
        const int64_t at = basePosition_ + int64_t(offset);
        if (at < 0 || at + 2 > size)
            return false;
        stream.SetPosition(at);
        uint8_t c[4];
        if (stream.Read(c, 2) != 2)
            return false;
        const uint32_t entries = big ? uint32_t(c[0] << 8 | c[1]) : GetLE16(c);
        // The link to the next directory follows the entries: with 10 entries it is at + 2 + 120.
        stream.SetPosition(at + 2 + int64_t(entries) * 12);
        if (stream.Read(c, 4) != 4)
            return false;
        offset = big ? GetBE32(c) : GetLE32(c);
        // A link of 0 ends the chain, so the requested image does not exist.
        if (offset == 0)
            return false;
    }
    if (!readDirectory(offset))
        return false;

    // Sizes beyond 2^31 - 1 read as 0 or below and are refused like 0.
    p.Width = int32_t(ReadValue(tagImageWidth, 0));
    p.Height = int32_t(ReadValue(tagImageLength, 0));
    if (p.Width <= 0 || p.Height <= 0)
        return false;

    const std::vector<uint32_t> bits = ReadCardinals(tagBitsPerSample);
    // One depth is used for all samples, that of the first; a missing tag means 1 bit.
    p.BitsPerSample = toByte(bits.empty() ? 1 : bits[0]);
    const uint32_t samples = ReadValue(tagSamplesPerPixel, 1);
    p.SamplesPerPixel = toByte(samples);
    p.BitsPerPixel = toByte(uint32_t(p.BitsPerSample) * p.SamplesPerPixel);
    // TIFF's default for a missing compression tag is 1, none.
    p.Compression = compressionOf(ReadValue(tagCompression, 1));
    const uint32_t photometric = ReadValue(tagPhotometric, 0);
    // The full sample count is passed, not the byte limited to 255 in the properties.
    p.ColorScheme = schemeOf(photometric, samples);
    if (photometric == 0)
        p.Options |= ifMinIsWhite;
    if (ReadValue(tagFillOrder, 1) == 2)
        p.Options |= ifReversed;

    // The list is never left empty, because stripsHoldPicture and readStrips index it with size()
    // - 1. A missing tag, or a first value of 0xFFFFFFFF, means that one strip holds the whole
    // picture.
    p.RowsPerStrip = ReadCardinals(tagRowsPerStrip);
    if (p.RowsPerStrip.empty() || p.RowsPerStrip[0] == 0xFFFFFFFFu)
        p.RowsPerStrip = {uint32_t(p.Height)};

    p.XResolution = ReadFloat(tagXResolution, 0);
    p.YResolution = ReadFloat(tagYResolution, 0);
    // Unit 3 is the centimetre; the resolution is kept per inch, so 100 per centimetre becomes
    // 254.
    if (ReadValue(tagResolutionUnit, 2) == 3) {
        p.XResolution *= 2.54f;
        p.YResolution *= 2.54f;
    }
    p.PlanarConfig = ReadValue(tagPlanarConfig, 0);
    group3Options_ = ReadValue(tagGroup3Options, 0);
    p.Predictor = ReadValue(tagPredictor, 0);
    p.TileWidth = ReadValue(tagTileWidth, 0);
    p.TileLength = ReadValue(tagTileLength, 0);
    if (p.TileWidth != 0 && p.TileLength != 0)
        p.Options |= ifTiled;

    size_t position;
    if (FindTag(tagExtraSamples, position)) {
        const std::vector<uint32_t> extra = ReadCardinals(tagExtraSamples);
        // Values 0 to 2 count as alpha, a greater one clears HasAlpha. std::all_of is true for an
        // empty list, so emptiness is tested separately before extra[0] is read; the value 1 there
        // means the colours are premultiplied.
        p.HasAlpha = std::all_of(extra.begin(), extra.end(), [](uint32_t v) { return v <= 2; });
        associatedAlpha_ = p.HasAlpha && !extra.empty() && extra[0] == 1;
    }

    yCbCrCoefficients_.clear();
    if (p.ColorScheme == csYCbCr) {
        const std::vector<uint8_t> sub = ReadBytes(tagYCbCrSubSampling);
        // Without two usable factors the chroma is taken as halved in both directions, the TIFF
        // default.
        p.YCbCrSubSampling = sub.size() >= 2 ? std::vector<uint8_t>{sub[0], sub[1]} : std::vector<uint8_t>{2, 2};
        yCbCrCoefficients_ = ReadFloats(tagYCbCrCoefficients);
        if (yCbCrCoefficients_.empty())
            yCbCrCoefficients_ = {0.299f, 0.587f, 0.114f};
    }
    return true;
}

// Turns a row of differences back into samples, in place and from left to right, since each sum
// needs the finished pixel before it. The first pixel is stored plain. For 8-bit RGB the bytes 10,
// 20, 30, 5, 0, 255 become 10, 20, 30, 15, 20, 29, the sums wrapping at 256.
void TTIFFGraphic::undoPredictor(uint8_t* row, int64_t bytesPerLine) const
{
    const TImageProperties& p = ImageProperties;
    // Differences run per sample, from each pixel to the next.
    const int64_t samples = std::max<int64_t>(p.SamplesPerPixel, 1);
    if (p.BitsPerSample == 16) {
        const bool big = p.Options & ifBigEndian;
        // The bound keeps both bytes of the word inside the row. The sum wraps at 65536 and is
        // written back in the file's byte order, because the colour manager swaps the bytes later.
        for (int64_t i = samples; 2 * i + 1 < bytesPerLine; ++i) {
            uint8_t* w = row + 2 * i;
            const uint8_t* v = row + 2 * (i - samples);
            const uint16_t sum =
                big ? uint16_t((w[0] << 8 | w[1]) + (v[0] << 8 | v[1])) : uint16_t(GetLE16(w) + GetLE16(v));
            if (big)
                PutBE16(w, sum);
            else
                PutLE16(w, sum);
        }
        return;
    }
    for (int64_t i = samples; i < bytesPerLine; ++i)
        row[i] = uint8_t(row[i] + row[i - samples]);
}

void TTIFFGraphic::LoadFromStream(TStream& stream)
{
    TLoadGuard guard(*this);
    if (!ReadImageHeader(stream, 0))
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});
    TImageProperties& p = ImageProperties;
    // Tiles are not decoded; a blank picture would look like a successful load.
    if (p.Options & ifTiled)
        RaiseGraphicErrorFmt(gesUnsupportedFeature, {"Tiled images are", kFormatName});

    progressRect_ = Rect(0, 0, 0, 1);
    Progress(psStarting, 0, false, "Preparing...");
    const std::vector<uint32_t> offsets = ReadCardinals(tagStripOffsets);
    const std::vector<uint32_t> byteCounts = ReadCardinals(tagStripByteCounts);
    // Without strips there is no picture, only a blank one of the declared size.
    if (offsets.empty())
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});

    TColorManager& cm = colorManager_;
    const bool big = p.Options & ifBigEndian;
    cm.SourceOptions = big ? coNeedByteSwap : 0;
    cm.TargetOptions = 0;
    cm.SetSourceSampleBits(p.BitsPerSample);
    // Single-plane pictures become 1-, 4- or 8-bit bitmaps: other depths are widened, since no
    // bitmap holds 2-bit pixels and the packed converter scales the samples.
    uint8_t targetBits = p.BitsPerSample == 16 ? 8 : p.BitsPerSample;
    // So 2 bits become 4, while 3, 5, 6 and 7 bits become 8; 1, 4 and 8 stay as they are.
    if ((p.ColorScheme == csIndexed || p.ColorScheme == csG) && p.BitsPerSample != 1 && p.BitsPerSample != 4 &&
        p.BitsPerSample <= 8)
        targetBits = p.BitsPerSample == 2 ? 4 : 8;
    // Colour samples of fewer than 8 bits: RGB is widened to 8 bits; the other colour converters
    // know 8 and 16 bits only and would leave the picture black.
    const bool colour = p.ColorScheme >= csRGB && p.ColorScheme <= csPhotoYCC;
    if (colour && p.BitsPerSample < 8) {
        if (p.ColorScheme != csRGB && p.ColorScheme != csRGBA)
            RaiseGraphicErrorFmt(gesInvalidColorFormat, {kFormatName});
        targetBits = 8;
    }
    cm.SetTargetSampleBits(targetBits);
    const bool jpeg = p.Compression == ctJPEG || p.Compression == ctOJPEG;
    // The JPEG decoder hands over blue, green, red pixels, so for JPEG the scheme named in the
    // file no longer describes the source.
    uint8_t source = jpeg ? uint8_t(csBGR) : p.ColorScheme;
    uint8_t target;
    switch (p.ColorScheme) {
    case csIndexed:
        if (p.HasAlpha)
            source = csGA;
        target = csIndexed;
        break;
    case csRGB: target = csBGR; break;
    case csRGBA: target = csBGRA; break;
    case csCMY:
    case csCMYK:
    case csCIELab:
    case csYCbCr: target = csBGR; break;
    default: target = source; break;
    }
    cm.SetSourceColorScheme(source);
    cm.SetTargetColorScheme(target);
    cm.SetSourceSampleCount(p.SamplesPerPixel);
    // A grey level or an index becomes one pixel value whatever samples follow it (an alpha the
    // picture does not show): the grey palette then has the levels of that value's depth.
    const bool oneValue = target == csIndexed || target == csG;
    cm.SetTargetSampleCount(p.ColorScheme == csCMYK ? 3 : oneValue ? 1 : p.SamplesPerPixel);
    if (p.ColorScheme == csCIELab)
        cm.SourceOptions |= coLabByteRange;
    // An index with an alpha beside it is still shown as one 8-bit pixel, so that case is fixed
    // here instead of being asked of the colour manager.
    const TPixelFormat format = source == csGA ? pf8bit : cm.PixelFormatFor(csTarget);
    if (format == pfCustom)
        RaiseGraphicErrorFmt(gesInvalidColorFormat, {kFormatName});

    // The decoder is chosen before the picture is allocated: a refused file costs nothing.
    std::unique_ptr<TDecoder> decoder;
    const uint32_t width = uint32_t(p.Width);
    const bool reversed = p.Options & ifReversed;
    switch (p.Compression) {
    // The decoder stays null for raw strips; readStrips and stripsHoldPicture take that as the
    // sign that byte counts are not needed.
    case ctNone: break;
    case ctPackedBits: decoder = std::make_unique<TPackbitsRLEDecoder>(); break;
    case ctFax3:
        // The decoder knows one-dimensional rows only: two-dimensional or uncompressed-mode rows
        // would come out as noise.
        if (group3Options_ & 3)
            RaiseGraphicErrorFmt(gesUnsupportedFeature, {"The compression scheme is", kFormatName});
        decoder = std::make_unique<TCCITTFax3Decoder>(group3Options_, reversed, width, false);
        break;
    case ctFaxRLE: decoder = std::make_unique<TCCITTMHDecoder>(group3Options_, reversed, width, false); break;
    case ctFaxRLEW: decoder = std::make_unique<TCCITTMHDecoder>(group3Options_, reversed, width, true); break;
    case ctLZ77: decoder = std::make_unique<TLZ77Decoder>(1, true); break;
    case ctJPEG:
        // The shared tables go into the properties before the decoder is built, since it is given
        // those properties.
        p.JPEGTables = ReadBytes(tagJPEGTables);
        decoder = std::make_unique<TTIFFJPEGDecoder>(p);
        break;
    case ctThunderscan: decoder = std::make_unique<TThunderDecoder>(width); break;
    default: RaiseGraphicErrorFmt(gesUnsupportedFeature, {"The compression scheme is", kFormatName});
    }

    const int64_t height = p.Height;
    // From the samples' own product, not the properties' byte: 16 bits by 16 samples is 256.
    const int64_t bytesPerLine = (int64_t(p.BitsPerSample) * p.SamplesPerPixel * width + 7) / 8;
    StripLayout layout;
    if (p.PlanarConfig == 2 && p.SamplesPerPixel > 1) {
        // The JPEG decoder hands over whole pixels, never one sample's plane.
        if (jpeg)
            RaiseGraphicErrorFmt(gesUnsupportedFeature, {"The compression scheme is", kFormatName});
        // Each sample has its own run of strips: 12 offsets and 3 samples give 4 strips a plane.
        // Fewer offsets than planes would give 0 and are refused.
        layout.planes = p.SamplesPerPixel;
        layout.stripsPerPlane = offsets.size() / size_t(layout.planes);
        layout.planeLine = (int64_t(p.BitsPerSample) * width + 7) / 8;
        if (layout.stripsPerPlane == 0)
            RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});
    } else {
        layout.stripsPerPlane = offsets.size();
        layout.planeLine = bytesPerLine;
    }
    // JPEG strips are subsampled inside the JPEG data; other YCbCr strips hold data units.
    if (p.ColorScheme == csYCbCr && !jpeg) {
        const auto& sub = p.YCbCrSubSampling;
        cm.SetYCbCr(yCbCrCoefficients_, sub[0], sub[1]);  // refuses factors other than 1, 2, 4
        if (sub[0] * sub[1] > 1) {
            if (p.BitsPerSample != 8 || p.SamplesPerPixel != 3 || layout.planes > 1)
                RaiseGraphicErrorFmt(gesInvalidColorFormat, {kFormatName});
            // A data unit covers sub[0] by sub[1] pixels. The units in a row are rounded up, so
            // with a factor of 2 a width of 101 needs 51 of them, the last one half used.
            layout.blockColumns = sub[0];
            layout.blockRows = sub[1];
            layout.unitsPerRow = (int64_t(width) + sub[0] - 1) / sub[0];
        }
    }
    // Bitmap rows are padded to 4 bytes: 101 pixels of 24 bits are 2424 bits, which gives 76 words
    // or 304 bytes.
    const int64_t targetLine = (int64_t(width) * BitsOfPixelFormat(format) + 31) / 32 * 4;
    // The picture and the largest strip's rows are held at once; together they stay under the cap.
    const int64_t stripRows = std::min<int64_t>(
        *std::max_element(p.RowsPerStrip.begin(), p.RowsPerStrip.end()), height);
    if (uint64_t(targetLine) * uint64_t(height) + uint64_t(layout.stored(stripRows + 1)) > kMaxPictureBytes)
        RaiseGraphicErrorFmt(gesInvalidImage, {kFormatName});
    p.BytesPerLine = uint32_t(bytesPerLine);
    // This comes before SetSize, so a small file that declares a huge picture fails without the
    // memory being claimed.
    if (!stripsHoldPicture(offsets, byteCounts, layout, decoder != nullptr))
        RaiseGraphicErrorFmt(gesStreamReadError, {kFormatName});
    SetPixelFormat(format);
    SetSize(int(width), int(height));
    progressRect_.Right = int(width);

    if (target == csIndexed || target == csG || target == csGA) {
        std::vector<TRGBQuad> palette;
        if (target == csIndexed) {
            size_t i;
            // The map is copied as raw bytes into a table of 2-byte values, so other types are
            // left out and no palette is set for them.
            if (FindTag(tagColorMap, i) && typeSize(IFD_[i].DataType) == 2) {
                // At most 768 values (three planes of 256) fit the map.
                const uint32_t count = std::min<uint32_t>(IFD_[i].DataLength, 768);
                const std::vector<uint8_t> data = entryData(IFD_[i], count);
                // Cleared first, so that a map cut off by the end of the stream leaves its missing
                // part at zero.
                colorMap_.fill(0);
                if (!data.empty())
                    std::memcpy(colorMap_.data(), data.data(), data.size());
                // The map lists the reds, then the greens, then the blues. For 16 colours there
                // are 48 values, so n is 16 and the planes begin at 0, 16 and 32; each plane is n
                // * 2 bytes long.
                const uint32_t n = count / 3;
                palette = cm.MakeColorMapPalette({&colorMap_[0], &colorMap_[n], &colorMap_[2 * n]}, size_t(n) * 2, 6,
                                                 int(n), false);
            }
        } else {
            palette = cm.MakeGreyPalette(p.Options & ifMinIsWhite);
        }
        if (!palette.empty()) {
            // Indices beyond a short map show black.
            palette.resize(size_t(1) << std::min(BitsOfPixelFormat(format), 8));
            Palette() = std::move(palette);
        }
    }
    if (p.ColorScheme == csYCbCr && jpeg) {
        const auto& sub = p.YCbCrSubSampling;
        cm.SetYCbCr(yCbCrCoefficients_, sub[0], sub[1]);
    }

    // Declared after the decoder, so it is destroyed first and can still call it. It is in place
    // before StartDecoding, so a failure there or in a strip also ends with FinishDecoding.
    TDecoderFinisher finisher(decoder.get());
    if (decoder)
        decoder->StartDecoding();
    Progress(psEnding, 0, false);
    Progress(psStarting, 0, false, "Transfering...");
    readStrips(decoder.get(), offsets, byteCounts, layout, bytesPerLine);
    // Called explicitly before the commit, so that an error raised while finishing fails the load
    // instead of being dropped by the destructor.
    finisher.Finish();
    Progress(psEnding, 100, false);
    guard.Commit();
}

namespace {

// One row of whole pixels from the rows of each sample's plane.
void interleavePlanes(const std::vector<const uint8_t*>& planes, uint8_t* out, int64_t width, int bits)
{
    // Whole-byte samples are copied plane by plane for each pixel, 1 byte at 8 bits and 2 at 16,
    // with the byte order unchanged.
    if (bits % 8 == 0) {
        const size_t bytes = size_t(bits / 8);
        for (int64_t x = 0; x < width; ++x)
            for (const uint8_t* plane : planes) {
                std::memcpy(out, plane + size_t(x) * bytes, bytes);
                out += bytes;
            }
        return;
    }
    // Smaller samples are moved bit by bit, highest bit first. The counter at runs on through the
    // output row, while from is the position in the plane: at 4 bits, pixel 3 starts at bit 12,
    // the low half of byte 1. Bits are cleared as well as set, because the output buffer still
    // holds the previous row.
    uint64_t at = 0;
    for (int64_t x = 0; x < width; ++x)
        for (const uint8_t* plane : planes)
            for (int b = 0; b < bits; ++b, ++at) {
                const uint64_t from = uint64_t(x) * uint64_t(bits) + uint64_t(b);
                const uint8_t mask = uint8_t(0x80 >> (at & 7));
                if ((plane[from >> 3] >> (7 - (from & 7))) & 1)
                    out[at >> 3] |= mask;
                else
                    out[at >> 3] &= uint8_t(~mask);
            }
}

// Row r of a strip of subsampled YCbCr data units as whole pixels (Y, Cb, Cr): each pixel takes
// its own luma and the chroma of its block, as libtiff's RGBA reading does.
void expandDataUnits(const uint8_t* strip, int64_t r, int h, int v, int64_t unitsPerRow, uint8_t* out, int64_t width)
{
    // A unit holds h * v luma bytes and then one Cb and one Cr, so 6 bytes for 2 by 2.
    const int unitBytes = h * v + 2;
    // The integer division must come first: it picks the row of units. With v = 2 and 51 units a
    // row, row 5 lies in unit row 2, at byte 2 * 51 * 6 = 612, and uses the second luma line,
    // which starts at index 2.
    const uint8_t* units = strip + r / v * unitsPerRow * unitBytes;
    const int64_t lumaRow = r % v * h;
    for (int64_t x = 0; x < width; ++x, out += 3) {
        // With h = 2, pixel 5 belongs to unit 2 and takes the right-hand luma of its line; pixel 4
        // shares its chroma.
        const uint8_t* unit = units + x / h * unitBytes;
        out[0] = unit[lumaRow + x % h];
        out[1] = unit[h * v];
        out[2] = unit[h * v + 1];
    }
}

// Blue, green, red and alpha pixels whose colours were multiplied by their alpha, made straight.
void unpremultiplyRow(uint8_t* row, int64_t width)
{
    for (int64_t x = 0; x < width; ++x, row += 4) {
        const unsigned a = row[3];
        // Alpha 0 would divide by zero and holds no colour to recover; at 255 the colours are
        // already straight.
        if (a == 0 || a == 255)
            continue;
        // Adding half the alpha rounds to nearest: colour 64 at alpha 128 becomes (16320 + 64) /
        // 128 = 128. A colour greater than its alpha would pass 255 and is limited.
        for (int c = 0; c < 3; ++c)
            row[c] = uint8_t(std::min(255u, (row[c] * 255u + a / 2) / a));
    }
}

}  // namespace

// Tells whether the strips could yield the declared picture at all, from their sizes alone and
// without decoding. It is an upper estimate: true does not promise complete data, false means that
// even the greatest expansion falls short. For PackBits, a picture of 300000 bytes needs at least
// 4688 packed bytes.
bool TTIFFGraphic::stripsHoldPicture(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& byteCounts,
                                     const StripLayout& layout, bool packed)
{
    const TImageProperties& p = ImageProperties;
    const int64_t streamSize = stream_->Size(), height = p.Height;
    const int64_t expansion = greatestExpansion(packed ? p.Compression : uint8_t(ctNone));
    // The same rule as in readStrips: packed strips without a byte count are not read, so they do
    // not count here either.
    const size_t strips = packed ? std::min(offsets.size(), byteCounts.size()) : offsets.size();
    const int64_t need = layout.stored(height) * layout.planes;
    int64_t available = 0;
    // Strips may share their data, so together they hold no more than the file does.
    const int64_t inFile = std::max<int64_t>(streamSize - basePosition_, 0);
    for (int plane = 0; plane < layout.planes; ++plane) {
        int64_t row = 0;
        // The walk stops as soon as the answer is known: either enough has been found, or the sum
        // has reached the file size and cannot grow.
        for (size_t j = 0; j < layout.stripsPerPlane && row < height && available < inFile &&
                           available * expansion < need;
             ++j) {
            const size_t strip = size_t(plane) * layout.stripsPerPlane + j;
            if (strip >= strips)
                break;
            // When the list of rows per strip is too short, its last value serves for the
            // remaining strips. The final strip is trimmed: 100 rows at 16 a strip leave 4 for the
            // seventh.
            const int64_t count =
                std::min<int64_t>(p.RowsPerStrip[std::min(j, p.RowsPerStrip.size() - 1)], height - row);
            if (count <= 0)
                continue;
            const int64_t left = std::max<int64_t>(streamSize - basePosition_ - int64_t(offsets[strip]), 0);
            // Raw strips are measured by the bytes their rows need, so their byte counts are not
            // consulted.
            const int64_t data =
                packed ? std::min<int64_t>(byteCounts[strip], left) : std::min(layout.stored(count), left);
            available = std::min(available + data, inFile);
            row += count;
        }
    }
    return available * expansion >= need;
}

void TTIFFGraphic::readStrips(TDecoder* decoder, const std::vector<uint32_t>& offsets,
                              const std::vector<uint32_t>& byteCounts, const StripLayout& layout,
                              int64_t bytesPerLine)
{
    TImageProperties& p = ImageProperties;
    TStream& s = *stream_;
    const int64_t streamSize = s.Size();
    const int64_t height = p.Height;
    // Differences are undone for packed data alone, and not for subsampled units, whose bytes do
    // not lie pixel after pixel.
    const bool predictor = p.Predictor == 2 && p.Compression != ctNone && !layout.subsampled();
    // Fill order 2 reverses the bits of the stored bytes; the fax decoders read them reversed
    // themselves, and JPEG data ignores the tag (as libtiff does).
    const bool fax = p.Compression == ctFax3 || p.Compression == ctFaxRLE || p.Compression == ctFaxRLEW;
    const bool reverse = (p.Options & ifReversed) && !fax && p.Compression != ctJPEG;
    // Associated alpha: the colours were multiplied by it; a bitmap holds them straight.
    const bool unpremultiply = associatedAlpha_ && PixelFormat() == pf32bit;
    // Packed strips need their byte counts: strips without one are not read.
    const size_t strips = decoder ? std::min(offsets.size(), byteCounts.size()) : offsets.size();
    p.StripCount = uint32_t(offsets.size());
    int64_t budget = kPackedBudgetFactor * streamSize + kPackedBudgetSlack;
    const size_t planes = size_t(layout.planes);
    std::vector<std::vector<uint8_t>> rows(planes);
    // The extra row buffer is needed where whole pixels have to be assembled first; other layouts
    // convert straight from the strip buffer.
    std::vector<uint8_t> packed, pixels(planes > 1 || layout.subsampled() ? size_t(bytesPerLine) : 0);
    std::vector<const uint8_t*> planeRows(planes);
    int64_t row = 0;
    // With a single plane the loop ends at the first strip that cannot be read. With several it
    // goes on, because strip j may be missing from one plane and present in another; the inner
    // loop tests each.
    for (size_t j = 0; j < layout.stripsPerPlane && row < height && (planes > 1 || j < strips); ++j) {
        p.CurrentStrip = uint32_t(j);
        p.CurrentRow = uint32_t(row);
        const uint32_t perStrip = p.RowsPerStrip[std::min(j, p.RowsPerStrip.size() - 1)];
        // A strip never holds more rows than the image has left.
        const int64_t count = std::min<int64_t>(perStrip, height - row);
        if (count <= 0)
            continue;
        const int64_t unpacked = layout.stored(count);
        // Strip j of every plane covers the same rows.
        for (size_t plane = 0; plane < planes; ++plane) {
            std::vector<uint8_t>& data = rows[plane];
            // Cleared for each strip, so data that ends early gives zeros and not rows of the
            // strip before.
            data.assign(static_cast<size_t>(unpacked), 0);
            // Strips are listed plane by plane: with 4 strips a plane, strip 1 of plane 2 is
            // number 9.
            const size_t strip = plane * layout.stripsPerPlane + j;
            if (strip >= strips)
                continue;
            const int64_t at = basePosition_ + int64_t(offsets[strip]);
            // What the stream holds of the strip is read; the rest stays zero.
            const int64_t left = std::max<int64_t>(streamSize - at, 0);
            if (decoder) {
                // The least of the declared size, what the stream still holds and what is left of
                // the budget. Once the budget is used up this is 0, and later strips reach the
                // decoder empty.
                const int64_t take = std::min({int64_t(byteCounts[strip]), left, budget});
                budget -= take;
                packed.resize(static_cast<size_t>(take));
                if (take > 0) {
                    s.SetPosition(at);
                    // The buffer shrinks to what was actually read, so the decoder is not given
                    // bytes that did not come from the file.
                    packed.resize(static_cast<size_t>(std::max<int64_t>(s.Read(packed.data(), take), 0)));
                }
                if (reverse)
                    ReverseBitOrder(packed.data(), packed.size());
                const uint8_t* source = packed.data();
                uint8_t* target = data.data();
                // The output is limited to the size of the strip buffer, whatever the packed data
                // would unpack to.
                decoder->Decode(source, target, int64_t(packed.size()), unpacked);
            } else if (left > 0) {
                s.SetPosition(at);
                s.Read(data.data(), std::min(unpacked, left));
                // The part that was not read is zero and stays zero when its bits are reversed, so
                // the whole buffer can be passed.
                if (reverse)
                    ReverseBitOrder(data.data(), data.size());
            }
        }
        for (int64_t r = 0; r < count; ++r, ++row) {
            uint8_t* line;
            if (planes > 1) {
                for (size_t plane = 0; plane < planes; ++plane)
                    planeRows[plane] = rows[plane].data() + r * layout.planeLine;
                interleavePlanes(planeRows, pixels.data(), p.Width, p.BitsPerSample);
                line = pixels.data();
            } else if (layout.subsampled()) {
                expandDataUnits(rows[0].data(), r, layout.blockColumns, layout.blockRows, layout.unitsPerRow,
                                pixels.data(), p.Width);
                line = pixels.data();
            } else {
                line = rows[0].data() + r * bytesPerLine;
            }
            // This has to come before the colour conversion, which changes the sample order. It
            // also fits separate planes: after interleaving, the previous sample of the same plane
            // lies SamplesPerPixel places back, which is the step undoPredictor uses.
            if (predictor)
                undoPredictor(line, bytesPerLine);
            colorManager_.ConvertLine(line, ScanLine(int(row)), uint32_t(p.Width));
            // Done on the finished scan line, because unpremultiplyRow expects the alpha as the
            // fourth byte.
            if (unpremultiply)
                unpremultiplyRow(ScanLine(int(row)), p.Width);
            RowProgress(int(row), int(height));
        }
    }
}

// --- TEPSGraphic ---

namespace {

constexpr int kEPSHeaderSize = 30;
constexpr uint32_t kEPSMagic = 0xC6D3D0C5;  // C5 D0 D3 C6

}  // namespace

// Accepts just the EPS form with a binary header and a TIFF preview: the number at byte 20 is the
// preview's offset, which cannot lie inside the 30-byte header, and the one at 24 is its length,
// which must not be 0.
bool TEPSGraphic::CanLoadStream(TStream& stream)
{
    const int64_t start = stream.Position();
    if (stream.Size() - start <= kEPSHeaderSize)
        return false;
    uint8_t h[kEPSHeaderSize];
    const bool read = stream.Read(h, kEPSHeaderSize) == kEPSHeaderSize;
    stream.SetPosition(start);
    return read && GetLE32(h) == kEPSMagic && GetLE32(h + 20) >= uint32_t(kEPSHeaderSize) && GetLE32(h + 24) > 0;
}

// Skips to the preview and lets the TIFF loader do the rest. The header is checked again, as this
// method may be called without CanLoadStream.
void TEPSGraphic::LoadFromStream(TStream& stream)
{
    uint8_t h[kEPSHeaderSize];
    stream.ReadBuffer(h, kEPSHeaderSize);
    const uint32_t offset = GetLE32(h + 20), length = GetLE32(h + 24);
    // A file without a preview has nothing this reader shows.
    if (GetLE32(h) != kEPSMagic || offset < uint32_t(kEPSHeaderSize) || length == 0)
        RaiseGraphicErrorFmt(gesInvalidImage, {"EPS"});
    // The offset counts from the start of the EPS data and 30 bytes have been read, so an offset
    // of 1030 moves 1000 bytes on. The TIFF loader starts from there, and the preview's own
    // offsets count from that point.
    stream.Seek(int64_t(offset) - kEPSHeaderSize, soCurrent);
    TTIFFGraphic::LoadFromStream(stream);
}
