/*
 * Loads, edits, draws and saves PNG images held as an ordered list of chunk objects whose first
 * entry carries the header and the decoded pixels. Loading reads chunk after chunk, and at the
 * first run of image data it inflates, unfilters and gamma-corrects rows straight into the
 * header's bitmap and alpha plane, so the stored image data chunk is an empty marker. Saving walks
 * the same list in order, and the marker re-encodes the pixels at its place. The gamma tables,
 * interlace mode, filters and compression settings live on the owning image, and the chunks read
 * them through their owner pointer. Header, palette, gamma and transparency therefore have to
 * precede the image data.
 */
#include "imaging/pngimage.h"

#include "platform/filestreams/ByteOrder.h"
#include "imaging/Deflate.h"
#include "imaging/LinarBitmap.h"
#include "platform/classlib/PNGFilters.h"

#include <QPainter>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const char* const kInvalidFileHeader =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corruped, try obtaining it again.";
const char* const kUnexpectedEnd =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";
const char* const kIHDRNotFirst =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\n(IHDR chunk is not the first)";
const char* const kUnknownCriticalChunk =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
const char* const kInvalidCRC =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)";
const char* const kInvalidIHDR =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) might "
    "be corrupted";
const char* const kSizeExceeds =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    "maximum size, which is 65535 pixels length.";
const char* const kUnknownCompression =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
    "decoded.";
const char* const kUnknownInterlace =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
const char* const kMissingMultipleIDAT =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
const char* const kZLIBError = "Could not decompress the image because it contains invalid compressed data.";
const char* const kInvalidPalette = "The \"Portable Network Graphics\" image contains an invalid palette.";
const char* const kNoImageData = "This \"Portable Network Graphics\" image contains no data.";
const char* const kHeaderNotPresent =
    "This operation is not valid because the current image contains no valid header.";
const char* const kCannotResize =
    "The \"Portable Network Graphics\" image can not be resize by changing width and height properties. Try "
    "assigning the image from a bitmap.";
const char* const kNotCompatible = "The chunks must be compatible to be assigned.";
const char* const kNoPaletteEntry = "There is no such palette entry.";
const char* const kExistentCritical =
    "The program tried to add a existent critical chunk to the current image which is not allowed.";
const char* const kInvalidImage = "It's not allowed to add a new chunk because the current image is invalid.";
const char* const kOutOfMemory = "There is not enough memory to hold this \"Portable Network Graphics\" image.";

const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Turns a zlib result code into an exception. It does not return, so callers need no code path
// after it.
[[noreturn]] void zlibError(int code)
{
    const char* name;
    switch (code) {
    case Z_ERRNO: name = "file error (-1)"; break;
    case Z_STREAM_ERROR: name = "stream error (-2)"; break;
    case Z_DATA_ERROR: name = "data error (-3)"; break;
    case Z_MEM_ERROR: name = "insufficient memory (-4)"; break;
    case Z_BUF_ERROR: name = "buffer error (-5)"; break;
    case Z_VERSION_ERROR: name = "incompatible version (-6)"; break;
    default: name = "unknown error"; break;
    }
    throw EPNGZLIBError(std::string(kZLIBError) + "\n Description: " + name);
}

// Repeats Read until count bytes have arrived, because a stream may deliver fewer than asked. A
// result of 0 or less before that point raises the unexpected-end error, and a count of 0 returns
// without touching the buffer.
void readFull(TStream& s, void* buffer, int64_t count)
{
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const int64_t got = s.Read(p, count);
        if (got <= 0)
            throw EPngUnexpectedEnd(kUnexpectedEnd);
        p += got;
        count -= got;
    }
}

// Samples per pixel in the PNG colour types: RGB 3, grey with alpha 2, RGB with alpha 4. The
// default covers plain grey and palette images, which have one.
int samplesOf(uint8_t colorType)
{
    switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// Picks the bitmap format that holds the decoded pixels, which can differ from the file's depth. A
// 2-bit image is stored at 4 bits and a 16-bit grey image at 8 bits, while both RGB types use 24
// bits and keep their alpha in a separate plane.
TPixelFormat sectionFormat(uint8_t colorType, uint8_t depth)
{
    if (colorType == 2 || colorType == 6)
        return pf24bit;
    if (depth == 1)
        return pf1bit;
    if (depth <= 4)
        return pf4bit;
    return pf8bit;
}

// Pixel of a 1-, 4- or 8-bit row.
inline uint8_t getIndex(const uint8_t* row, uint32_t x, TPixelFormat pf)
{
    // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 and shifts right by 7 - 2 =
    // 5.
    if (pf == pf1bit)
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    if (pf == pf4bit)
        return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    return row[x];
}

// Counterpart of getIndex. The 1- and 4-bit cases change just the addressed bits and keep the
// neighbouring pixels of the same byte, so pixels may be written in any order, as interlaced
// passes require.
inline void setIndex(uint8_t* row, uint32_t x, TPixelFormat pf, uint8_t v)
{
    if (pf == pf1bit) {
        const uint8_t bit = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = uint8_t(v ? row[x >> 3] | bit : row[x >> 3] & ~bit);
    } else if (pf == pf4bit) {
        // An even x occupies the high half of the byte and an odd x the low half.
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? uint8_t((b & 0xF0) | (v & 0x0F)) : uint8_t((b & 0x0F) | (v << 4));
    } else {
        row[x] = v;
    }
}

// Start offsets and steps of the seven Adam7 interlace passes, indexed by pass. Decoder and
// encoder both get them through passesOf and so agree on the pixel order.
const int kXStart[7] = {0, 4, 0, 2, 0, 1, 0}, kYStart[7] = {0, 0, 4, 0, 2, 0, 1};
const int kXStep[7] = {8, 8, 4, 4, 2, 2, 1}, kYStep[7] = {8, 8, 8, 4, 4, 2, 2};

// One pass over the image: pixel (i, j) of the pass lies at (x0 + i * dx, y0 + j * dy) of the full
// image, and width and height count pixels of the pass itself.
struct Pass {
    uint32_t x0, y0, dx, dy, width, height;
};

// Gives the passes in file order. An image without interlacing is a single pass with step 1, so
// the row loops need no special case for it.
std::vector<Pass> passesOf(uint32_t w, uint32_t h, int interlace)
{
    std::vector<Pass> r;
    if (!interlace) {
        r.push_back({0, 0, 1, 1, w, h});
        return r;
    }
    for (int p = 0; p < 7; ++p) {
        // A pass without pixels has no rows in the file, not even filter bytes. Keeping it with a
        // width of 0 would make the decoder consume a filter byte per row that belongs to the next
        // pass.
        if (uint32_t(kXStart[p]) >= w || uint32_t(kYStart[p]) >= h)
            continue;
        // The sizes are rounded up. For w = 5, the pass starting at 4 with step 8 gets (5 - 4 + 7)
        // / 8 = 1 column; for w = 4 it was skipped above.
        r.push_back({uint32_t(kXStart[p]), uint32_t(kYStart[p]), uint32_t(kXStep[p]), uint32_t(kYStep[p]),
                     (w - kXStart[p] + kXStep[p] - 1) / kXStep[p], (h - kYStart[p] + kYStep[p] - 1) / kYStep[p]});
    }
    return r;
}

// Reads the image data of consecutive IDAT chunks, checking each chunk's CRC.
class IdatReader {
public:
    // Expects the length and type of the first chunk to have been consumed already. The checksum
    // register therefore starts with the type bytes, which the CRC covers along with the data.
    IdatReader(TStream& s, uint32_t firstLength) : s_(s), left_(firstLength)
    {
        reg_ = CRC32Update(0xFFFFFFFFu, "IDAT", 4);
    }
    // Up to max bytes of the current chunk; 0 when the IDAT chunks end (the header of the
    // chunk that follows is kept in NextLength/NextType).
    size_t read(uint8_t* buf, size_t max)
    {
        // A loop and not a single test, because an IDAT chunk may have length 0, in which case its
        // CRC is checked and the next header is read at once.
        while (left_ == 0) {
            if (ended_)
                return 0;
            finishChunk();
            uint8_t h[8];
            readFull(s_, h, 8);
            NextLength = GetBE32(h);
            std::memcpy(NextType, h + 4, 4);
            // The header of the following chunk has now left the stream. The caller has to
            // continue from NextLength and NextType, since reading a header again would start
            // inside that chunk's data.
            if (std::memcmp(NextType, "IDAT", 4) != 0) {
                ended_ = true;
                return 0;
            }
            if (NextLength > 0x7FFFFFFFu)
                throw EPngUnexpectedEnd(kUnexpectedEnd);
            left_ = NextLength;
            reg_ = CRC32Update(0xFFFFFFFFu, "IDAT", 4);
        }
        // A call does not cross a chunk boundary, so the checksum register covers one chunk at a
        // time and the CRC is compared before the next chunk's data is handed out.
        const size_t n = std::min<size_t>({max, left_, 65535});
        readFull(s_, buf, int64_t(n));
        reg_ = CRC32Update(reg_, buf, n);
        left_ -= uint32_t(n);
        return n;
    }
    // Skips the rest of the image data; afterwards NextLength/NextType hold the next chunk.
    void skipRest()
    {
        uint8_t buf[4096];
        while (read(buf, sizeof buf) > 0) {
        }
    }
    bool Ended() const { return ended_; }
    uint32_t NextLength = 0;
    char NextType[4] = {};

private:
    // Compares the stored CRC with the complement of the running register. It is called once left_
    // has reached 0, when the stream stands directly on the four CRC bytes.
    void finishChunk()
    {
        uint8_t c[4];
        readFull(s_, c, 4);
        if (GetBE32(c) != ~reg_)
            throw EPngInvalidCRC(kInvalidCRC);
    }
    TStream& s_;
    uint32_t left_;
    uint32_t reg_;
    bool ended_ = false;
};

// Owns a zlib stream so that every exit ends it.
struct ZStream {
    z_stream z{};
    bool inflating;
    explicit ZStream(bool inflate_, int level = 7) : inflating(inflate_)
    {
        // If initialisation fails, the constructor throws and the destructor does not run, so
        // inflateEnd or deflateEnd is called just for a stream that was set up.
        const int r = inflating ? inflateInit(&z) : deflateInit(&z, level);
        if (r != Z_OK)
            zlibError(r);
    }
    ~ZStream()
    {
        if (inflating)
            inflateEnd(&z);
        else
            deflateEnd(&z);
    }
};

}  // namespace

// ==== TChunk ===============================================================================

void TChunk::LoadFromStream(TStream& stream, uint32_t size)
{
    Data.resize(size);
    readFull(stream, Data.data(), size);
    uint8_t c[4];
    readFull(stream, c, 4);
    // The CRC runs over the four type bytes and then the data; the length field is not part of it.
    uint32_t reg = CRC32Update(0xFFFFFFFFu, Name.data(), 4);
    reg = CRC32Update(reg, Data.data(), Data.size());
    if (GetBE32(c) != ~reg)
        throw EPngInvalidCRC(kInvalidCRC);
}

// Writes length, type, data and CRC as one chunk, with the numbers in big-endian order. The data
// is passed in instead of taken from Data so that the image encoder can emit several chunks from
// its own buffer. Name must hold at least four characters.
void TChunk::writeChunk(TStream& stream, const uint8_t* data, size_t size)
{
    uint8_t head[8];
    PutBE32(head, uint32_t(size));
    std::memcpy(head + 4, Name.data(), 4);
    uint32_t reg = CRC32Update(0xFFFFFFFFu, Name.data(), 4);
    reg = CRC32Update(reg, data, size);
    uint8_t tail[4];
    PutBE32(tail, ~reg);
    stream.WriteBuffer(head, 8);
    if (size)
        stream.WriteBuffer(data, int64_t(size));
    stream.WriteBuffer(tail, 4);
}

void TChunk::SaveToStream(TStream& stream) { writeChunk(stream, Data.data(), Data.size()); }

// Demands exactly the same class on both sides. The overrides call this first and rely on the
// exception to make their static_cast valid. Owner is left alone, so the copy stays with its own
// image.
void TChunk::Assign(const TChunk& source)
{
    if (typeid(source) != typeid(*this))
        throw EPngError(kNotCompatible);
    Name = source.Name;
    Data = source.Data;
}

std::unique_ptr<TChunk> TChunk::Clone(TPNGObject* owner) const
{
    auto c = std::make_unique<TChunk>(owner, Name);
    c->Data = Data;
    return c;
}

// ==== IHDR =================================================================================

void TChunkIHDR::LoadFromStream(TStream& stream, uint32_t size)
{
    TChunk::LoadFromStream(stream, size);
    if (Data.size() != 13)
        throw EPngInvalidIHDR(kInvalidIHDR);
    Width = GetBE32(Data.data());
    Height = GetBE32(Data.data() + 4);
    BitDepth = Data[8];
    ColorType = Data[9];
    CompressionMethod = Data[10];
    FilterMethod = Data[11];
    InterlaceMethod = Data[12];
}

// Rebuilds Data from the fields, so edits made directly to Data are lost on saving. The interlace
// mode comes from the owner, the same source the image data encoder uses; if the two differed, the
// header would describe another row order than the one written.
void TChunkIHDR::SaveToStream(TStream& stream)
{
    uint8_t d[13];
    PutBE32(d, Width);
    PutBE32(d + 4, Height);
    d[8] = BitDepth == 2 ? 4 : BitDepth;  // the image holds 2-bit samples at 4 bits
    d[9] = ColorType;
    d[10] = CompressionMethod;
    d[11] = FilterMethod;
    d[12] = uint8_t(Owner ? Owner->InterlaceMethod : InterlaceMethod);
    Data.assign(d, d + 13);
    writeChunk(stream, d, 13);
}

// Copies the decoded pixels and the alpha plane along with the fields. Clone relies on this to
// duplicate a picture, as the image data chunk holds no pixels.
void TChunkIHDR::Assign(const TChunk& source)
{
    TChunk::Assign(source);
    const auto& s = static_cast<const TChunkIHDR&>(source);
    Width = s.Width;
    Height = s.Height;
    BitDepth = s.BitDepth;
    ColorType = s.ColorType;
    CompressionMethod = s.CompressionMethod;
    FilterMethod = s.FilterMethod;
    InterlaceMethod = s.InterlaceMethod;
    Image = s.Image;
    Alpha = s.Alpha;
}

std::unique_ptr<TChunk> TChunkIHDR::Clone(TPNGObject* owner) const
{
    auto c = std::make_unique<TChunkIHDR>(owner);
    c->Assign(*this);
    return c;
}

// Allocates the pixel storage from Width, Height, ColorType and BitDepth, so those must be final.
// Earlier pixels are dropped, and the palette is left for the caller to fill.
void TChunkIHDR::PrepareImage()
{
    if (!PictureSizeOk(Width, Height, (ColorType == 2 || ColorType == 6) ? 3 : 1) ||
        ((ColorType == 4 || ColorType == 6) && !PictureSizeOk(Width, Height, 4)))
        throw EPNGOutMemory(kOutOfMemory);
    Image = TBitmap();
    Image.SetPixelFormat(sectionFormat(ColorType, BitDepth));
    Image.SetSize(int(Width), int(Height));
    // Alpha has one byte per pixel at either file depth and starts opaque. Other code takes an
    // empty Alpha to mean that the image has no alpha plane.
    if (ColorType == 4 || ColorType == 6)
        Alpha.assign(size_t(Width) * Height, 255);
    else
        Alpha.clear();
}

// ==== PLTE, tRNS, gAMA, tIME, tEXt, zTXt, IEND ============================================

void TChunkPLTE::LoadFromStream(TStream& stream, uint32_t size)
{
    // Checked before reading, so a bad length is refused without allocating: entries take 3 bytes,
    // and 256 of them make 768.
    if (size % 3 != 0 || size == 0 || size > 768)
        throw EPNGInvalidPalette(kInvalidPalette);
    TChunk::LoadFromStream(stream, size);
}

void TChunkPLTE::SaveToStream(TStream& stream) { TChunk::SaveToStream(stream); }

std::unique_ptr<TChunk> TChunkPLTE::Clone(TPNGObject* owner) const
{
    auto c = std::make_unique<TChunkPLTE>(owner);
    c->Data = Data;
    return c;
}

int TChunkPLTE::Count() const { return int(Data.size() / 3); }

// Returns the colour as stored in the file. The gamma-corrected copy used for display is in the
// header bitmap's palette.
TRGBQuad TChunkPLTE::Item(int index) const
{
    if (index < 0 || index >= Count())
        throw EPngError(kNoPaletteEntry);
    TRGBQuad q;
    q.rgbRed = Data[size_t(index) * 3];
    q.rgbGreen = Data[size_t(index) * 3 + 1];
    q.rgbBlue = Data[size_t(index) * 3 + 2];
    return q;
}

// Reads the header through Owner, so IHDR must already be in the list. For palette images the data
// is one alpha per entry; for other types it is a colour, which TransparentColor decodes on
// demand.
void TChunktRNS::LoadFromStream(TStream& stream, uint32_t size)
{
    if (size > 256)
        throw EPNGInvalidPalette(kInvalidPalette);
    TChunk::LoadFromStream(stream, size);
    // Entries beyond the end of the data count as opaque, so a short chunk needs to cover just the
    // first palette entries.
    AlphaValues.fill(255);
    const TChunkIHDR* h = Owner ? Owner->Header() : nullptr;
    if (h && h->ColorType == 3) {
        std::copy(Data.begin(), Data.end(), AlphaValues.begin());
        // An alpha of 0 raises both counts. The values 255, 255, 0 give 1 and 1 and set
        // BitTransparency, while 128, 0 gives 2 and 1 and leaves it false.
        int notOpaque = 0, zero = 0;
        for (uint8_t a : Data) {
            notOpaque += a != 255;
            zero += a == 0;
        }
        // Only a single fully transparent entry is a transparent colour; partial alpha blends.
        BitTransparency = notOpaque == 1 && zero == 1;
    } else {
        BitTransparency = true;
    }
}

void TChunktRNS::SaveToStream(TStream& stream) { TChunk::SaveToStream(stream); }

void TChunktRNS::Assign(const TChunk& source)
{
    TChunk::Assign(source);
    const auto& s = static_cast<const TChunktRNS&>(source);
    AlphaValues = s.AlphaValues;
    BitTransparency = s.BitTransparency;
}

std::unique_ptr<TChunk> TChunktRNS::Clone(TPNGObject* owner) const
{
    auto c = std::make_unique<TChunktRNS>(owner);
    c->Assign(*this);
    return c;
}

// Finds the one colour that stands for transparent, or clNone when there is no header, the data is
// too short, or no palette entry is fully transparent.
TColor TChunktRNS::TransparentColor() const
{
    const TChunkIHDR* h = Owner ? Owner->Header() : nullptr;
    if (!h)
        return clNone;
    // Colour samples are stored as two big-endian bytes. A 16-bit image keeps the high byte of
    // each sample, so that byte is compared; smaller depths have their value in the low byte.
    const int hi = h->BitDepth == 16 ? 0 : 1;
    if (h->ColorType == 0 && Data.size() >= 2) {
        int v = Data[size_t(hi)];
        // Spreads a low-depth sample over 0..255. A 2-bit sample of 2 becomes 2 * 255 / 3 = 170,
        // the grey the loader reaches through index 2 * 5 = 10 and 10 * 255 / 15 = 170 when the
        // gamma table is the identity.
        if (h->BitDepth < 8)
            v = v * 255 / ((1 << h->BitDepth) - 1);
        return RGB(uint8_t(v), uint8_t(v), uint8_t(v));
    }
    if (h->ColorType == 2 && Data.size() >= 6)
        return RGB(Data[size_t(hi)], Data[size_t(2 + hi)], Data[size_t(4 + hi)]);
    // Palette images use the first entry whose alpha is 0. If that index lies outside PLTE, or
    // there is no PLTE, the search stops and the result is clNone.
    if (h->ColorType == 3)
        for (int i = 0; i < 256; ++i)
            if (AlphaValues[size_t(i)] == 0) {
                if (const auto* p = Owner->Chunks.ItemFromClass<TChunkPLTE>(); p && i < p->Count()) {
                    const TRGBQuad q = p->Item(i);
                    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
                }
                break;
            }
    return clNone;
}

// Copies the first count alphas into Data, the bytes that get saved. Changing AlphaValues affects
// drawing at once but reaches the file just after this call.
void TChunktRNS::SetPaletteAlpha(int count)
{
    count = std::clamp(count, 0, 256);
    Data.assign(AlphaValues.begin(), AlphaValues.begin() + count);
}

void TChunkgAMA::LoadFromStream(TStream& stream, uint32_t size)
{
    TChunk::LoadFromStream(stream, size);
}

std::unique_ptr<TChunk> TChunkgAMA::Clone(TPNGObject* owner) const
{
    auto c = std::make_unique<TChunkgAMA>(owner);
    c->Data = Data;
    return c;
}

// A chunk whose length is not 4 yields 0, which InitializeGamma treats as no correction.
uint32_t TChunkgAMA::Gamma() const { return Data.size() == 4 ? GetBE32(Data.data()) : 0; }

// Changes just the chunk's bytes. The owner's gamma tables stay as they are until InitializeGamma
// runs.
void TChunkgAMA::SetGamma(uint32_t value)
{
    Data.assign(4, 0);
    PutBE32(Data.data(), value);
}

std::unique_ptr<TChunk> TChunktIME::Clone(TPNGObject* owner) const
{
    auto c = std::make_unique<TChunktIME>(owner);
    c->Data = Data;
    return c;
}

void TChunktIME::SetTime(int year, int month, int day, int hour, int minute, int second)
{
    // The year takes two bytes, high byte first: 2024 is stored as 7, 232. The other fields are
    // stored as given, without a range check.
    Data = {uint8_t(year >> 8), uint8_t(year), uint8_t(month), uint8_t(day), uint8_t(hour), uint8_t(minute),
            uint8_t(second)};
}

std::unique_ptr<TChunk> TChunktEXt::Clone(TPNGObject* owner) const
{
    auto c = std::make_unique<TChunktEXt>(owner);
    c->Data = Data;
    c->Keyword = Keyword;
    c->Text = Text;
    return c;
}

void TChunktEXt::LoadFromStream(TStream& stream, uint32_t size)
{
    TChunk::LoadFromStream(stream, size);
    // The first zero byte separates keyword from text. Without one, the whole chunk becomes the
    // keyword and the text is empty.
    const auto nul = std::find(Data.begin(), Data.end(), uint8_t(0));
    Keyword.assign(Data.begin(), nul);
    Text = nul == Data.end() ? std::string() : std::string(nul + 1, Data.end());
}

// Data is rebuilt from Keyword and Text, so those two are the fields to edit.
void TChunktEXt::SaveToStream(TStream& stream)
{
    Data.assign(Keyword.begin(), Keyword.end());
    Data.push_back(0);
    Data.insert(Data.end(), Text.begin(), Text.end());
    TChunk::SaveToStream(stream);
}

std::unique_ptr<TChunk> TChunkzTXt::Clone(TPNGObject* owner) const
{
    auto c = std::make_unique<TChunkzTXt>(owner);
    c->Data = Data;
    c->Keyword = Keyword;
    c->Text = Text;
    return c;
}

void TChunkzTXt::LoadFromStream(TStream& stream, uint32_t size)
{
    TChunk::LoadFromStream(stream, size);
    const auto nul = std::find(Data.begin(), Data.end(), uint8_t(0));
    Keyword.assign(Data.begin(), nul);
    Text.clear();
    if (Data.end() - nul < 2)  // no compression method byte
        return;
    // Skips the zero byte and the compression method byte; the value of the latter is not looked
    // at.
    const size_t start = size_t(nul - Data.begin()) + 2;
    ZStream zs(true);
    zs.z.next_in = Data.data() + start;
    zs.z.avail_in = uInt(Data.size() - start);
    uint8_t buf[4096];
    for (;;) {
        zs.z.next_out = buf;
        zs.z.avail_out = sizeof buf;
        const int r = inflate(&zs.z, Z_NO_FLUSH);
        Text.append(reinterpret_cast<char*>(buf), sizeof buf - zs.z.avail_out);
        if (r == Z_STREAM_END)
            break;
        // Input that ends before the compressed stream does makes inflate report Z_BUF_ERROR once
        // it can make no progress. That ends up here, so truncated text fails the whole load
        // instead of looping.
        if (r != Z_OK)
            zlibError(r);
        // Bounds what a small chunk can expand to. The test follows the append, so Text may pass
        // 16 MiB by up to one 4096-byte buffer before the exception.
        if (Text.size() > (size_t(16) << 20))  // a text that large is not a caption
            zlibError(Z_MEM_ERROR);
    }
}

void TChunkzTXt::SaveToStream(TStream& stream)
{
    Data.assign(Keyword.begin(), Keyword.end());
    // The first zero ends the keyword and the second is the compression method, deflate.
    Data.push_back(0);
    Data.push_back(0);
    uLongf bound = compressBound(uLong(Text.size()));
    std::vector<uint8_t> z(bound);
    // bound goes in as the capacity of z and comes back as the compressed length, which is why
    // just that many bytes are appended.
    const int r = compress2(z.data(), &bound, reinterpret_cast<const Bytef*>(Text.data()), uLong(Text.size()),
                            Owner ? Owner->CompressionLevel : 7);
    if (r != Z_OK)
        zlibError(r);
    Data.insert(Data.end(), z.begin(), z.begin() + std::ptrdiff_t(bound));
    TChunk::SaveToStream(stream);
}

std::unique_ptr<TChunk> TChunkIEND::Clone(TPNGObject* owner) const { return std::make_unique<TChunkIEND>(owner); }

// ==== IDAT: encoding ======================================================================

std::unique_ptr<TChunk> TChunkIDAT::Clone(TPNGObject* owner) const { return std::make_unique<TChunkIDAT>(owner); }

// Encodes the header's bitmap and alpha plane as one zlib stream cut into IDAT chunks. It walks
// the passes the way the loader does and reverses its steps: gather a row in file layout, filter
// it, deflate it.
void TChunkIDAT::SaveToStream(TStream& stream)
{
    TPNGObject* o = Owner;
    TChunkIHDR* h = o ? o->Header() : nullptr;
    if (!h)
        throw EPNGHeaderNotPresent(kHeaderNotPresent);
    const TPixelFormat pf = h->Image.PixelFormat();
    const int samples = samplesOf(h->ColorType);
    // Must match the depth TChunkIHDR::SaveToStream writes, where 2 also becomes 4.
    const int depth = h->BitDepth == 2 ? 4 : h->BitDepth;
    const int bitsPerPixel = samples * depth;
    // Distance in bytes to the matching byte of the pixel on the left, as the filters need it. RGB
    // with alpha at 16 bits gives 64 / 8 = 8; depths below a byte use 1.
    const size_t distance = size_t(std::max(1, bitsPerPixel / 8));

    const size_t chunkSize = size_t(std::max(65535, o->MaxIdatSize));
    std::vector<uint8_t> out(chunkSize);
    ZStream zs(false, o->CompressionLevel);
    zs.z.next_out = out.data();
    zs.z.avail_out = uInt(chunkSize);
    // Passes n bytes to deflate and writes a chunk whenever the output buffer is full. Output
    // short of a full buffer stays there for the next call, so chunks do not line up with rows.
    auto feed = [&](const uint8_t* data, size_t n, int flush) {
        zs.z.next_in = const_cast<Bytef*>(data);
        zs.z.avail_in = uInt(n);
        for (;;) {
            const int r = deflate(&zs.z, flush);
            // Z_BUF_ERROR just means that no progress was possible, for example when the previous
            // round consumed the input while filling the buffer exactly.
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
                zlibError(r);
            // A full buffer may hide further pending output, so deflate is called again even when
            // the input is used up.
            if (zs.z.avail_out == 0) {
                writeChunk(stream, out.data(), chunkSize);
                zs.z.next_out = out.data();
                zs.z.avail_out = uInt(chunkSize);
                continue;
            }
            if (flush == Z_FINISH ? r == Z_STREAM_END : zs.z.avail_in == 0)
                break;
        }
    };

    // Bit f of the mask enables PNG filter type f.
    const int filters = o->Filters;
    int filterCount = 0, onlyFilter = 0;
    for (int f = 0; f < 5; ++f)
        if (filters & (1 << f)) {
            ++filterCount;
            onlyFilter = f;
        }

    for (const Pass& p : passesOf(h->Width, h->Height, o->InterlaceMethod)) {
        const size_t rowBytes = size_t((uint64_t(p.width) * uint64_t(bitsPerPixel) + 7) / 8);
        // prev starts as zeros in each pass, because filters treat the row above the first one as
        // zero.
        std::vector<uint8_t> row(rowBytes), prev(rowBytes, 0), best(rowBytes + 1), trial(rowBytes);
        for (uint32_t j = 0; j < p.height; ++j) {
            const uint32_t y = p.y0 + j * p.dy;
            const uint8_t* src = h->Image.ScanLine(int(y));
            const uint8_t* alpha = h->Alpha.empty() ? nullptr : h->Alpha.data() + size_t(y) * h->Width;
            // After the swap, row holds older pixels. Clearing it keeps their bits out of the
            // padding at the end of rows with less than a byte per pixel.
            std::fill(row.begin(), row.end(), 0);
            uint8_t* d = row.data();
            for (uint32_t i = 0; i < p.width; ++i) {
                const uint32_t x = p.x0 + i * p.dx;
                if (pf == pf24bit) {
                    const uint8_t* s = src + size_t(x) * 3;
                    // The bitmap stores blue, green, red and the file wants red, green, blue.
                    // InverseGamma takes back the correction applied on loading, so that it is not
                    // applied a second time when the file is read again.
                    const uint8_t c[3] = {o->InverseGamma[s[2]], o->InverseGamma[s[1]], o->InverseGamma[s[0]]};
                    for (uint8_t v : c) {
                        *d++ = v;
                        // Just 8 bits per sample are kept in memory, so a 16-bit sample repeats
                        // its byte: 255 becomes 65535 and 128 becomes 128 * 257 = 32896.
                        if (depth == 16)
                            *d++ = v;
                    }
                } else if (depth < 8) {
                    // setIndex packs the pixels itself, so d is not advanced. The step to the next
                    // pixel skips the alpha code, as PNG has no alpha samples at depths below 8.
                    setIndex(row.data(), i, depth == 1 ? pf1bit : pf4bit, getIndex(src, x, pf));
                    continue;
                } else {
                    *d++ = src[x];
                    if (depth == 16)
                        *d++ = src[x];
                }
                if (alpha) {
                    *d++ = alpha[x];
                    if (depth == 16)
                        *d++ = alpha[x];
                }
            }
            int chosen;
            if (filterCount <= 1) {
                chosen = filterCount == 0 ? 0 : onlyFilter;
            } else {
                // Tries the enabled filters and keeps the one with the most repetition, an
                // estimate of how well deflate will do. A tie keeps the lower type, and if none
                // scores above 0 the choice stays 0.
                chosen = 0;
                int bestScore = 0;
                for (int f = 0; f < 5; ++f) {
                    if (!(filters & (1 << f)))
                        continue;
                    for (size_t k = 0; k < rowBytes; ++k) {
                        const int a = k >= distance ? row[k - distance] : 0;
                        const int b = prev[k];
                        const int c = k >= distance ? prev[k - distance] : 0;
                        const int pr = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) >> 1 : f == 4 ? PNGPaeth(a, b, c) : 0;
                        // Differences wrap modulo 256: 3 - 250 is stored as 9, and decoding gives
                        // 9 + 250 = 259, which is 3 again.
                        trial[k] = uint8_t(row[k] - pr);
                    }
                    int score = 0;
                    // Counts bytes equal to one of the two before them. The bytes 5, 5, 7, 5 score
                    // 1, because just the last one matches.
                    for (size_t k = 2; k < rowBytes; ++k)
                        score += trial[k] == trial[k - 1] || trial[k] == trial[k - 2];
                    if (score > bestScore) {
                        bestScore = score;
                        chosen = f;
                    }
                }
            }
            // A filtered row is preceded by its filter type, hence the extra byte in best.
            best[0] = uint8_t(chosen);
            for (size_t k = 0; k < rowBytes; ++k) {
                const int a = k >= distance ? row[k - distance] : 0;
                const int b = prev[k];
                const int c = k >= distance ? prev[k - distance] : 0;
                const int pr = chosen == 1 ? a : chosen == 2 ? b : chosen == 3 ? (a + b) >> 1
                             : chosen == 4 ? PNGPaeth(a, b, c) : 0;
                best[k + 1] = uint8_t(row[k] - pr);
            }
            feed(best.data(), rowBytes + 1, Z_NO_FLUSH);
            // The unfiltered row becomes the row above for the next one, since the decoder
            // predicts from restored bytes and not from filtered ones.
            std::swap(row, prev);
        }
    }
    // Finishes the stream once, after the last pass, because the passes share a single zlib
    // stream.
    feed(nullptr, 0, Z_FINISH);
    const size_t rest = chunkSize - zs.z.avail_out;
    if (rest > 0)
        writeChunk(stream, out.data(), rest);
}

// ==== TPNGList =============================================================================

TChunk* TPNGList::Find(const std::string& name) const
{
    for (const auto& c : items_)
        if (c->Name == name)
            return c.get();
    return nullptr;
}

// Adds at the end without checking the order, for callers that already supply chunks in a valid
// sequence. The returned pointer stays valid while the list grows, as the chunks are allocated
// separately.
TChunk* TPNGList::Append(std::unique_ptr<TChunk> chunk)
{
    chunk->Owner = owner_;
    items_.push_back(std::move(chunk));
    return items_.back().get();
}

// Inserts a chunk where the file order allows it. IHDR, IDAT, PLTE and IEND are refused even when
// absent, gAMA and tRNS are accepted once, and other names may repeat.
TChunk* TPNGList::Add(std::unique_ptr<TChunk> chunk)
{
    const std::string& n = chunk->Name;
    if (n == "IHDR" || n == "IDAT" || n == "PLTE" || n == "IEND" || ((n == "gAMA" || n == "tRNS") && Find(n)))
        throw EPngError(kExistentCritical);
    if (!Find("IHDR") || !Find("IEND"))
        throw EPngError(kInvalidImage);
    auto indexOf = [&](const char* name) -> int {
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i]->Name == name)
                return int(i);
        return -1;
    };
    int at;
    // gAMA goes right behind the header, because the loader applies the tables in force when it
    // decodes palette and pixels.
    if (n == "gAMA") {
        // In the list IHDR, PLTE, IDAT, IEND a new gAMA gets index 1, while a new tRNS gets index
        // 2, after the palette and before the image data.
        at = indexOf("IHDR") + 1;
    } else if (n == "tRNS") {
        if (indexOf("PLTE") >= 0)
            at = indexOf("PLTE") + 1;
        else if (indexOf("IDAT") >= 0)
            at = indexOf("IDAT");
        else
            at = indexOf("IHDR") + 1;
    } else {
        at = indexOf("IEND");
    }
    chunk->Owner = owner_;
    auto it = items_.insert(items_.begin() + at, std::move(chunk));
    return it->get();
}

// Destroys the chunk, so pointers to it are invalid afterwards. A pointer that is not in the list
// changes nothing.
void TPNGList::Remove(TChunk* chunk)
{
    items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const auto& c) { return c.get() == chunk; }),
                 items_.end());
}

// ==== TPNGObject ===========================================================================

TPNGObject::TPNGObject() { InitializeGamma(0); }
TPNGObject::~TPNGObject() = default;

// Trusts position 0 alone: the result is null when the list is empty or begins with something
// other than an IHDR.
TChunkIHDR* TPNGObject::Header() const
{
    if (Chunks.Count() == 0)
        return nullptr;
    return dynamic_cast<TChunkIHDR*>(Chunks.Item(0));
}

int TPNGObject::Width() const { return Header() ? int(Header()->Width) : 0; }
int TPNGObject::Height() const { return Header() ? int(Header()->Height) : 0; }
void TPNGObject::SetWidth(int) { throw EPngError(kCannotResize); }
void TPNGObject::SetHeight(int) { throw EPngError(kCannotResize); }

bool TPNGObject::Transparent() const
{
    const TChunkIHDR* h = Header();
    return h && (h->ColorType == 4 || h->ColorType == 6 || Chunks.ItemFromClass<TChunktRNS>());
}

std::vector<TRGBQuad> TPNGObject::GetPalette()
{
    const TChunkIHDR* h = Header();
    if (!h || BitsOfPixelFormat(h->Image.PixelFormat()) > 8)
        return {};
    return h->Image.Palette();
}

// Builds the table applied to samples on loading and its approximate inverse for saving. Both
// start as the identity, which is what remains when gamma is 0.
void TPNGObject::InitializeGamma(uint32_t gamma)
{
    for (int i = 0; i < 256; ++i)
        GammaTable[size_t(i)] = InverseGamma[size_t(i)] = uint8_t(i);
    if (gamma == 0)  // no gamma: a zero would divide by zero below
        return;
    // The gAMA value is the exponent times 100000, and 2.2 is the display's. A value of 100000
    // gives an exponent of 1 / 2.2, which lifts sample 128 to 186; a value of 45455 changes almost
    // nothing.
    const double exponent = 1.0 / (gamma / 100000.0 * 2.2);
    for (int i = 0; i < 256; ++i) {
        const double v = 255.0 * std::pow(i / 255.0, exponent);
        GammaTable[size_t(i)] = uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0));
    }
    // Inverse: the smallest input whose forward value reaches each output.
    for (int out = 0, in = 0; out < 256; ++out) {
        while (in < 255 && GammaTable[size_t(in)] < out)
            ++in;
        InverseGamma[size_t(out)] = uint8_t(in);
    }
}

// Replaces the current content. The list is cleared before anything is read, so after an exception
// the old image is gone and the chunks read so far may remain.
void TPNGObject::LoadFromStream(TStream& stream)
{
    Chunks.Clear();
    InitializeGamma(0);
    uint8_t sig[8];
    if (stream.Read(sig, 8) != 8 || std::memcmp(sig, kSignature, 8) != 0)
        throw EPNGInvalidFileHeader(kInvalidFileHeader);

    int64_t streamLeft = -1;
    try {
        // Taken once, after the signature, as an upper limit for chunk lengths. It is not reduced
        // while reading, and -1 turns the check off for streams that cannot tell their size.
        streamLeft = stream.Size() - stream.Position();
    } catch (const Exception&) {
        streamLeft = -1;
    }
    bool haveImage = false, pending = false;
    uint32_t length = 0;
    char type[5] = {};
    for (;;) {
        // After image data the next header has already been read by IdatReader, and length and
        // type hold it.
        if (!pending) {
            uint8_t h[8];
            readFull(stream, h, 8);
            length = GetBE32(h);
            std::memcpy(type, h + 4, 4);
        }
        pending = false;
        // Refuses an impossible length before it is used to size a buffer.
        if (length > 0x7FFFFFFFu || (streamLeft >= 0 && length > uint64_t(streamLeft)))
            throw EPngUnexpectedEnd(kUnexpectedEnd);
        const std::string name(type, 4);
        // From the second chunk on this guarantees a header, so the branches below may use it
        // without a null test.
        if (Chunks.Count() == 0 && name != "IHDR")
            throw EPNGIHDRNotFirst(kIHDRNotFirst);
        TChunkIHDR* header = Header();

        if (name == "IDAT") {
            if (haveImage) {  // IDAT chunks that do not follow the first run are ignored
                TChunk skip(this, "IDAT");
                skip.LoadFromStream(stream, length);
                continue;
            }
            IdatReader reader(stream, length);
            const TPixelFormat pf = header->Image.PixelFormat();
            const int samples = samplesOf(header->ColorType);
            // The depth in the file, whereas pf is the format in memory. They differ for 2-bit and
            // 16-bit samples.
            const int depth = header->BitDepth;
            const int bitsPerPixel = samples * depth;
            const size_t distance = size_t(std::max(1, bitsPerPixel / 8));
            const bool grey = header->ColorType == 0 || header->ColorType == 4;
            ZStream zs(true);
            std::vector<uint8_t> in(65535);
            bool streamEnded = false;
            for (const Pass& p : passesOf(header->Width, header->Height, header->InterlaceMethod)) {
                const size_t rowBytes = size_t((uint64_t(p.width) * uint64_t(bitsPerPixel) + 7) / 8);
                std::vector<uint8_t> row(rowBytes + 1), prev(rowBytes + 1, 0);
                for (uint32_t j = 0; j < p.height; ++j) {
                    // Asks inflate for exactly one row with its leading filter byte. Unused input
                    // stays in the zlib state and serves the following rows, so rows may span
                    // chunks freely.
                    zs.z.next_out = row.data();
                    zs.z.avail_out = uInt(rowBytes + 1);
                    while (zs.z.avail_out > 0) {
                        // Tested just while the row is incomplete, so a stream that ends together
                        // with the last row is accepted and one that ends earlier is not.
                        if (streamEnded)
                            throw EPNGMissingMultipleIDAT(kMissingMultipleIDAT);
                        if (zs.z.avail_in == 0) {
                            const size_t n = reader.read(in.data(), in.size());
                            if (n == 0)
                                throw EPNGMissingMultipleIDAT(kMissingMultipleIDAT);
                            zs.z.next_in = in.data();
                            zs.z.avail_in = uInt(n);
                        }
                        const int r = inflate(&zs.z, Z_NO_FLUSH);
                        if (r == Z_STREAM_END)
                            streamEnded = true;
                        else if (r != Z_OK && r != Z_BUF_ERROR)
                            zlibError(r);
                    }
                    uint8_t* cur = row.data() + 1;
                    const uint8_t* up = prev.data() + 1;
                    UnfilterPNGRow(row[0], cur, up, rowBytes, distance);  // an unknown filter leaves the row as it is
                    const uint32_t y = p.y0 + j * p.dy;
                    uint8_t* dst = header->Image.ScanLine(int(y));
                    uint8_t* alpha = header->Alpha.empty() ? nullptr : header->Alpha.data() + size_t(y) * header->Width;
                    const int bytesPerSample = depth == 16 ? 2 : 1;
                    for (uint32_t i = 0; i < p.width; ++i) {
                        const uint32_t x = p.x0 + i * p.dx;
                        if (depth < 8) {
                            const uint32_t bit = i * uint32_t(depth);
                            // With depth 2 and i = 5, bit is 10: byte 1 is shifted right by 8 - 2
                            // - 2 = 4 and masked with 3.
                            uint8_t v = uint8_t((cur[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1));
                            if (depth == 2 && grey)
                                v = uint8_t(v * 5);  // 2-bit grey on the 4-bit grey ramp
                            setIndex(dst, x, pf, v);
                            continue;
                        }
                        const uint8_t* s = cur + size_t(i) * size_t(samples * bytesPerSample);
                        if (pf == pf24bit) {
                            uint8_t* q = dst + size_t(x) * 3;
                            // Samples of 16 bits are big-endian, so the offset of a sample is also
                            // that of its high byte, the part that is kept. Alpha is copied
                            // without gamma correction.
                            q[0] = GammaTable[s[2 * bytesPerSample]];
                            q[1] = GammaTable[s[bytesPerSample]];
                            q[2] = GammaTable[s[0]];
                            if (alpha)
                                alpha[x] = s[3 * bytesPerSample];
                        } else {
                            // Grey samples and palette indexes are stored uncorrected; gamma
                            // enters through the bitmap's palette below.
                            dst[x] = s[0];
                            if (alpha)
                                alpha[x] = s[bytesPerSample];
                        }
                    }
                    std::swap(row, prev);
                }
            }
            // Grey images show through a grey ramp; palette images through their PLTE.
            std::vector<TRGBQuad> pal;
            if (pf != pf24bit) {
                const int entries = 1 << BitsOfPixelFormat(pf);
                pal.resize(size_t(entries));
                if (grey) {
                    for (int i = 0; i < entries; ++i) {
                        // Spreads the indexes evenly: 16 entries step by 17, so index 10 shows
                        // grey 170, and two entries give 0 and 255, each before gamma.
                        const uint8_t v = GammaTable[size_t(i * 255 / (entries - 1))];
                        pal[size_t(i)] = TRGBQuad{v, v, v, 0};
                    }
                } else if (const auto* plte = Chunks.ItemFromClass<TChunkPLTE>()) {
                    // PLTE may have fewer entries than the bitmap format allows, or more; the
                    // surplus on either side is left out.
                    for (int i = 0; i < std::min(entries, plte->Count()); ++i) {
                        const TRGBQuad q = plte->Item(i);
                        pal[size_t(i)] = TRGBQuad{GammaTable[q.rgbBlue], GammaTable[q.rgbGreen], GammaTable[q.rgbRed], 0};
                    }
                }
                header->Image.Palette() = pal;
            }
            // The rows may be complete before the chunks are. Reading on checks the remaining CRCs
            // and brings the stream to the next chunk header.
            reader.skipRest();
            // An empty marker: its position in the list decides where SaveToStream writes the
            // image data.
            Chunks.Append(std::make_unique<TChunkIDAT>(this));
            haveImage = true;
            if (reader.Ended()) {
                length = reader.NextLength;
                std::memcpy(type, reader.NextType, 4);
                pending = true;
            }
            continue;
        }
        if (name == "cHRM") {
            // Read to move the stream on and to check the CRC, then dropped, so it is absent when
            // the image is saved again.
            TChunk skip(this, name);
            skip.LoadFromStream(stream, length);
            continue;
        }

        std::unique_ptr<TChunk> chunk;
        if (name == "IHDR") {
            if (header)
                throw EPngInvalidIHDR(kInvalidIHDR);
            chunk = std::make_unique<TChunkIHDR>(this);
        } else if (name == "PLTE") {
            chunk = std::make_unique<TChunkPLTE>(this);
        } else if (name == "tRNS") {
            chunk = std::make_unique<TChunktRNS>(this);
        } else if (name == "gAMA") {
            chunk = std::make_unique<TChunkgAMA>(this);
        } else if (name == "tIME") {
            chunk = std::make_unique<TChunktIME>(this);
        } else if (name == "tEXt") {
            chunk = std::make_unique<TChunktEXt>(this);
        } else if (name == "zTXt") {
            chunk = std::make_unique<TChunkzTXt>(this);
        } else if (name == "IEND") {
            chunk = std::make_unique<TChunkIEND>(this);
        } else {
            // In PNG an upper-case first letter marks a chunk that a decoder must understand.
            // Other unknown chunks are kept as raw bytes and written back.
            if (type[0] >= 'A' && type[0] <= 'Z')
                throw EPNGUnknownCriticalChunk(kUnknownCriticalChunk);
            chunk = std::make_unique<TChunk>(this, name);
        }
        TChunk* c = Chunks.Append(std::move(chunk));
        c->LoadFromStream(stream, length);

        if (auto* h = dynamic_cast<TChunkIHDR*>(c)) {
            // The limits and the depth are verified before PrepareImage, which allocates memory
            // from these values.
            if (h->Width > 65535 || h->Height > 65535)
                throw EPNGSizeExceeds(kSizeExceeds);
            if (h->Width == 0 || h->Height == 0 || !PNGValidDepth(h->ColorType, h->BitDepth) || h->FilterMethod != 0)
                throw EPngInvalidIHDR(kInvalidIHDR);
            if (h->CompressionMethod != 0)
                throw EPNGUnknownCompression(kUnknownCompression);
            if (h->InterlaceMethod > 1)
                throw EPNGUnknownInterlace(kUnknownInterlace);
            h->PrepareImage();
            // Saving follows the image's own setting, so it takes over the mode of the loaded
            // file.
            InterlaceMethod = h->InterlaceMethod;
        } else if (auto* g = dynamic_cast<TChunkgAMA*>(c)) {
            // Acts on palette and pixels decoded from here on; those already decoded are not
            // changed.
            InitializeGamma(g->Gamma());
        } else if (name == "IEND") {
            break;
        }
    }
    if (!haveImage)
        throw EPNGNoImageData(kNoImageData);
}

// Writes the chunks in list order without sorting them. PLTE writes its own bytes, not the
// gamma-corrected palette of the bitmap.
void TPNGObject::SaveToStream(TStream& stream)
{
    if (!Header())
        throw EPNGHeaderNotPresent(kHeaderNotPresent);
    stream.WriteBuffer(kSignature, 8);
    for (int i = 0; i < Chunks.Count(); ++i)
        Chunks.Item(i)->SaveToStream(stream);
}

void TPNGObject::Assign(const TGraphic& source)
{
    if (const auto* png = dynamic_cast<const TPNGObject*>(&source)) {
        // Clearing the list would destroy the source when an image is assigned to itself.
        if (png == this)
            return;
        Chunks.Clear();
        for (int i = 0; i < png->Chunks.Count(); ++i)
            Chunks.Append(png->Chunks.Item(i)->Clone(this));
        Filters = png->Filters;
        CompressionLevel = png->CompressionLevel;
        MaxIdatSize = png->MaxIdatSize;
        InterlaceMethod = png->InterlaceMethod;
        // The cloned pixels are already corrected, so the copy needs the same tables to undo that
        // on saving.
        GammaTable = png->GammaTable;
        InverseGamma = png->InverseGamma;
        return;
    }
    if (const auto* bmp = dynamic_cast<const TBitmap*>(&source)) {
        assignBitmap(*bmp);
        return;
    }
    TGraphic::Assign(source);
}

// Builds a complete chunk list from a bitmap: header, palette if needed, transparency, image data
// marker, end. An empty bitmap leaves an image without chunks.
void TPNGObject::assignBitmap(const TBitmap& source)
{
    Chunks.Clear();
    InitializeGamma(0);
    if (source.Empty())
        return;
    TPixelFormat pf = source.PixelFormat() == pfDevice ? pf24bit : source.PixelFormat();
    const int bits = BitsOfPixelFormat(pf);
    auto* h = static_cast<TChunkIHDR*>(Chunks.Append(std::make_unique<TChunkIHDR>(this)));
    h->Width = uint32_t(std::abs(source.Width()));
    h->Height = uint32_t(std::abs(source.Height()));
    // Depths from 1 to 15 bits become a palette image with the same number of bits; anything else
    // becomes 24-bit RGB.
    const bool palette = bits > 0 && bits < 16;
    h->BitDepth = uint8_t(palette ? bits : 8);
    h->ColorType = palette ? 3 : 2;
    h->PrepareImage();
    TBitmap converted;
    const TBitmap* src = &source;
    if (!palette && pf != pf24bit) {
        converted = source;
        converted.SetPixelFormat(pf24bit);
        src = &converted;
    }
    // Copies just the bytes that hold pixels: 5 pixels at 4 bits need (20 + 7) / 8 = 3.
    const size_t rowBytes = size_t((uint64_t(h->Width) * uint64_t(palette ? bits : 24) + 7) / 8);
    for (uint32_t y = 0; y < h->Height; ++y)
        std::memcpy(h->Image.ScanLine(int(y)), src->ScanLine(int(y)), rowBytes);
    if (palette) {
        const int entries = 1 << bits;
        std::vector<TRGBQuad> pal(static_cast<size_t>(entries));
        for (int i = 0; i < entries && i < int(source.Palette().size()); ++i)
            pal[size_t(i)] = source.Palette()[size_t(i)];
        h->Image.Palette() = pal;
        // The palette is stored twice: in the bitmap for drawing and in PLTE for saving.
        auto plte = std::make_unique<TChunkPLTE>(this);
        for (const TRGBQuad& q : pal) {
            plte->Data.push_back(q.rgbRed);
            plte->Data.push_back(q.rgbGreen);
            plte->Data.push_back(q.rgbBlue);
        }
        Chunks.Append(std::move(plte));
    }
    if (source.Transparent()) {
        const TColor c = ColorToRGB(source.TransparentColor());
        auto t = std::make_unique<TChunktRNS>(this);
        t->BitTransparency = true;
        if (palette) {
            int index = -1;
            const auto& pal = h->Image.Palette();
            for (size_t i = 0; i < pal.size(); ++i)
                if (RGB(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue) == c) {
                    index = int(i);
                    break;
                }
            // no entry of that colour: entry 0 is the transparent one
            const int count = index < 0 ? 1 : index + 1;
            // Just the last listed entry is transparent, and later ones are opaque by default.
            // Index 3 gives the alphas 255, 255, 255, 0.
            for (int i = 0; i < count; ++i)
                t->AlphaValues[size_t(i)] = i == count - 1 ? 0 : 255;
            t->SetPaletteAlpha(count);
        } else {
            // Three two-byte samples, each with a high byte of 0, the layout TransparentColor
            // reads for 8-bit RGB.
            t->Data = {0, GetRValue(c), 0, GetGValue(c), 0, GetBValue(c)};
        }
        Chunks.Append(std::move(t));
    }
    Chunks.Append(std::make_unique<TChunkIDAT>(this));
    Chunks.Append(std::make_unique<TChunkIEND>(this));
}

// Gives the image a variable alpha that starts opaque. Grey and RGB images get an alpha plane and
// the matching colour type, palette images get alpha per entry, and images that already have an
// alpha plane are left alone.
void TPNGObject::AddAlphaChannel()
{
    TChunkIHDR* h = Header();
    if (!h)
        throw EPNGHeaderNotPresent(kHeaderNotPresent);
    if (h->ColorType == 0 || h->ColorType == 2) {
        if (h->ColorType == 0 && h->BitDepth < 8) {
            // grey with alpha needs 8-bit samples: spread the low-depth samples over 0..255
            TBitmap grey;
            grey.SetPixelFormat(pf8bit);
            grey.SetSize(int(h->Width), int(h->Height));
            const TPixelFormat pf = h->Image.PixelFormat();
            const auto& pal = h->Image.Palette();
            for (uint32_t y = 0; y < h->Height; ++y)
                for (uint32_t x = 0; x < h->Width; ++x) {
                    const uint8_t idx = getIndex(h->Image.ScanLine(int(y)), x, pf);
                    // Reads the displayed grey from the palette, where red, green and blue are
                    // equal, so the 8-bit copy looks the same under the plain ramp.
                    grey.ScanLine(int(y))[x] = idx < pal.size() ? pal[idx].rgbRed : 0;
                }
            std::vector<TRGBQuad> ramp(256);
            for (int i = 0; i < 256; ++i)
                ramp[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
            grey.Palette() = ramp;
            h->Image = grey;
            h->BitDepth = 8;
        }
        h->ColorType = h->ColorType == 0 ? 4 : 6;
        h->Alpha.assign(size_t(h->Width) * h->Height, 255);
        if (TChunk* t = Chunks.Find("tRNS"))  // the alpha plane replaces a transparent colour
            Chunks.Remove(t);
    } else if (h->ColorType == 3) {
        auto* t = Chunks.ItemFromClass<TChunktRNS>();
        // Add and not Append, since the chunk must land between palette and image data.
        if (!t)
            t = static_cast<TChunktRNS*>(Chunks.Add(std::make_unique<TChunktRNS>(this)));
        t->AlphaValues.fill(255);
        // Makes AssignTo hand over alpha per pixel instead of a single transparent colour.
        t->BitTransparency = false;
        // A 2-bit image is saved at 4 bits, so it gets 16 alphas.
        t->SetPaletteAlpha(1 << (h->BitDepth == 2 ? 4 : h->BitDepth));
    }
}

// Points into the alpha plane, one byte per pixel, and is null when there is no such plane or the
// row is out of range. The pointer becomes invalid once the plane is reallocated, for example by
// loading.
uint8_t* TPNGObject::AlphaScanline(int row)
{
    TChunkIHDR* h = Header();
    if (!h || h->Alpha.empty() || row < 0 || uint32_t(row) >= h->Height)
        return nullptr;
    return h->Alpha.data() + size_t(row) * h->Width;
}

// Gives the displayed colour, after gamma and without alpha. Coordinates outside the image yield
// clNone.
TColor TPNGObject::GetPixel(int x, int y) const
{
    const TChunkIHDR* h = Header();
    if (!h)
        throw EPNGHeaderNotPresent(kHeaderNotPresent);
    if (x < 0 || y < 0 || uint32_t(x) >= h->Width || uint32_t(y) >= h->Height)
        return clNone;
    const TPixelFormat pf = h->Image.PixelFormat();
    const uint8_t* row = h->Image.ScanLine(y);
    if (pf == pf24bit)
        return RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
    const uint8_t idx = getIndex(row, uint32_t(x), pf);
    const auto& pal = h->Image.Palette();
    if (idx >= pal.size())
        throw EPngError(kNoPaletteEntry);
    return RGB(pal[idx].rgbRed, pal[idx].rgbGreen, pal[idx].rgbBlue);
}

// Palette and grey images can take on just colours they already have. Alpha is not changed, and
// coordinates outside the image are ignored.
void TPNGObject::SetPixel(int x, int y, TColor color)
{
    TChunkIHDR* h = Header();
    if (!h)
        throw EPNGHeaderNotPresent(kHeaderNotPresent);
    if (x < 0 || y < 0 || uint32_t(x) >= h->Width || uint32_t(y) >= h->Height)
        return;
    color = ColorToRGB(color);
    const TPixelFormat pf = h->Image.PixelFormat();
    uint8_t* row = h->Image.ScanLine(y);
    if (pf == pf24bit) {
        row[x * 3] = GetBValue(color);
        row[x * 3 + 1] = GetGValue(color);
        row[x * 3 + 2] = GetRValue(color);
        return;
    }
    // the nearest palette entry
    const auto& pal = h->Image.Palette();
    int best = 0, bestDist = INT32_MAX;
    for (size_t i = 0; i < pal.size(); ++i) {
        // Distance is the sum of the channel differences. Between black and white, the colour
        // (200, 100, 100) is 400 and 365 away, so it becomes white; a tie keeps the lower index.
        const int d = std::abs(pal[i].rgbRed - GetRValue(color)) + std::abs(pal[i].rgbGreen - GetGValue(color)) +
                      std::abs(pal[i].rgbBlue - GetBValue(color));
        if (d < bestDist) {
            bestDist = d;
            best = int(i);
        }
    }
    setIndex(row, uint32_t(x), pf, uint8_t(best));
}

// Combines pixels and transparency into an ARGB image with alpha not premultiplied. The alpha
// plane has priority; without it, palette images use the alpha of the entry and others the
// transparent colour.
QImage TPNGObject::toImage() const
{
    const TChunkIHDR* h = Header();
    if (!h)
        return QImage();
    QImage img(int(h->Width), int(h->Height), QImage::Format_ARGB32);
    const TPixelFormat pf = h->Image.PixelFormat();
    const auto& pal = h->Image.Palette();
    const auto* trns = Chunks.ItemFromClass<TChunktRNS>();
    // Palette images are excluded because their alpha is taken per entry; matching by colour would
    // also hide opaque entries of the same colour.
    const TColor tc = trns && h->ColorType != 3 ? trns->TransparentColor() : clNone;
    for (uint32_t y = 0; y < h->Height; ++y) {
        const uint8_t* row = h->Image.ScanLine(int(y));
        auto* out = reinterpret_cast<QRgb*>(img.scanLine(int(y)));
        for (uint32_t x = 0; x < h->Width; ++x) {
            uint8_t r, g, b, a = 255;
            if (pf == pf24bit) {
                b = row[x * 3];
                g = row[x * 3 + 1];
                r = row[x * 3 + 2];
            } else {
                const uint8_t idx = getIndex(row, x, pf);
                // An index beyond the palette gets a default entry, so drawing goes on where
                // GetPixel would throw.
                const TRGBQuad q = idx < pal.size() ? pal[idx] : TRGBQuad{};
                r = q.rgbRed;
                g = q.rgbGreen;
                b = q.rgbBlue;
                if (trns && h->ColorType == 3)
                    a = trns->AlphaValues[idx];
            }
            if (!h->Alpha.empty())
                a = h->Alpha[size_t(y) * h->Width + x];
            else if (tc != clNone && RGB(r, g, b) == tc)
                a = 0;
            out[x] = qRgba(r, g, b, a);
        }
    }
    return img;
}

void TPNGObject::Draw(QPainter& painter, const QRect& rect) const
{
    if (Header())
        painter.drawImage(rect, toImage());
}

// Leaves target untouched when there is no header. Otherwise it chooses between a 32-bit bitmap
// with alpha and a copy of the stored bitmap with at most one transparent colour.
void TPNGObject::AssignTo(TBitmap& target) const
{
    const TChunkIHDR* h = Header();
    if (!h)
        return;
    const auto* trns = Chunks.ItemFromClass<TChunktRNS>();
    // A palette image with a single fully transparent entry does not count as partial, so it keeps
    // its palette format.
    const bool partial = !h->Alpha.empty() || (trns && h->ColorType == 3 && !trns->BitTransparency);
    if (partial) {  // alpha travels as the fourth byte of a 32-bit bitmap
        const QImage img = toImage();
        TBitmap b;
        b.SetPixelFormat(pf32bit);
        b.SetSize(int(h->Width), int(h->Height));
        for (uint32_t y = 0; y < h->Height; ++y)
            std::memcpy(b.ScanLine(int(y)), img.constScanLine(int(y)), size_t(h->Width) * 4);
        target = b;
        return;
    }
    target = h->Image;
    if (trns) {
        const TColor tc = trns->TransparentColor();
        if (tc != clNone) {
            target.SetTransparent(true);
            target.SetTransparentColor(tc);
        }
    }
}

void RegisterPNGImageUnit()
{
    TPicture::RegisterFileFormat("png", "Portable Network Graphics", "TPNGObject",
                                 [] { return std::make_unique<TPNGObject>(); });
}
