/*
 * Loads PNG files, and the first image of MNG files, into a bitmap, and saves bitmaps in either
 * container. Loading walks the chunks through a CRC-counting stream; header, palette and
 * transparency chunks set up the bitmap and the info record, and the first IDAT chunk starts
 * decodeImage, which pulls the following IDAT chunks itself through TIDATStream. Saving picks a
 * row filter, or tries several, optionally alters pixels first to compress better, and has
 * writeStream emit the chunks in order. Bitmaps hold colours blue first and 16-bit grey low byte
 * first, so both directions reorder bytes.
 */
#include "imaging/PNGLoader.h"

#include "platform/filestreams/ByteOrder.h"
#include "imaging/Deflate.h"
#include "platform/classlib/PNGFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const uint8_t kPNGSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
const uint8_t kMNGSignature[8] = {138, 77, 78, 71, 13, 10, 26, 10};

// Marked as not returning, so callers need no code path after it.
[[noreturn]] void invalidData() { throw Exception("Invalid PNG data"); }

// More inflated data after the image than this is refused rather than inflated and checked.
constexpr int64_t kMaxTrailingData = int64_t(16) << 20;

// Whole reads over streams that may deliver less per call (the IDAT stream stops at chunk ends).
void readExact(TStream& s, void* buffer, int64_t count)
{
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        // A result of zero or below is the end of the data; without that test a truncated file
        // would loop here forever.
        const int64_t got = s.Read(p, count);
        if (got <= 0)
            invalidData();
        p += got;
        count -= got;
    }
}

// Reads the bytes instead of seeking past them, because the CRC of a skipped chunk may still be
// checked and has to cover them.
void skipBytes(TStream& s, int64_t count)
{
    uint8_t buf[4096];
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, sizeof buf);
        readExact(s, buf, n);
        count -= n;
    }
}

// Reads the data of consecutive IDAT chunks as one stream. Each chunk but the last has its
// CRC read and checked here; the chunk loop checks the last one.
class TIDATStream : public TBaseStream {
public:
    // Starts inside a chunk: its length and type are already consumed, and the CRC already counts
    // the type.
    TIDATStream(TCRC32Stream& crc, uint32_t length) : crc_(crc), left_(length) {}
    // Never more than the current chunk holds, so that nothing after the image data is asked for
    // before the inflater needs it.
    int64_t Read(void* buffer, int64_t count) override
    {
        // An empty request must return before the loop below, which would otherwise step into the
        // next chunk without need.
        if (count <= 0)
            return 0;
        // A loop, not a single test, because an IDAT chunk may have length zero.
        while (left_ == 0)
            nextChunk();
        const int64_t n = std::min<int64_t>(count, left_);
        readExact(crc_, buffer, n);
        left_ -= uint32_t(n);
        return n;
    }
    // The stream serves reading only; writing and seeking do nothing and report 0.
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
    uint32_t Left() const { return left_; }
    // Leaves the CRC stream just before the stored CRC of the current chunk, which is where the
    // chunk loop in LoadFromStream takes over.
    void SkipRest()
    {
        skipBytes(crc_, left_);
        left_ = 0;
    }

private:
    void nextChunk()
    {
        uint8_t b[8];
        // Taken before the stored CRC is read, since that read passes through the same counting
        // stream and would change the value.
        const uint32_t expected = crc_.CRC();
        readExact(crc_, b, 4);
        if (GetBE32(b) != expected)
            throw Exception("CRC error");
        readExact(crc_, b, 4);
        const uint32_t length = GetBE32(b);
        if (length > 0x7FFFFFFFu)
            invalidData();
        // A chunk's CRC covers its type and data but not its length, so counting restarts between
        // the two.
        crc_.Reset();
        readExact(crc_, b + 4, 4);
        // IDAT chunks must follow each other directly. Another type here means the image data
        // stopped while the inflater still wanted more.
        if (std::memcmp(b + 4, "IDAT", 4) != 0)
            invalidData();
        left_ = length;
    }

    TCRC32Stream& crc_;
    uint32_t left_;
};

// The IHDR fields as stored, plus samples, the number of values per pixel that the colour type
// implies.
struct Header {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colorType = 0, compression = 0, filter = 0, interlace = 0;
    int samples = 0;
};

// Decodes the zlib stream of the image data into the bitmap (and the alpha plane).
void decodeImage(TIDATStream& idat, const Header& h, bool mng, TLinearBitmap& bitmap, TLinearBitmap* alpha)
{
    uint8_t zh[2];
    readExact(idat, zh, 2);
    if ((zh[0] & 0x0F) != 8 || (zh[0] & 0x80) || (zh[1] & 0x20))  // deflate, window <= 32 KB, no dictionary
        invalidData();

    // Mode 0 inflates; writeStream opens the same class with 1 to deflate.
    TDeflateStream inflater(idat, 0);
    TAdler32 adler;
    const int bitsPerPixel = h.samples * h.depth;
    // Distance in bytes to the left neighbour for the filters, rounded up to at least one: a 1-bit
    // image gives (1 + 7) / 8 = 1, 16-bit colour with alpha gives 64 / 8 = 8.
    const size_t bpp = size_t((bitsPerPixel + 7) / 8);
    // Bytes of a full-width row. No interlace pass has wider rows, so both buffers serve all
    // passes.
    const uint64_t maxRow = (uint64_t(h.width) * uint64_t(bitsPerPixel) + 7) / 8;
    std::vector<uint8_t> cur(size_t(maxRow) + 1), prev(size_t(maxRow) + 1);

    // The Adam7 pattern: the first column and row of each pass and the steps between its pixels.
    // In an 8 by 8 tile pass 0 holds only the top left pixel and pass 1 only the one four columns
    // to its right.
    static const int xStart[7] = {0, 4, 0, 2, 0, 1, 0}, yStart[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int xStep[7] = {8, 8, 4, 4, 2, 2, 1}, yStep[7] = {8, 8, 8, 4, 4, 2, 2};
    const int passes = h.interlace ? 7 : 1;
    const int pixelSize = bitmap.PixelSize;

    for (int pass = 0; pass < passes; ++pass) {
        const uint32_t x0 = h.interlace ? xStart[pass] : 0, y0 = h.interlace ? yStart[pass] : 0;
        const uint32_t dx = h.interlace ? xStep[pass] : 1, dy = h.interlace ? yStep[pass] : 1;
        // A pass without pixels has no bytes in the stream, not even filter bytes, so it must be
        // skipped whole. An image 4 wide has no pass 1, which starts at column 4.
        if (x0 >= h.width || y0 >= h.height)
            continue;
        // Columns of this pass, rounded up: width 10 with x0 = 2 and dx = 4 gives 11 / 4 = 2,
        // namely columns 2 and 6.
        const uint32_t pw = (h.width - x0 + dx - 1) / dx;
        const size_t rowBytes = size_t((uint64_t(pw) * uint64_t(bitsPerPixel) + 7) / 8);
        // Filters take the row above the first one as zeros, and each pass is filtered as an image
        // of its own.
        std::fill(prev.begin(), prev.end(), 0);
        for (uint32_t y = y0; y < h.height; y += dy) {
            uint8_t filter;
            if (inflater.Read(&filter, 1) != 1 || inflater.Read(cur.data(), int64_t(rowBytes)) != int64_t(rowBytes))
                invalidData();  // the image data ended before the image
            // The checksum covers the filter byte and the still filtered row, so it must be
            // updated before UnfilterPNGRow changes cur in place.
            Adler32Byte(adler, filter);
            Adler32Update(adler, cur.data(), rowBytes);
            if (!UnfilterPNGRow(filter, cur.data(), prev.data(), rowBytes, bpp))
                invalidData();

            uint8_t* line = bitmap.ScanLine(int32_t(y));
            uint8_t* aline = alpha ? alpha->ScanLine(int32_t(y)) : nullptr;
            const uint8_t* s = cur.data();
            uint32_t x = x0;
            // Depths below 8 occur only with one sample per pixel. The leftmost pixel sits in the
            // highest bits: at depth 2, pixel 1 starts at bit 2 and is s[0] shifted right by 8 - 2
            // - 2 = 4, masked with 3. The value is stored as an index unscaled; the palette
            // supplies the shade.
            if (h.depth < 8) {
                const int mask = (1 << h.depth) - 1;
                for (uint32_t i = 0; i < pw; ++i, x += dx) {
                    const uint32_t bit = i * h.depth;
                    line[x] = uint8_t((s[bit >> 3] >> (8 - h.depth - (bit & 7))) & mask);
                }
            } else if (h.depth == 8) {
                switch (h.colorType) {
                case 0:
                case 3:
                    for (uint32_t i = 0; i < pw; ++i, x += dx)
                        line[x] = s[i];
                    break;
                case 4:
                    for (uint32_t i = 0; i < pw; ++i, x += dx, s += 2) {
                        line[x] = s[0];
                        // There is no alpha plane when the caller did not ask for one; the sample
                        // is then dropped.
                        if (aline)
                            aline[x] = s[1];
                    }
                    break;
                case 2:
                    for (uint32_t i = 0; i < pw; ++i, x += dx, s += 3) {
                        uint8_t* p = line + size_t(x) * 3;
                        // The file has red first, the bitmap blue first.
                        p[0] = s[2];
                        p[1] = s[1];
                        p[2] = s[0];
                    }
                    break;
                case 6:
                    for (uint32_t i = 0; i < pw; ++i, x += dx, s += 4) {
                        uint8_t* p = line + size_t(x) * 3;
                        p[0] = s[2];
                        p[1] = s[1];
                        p[2] = s[0];
                        if (aline)
                            aline[x] = s[3];
                    }
                    break;
                }
            } else {  // 16 bits: grey keeps the sample, colour the high bytes
                switch (h.colorType) {
                case 0:
                case 4:
                    for (uint32_t i = 0; i < pw; ++i, x += dx, s += 2 * h.samples) {
                        uint8_t* p = line + size_t(x) * 2;
                        // PNG stores the high byte first, the bitmap the low byte first. The alpha
                        // plane has 8 bits, so it gets only the high byte, s[2].
                        p[0] = s[1];
                        p[1] = s[0];
                        if (aline && h.colorType == 4)
                            aline[x] = s[2];
                    }
                    break;
                case 2:
                case 6:
                    for (uint32_t i = 0; i < pw; ++i, x += dx, s += 2 * h.samples) {
                        uint8_t* p = line + size_t(x) * 3;
                        // The even offsets are the high bytes of red, green, blue and alpha; the
                        // low bytes at the odd offsets are dropped.
                        p[0] = s[4];
                        p[1] = s[2];
                        p[2] = s[0];
                        if (aline && h.colorType == 6)
                            aline[x] = s[6];
                    }
                    break;
                }
            }
            (void)pixelSize;
            // The unfiltered file bytes, not the converted pixels, become the reference for the
            // next row.
            std::swap(cur, prev);
        }
    }

    // Whatever the stream inflates after the image still counts for the checksum.
    uint8_t rest[4096];
    // Inflating to the end also brings the input to the checksum behind the deflate data. The cap
    // keeps a small file from inflating without limit.
    int64_t trailing = 0, n;
    while ((n = inflater.Read(rest, sizeof rest)) > 0) {
        Adler32Update(adler, rest, size_t(n));
        trailing += n;
        if (trailing > kMaxTrailingData)
            invalidData();
    }
    // The inflater may have taken input beyond the end of the deflate data, so the four checksum
    // bytes can lie partly with it and partly still in the stream. With three bytes left over, the
    // fourth is read from idat, if need be from the next chunk.
    std::vector<uint8_t> unused = inflater.UnusedInput();
    uint8_t stored[4];
    const size_t fromUnused = std::min<size_t>(4, unused.size());
    if (fromUnused)
        std::memcpy(stored, unused.data(), fromUnused);
    if (fromUnused < 4)
        readExact(idat, stored + fromUnused, int64_t(4 - fromUnused));
    if (GetBE32(stored) != Adler32Final(adler))
        throw Exception("Adler32 error");
    // Whatever follows the checksum in this chunk is ignored, but still counted for its CRC.
    idat.SkipRest();

    // Method 64 stores red and blue with green subtracted. Adding it back wraps modulo 256: a
    // stored red of 100 with green 200 gives 300, kept as 44. The pass over the map in steps of 3
    // counts on rows without padding.
    if (h.filter == 64) {
        if (!mng || bitmap.PixelFormat != pf24bitCode)
            throw Exception("Unsupported pixel format");
        uint8_t* p = bitmap.Map;
        for (int64_t i = 0; i < int64_t(bitmap.Size); i += 3) {
            p[i] = uint8_t(p[i] + p[i + 1]);
            p[i + 2] = uint8_t(p[i + 2] + p[i + 1]);
        }
    }
}

// ---- saving ----

class ChunkWriter {
public:
    explicit ChunkWriter(TStream& s) : s_(s) {}
    // Writes length, type, data and CRC. The CRC starts with all bits set, runs over type and
    // data, and is stored inverted. Empty chunks may pass a null pointer, as the data write is
    // skipped for them.
    void write(const char* type, const uint8_t* data, size_t size)
    {
        uint8_t head[8];
        PutBE32(head, uint32_t(size));
        std::memcpy(head + 4, type, 4);
        uint32_t reg = CRC32Update(0xFFFFFFFFu, type, 4);
        reg = CRC32Update(reg, data, size);
        uint8_t tail[4];
        PutBE32(tail, ~reg);
        s_.WriteBuffer(head, 8);
        if (size)
            s_.WriteBuffer(data, int64_t(size));
        s_.WriteBuffer(tail, 4);
    }
    void write(const char* type, const std::vector<uint8_t>& data) { write(type, data.data(), data.size()); }

private:
    TStream& s_;
};

// Estimates how well a filtered row will compress; lower is better. Mode -1 adds up the bytes'
// distances from zero, read as signed, so 255 counts as 1. Otherwise each byte equal to the four
// before it scores -1: eight equal bytes give -4.
int64_t filterCost(const uint8_t* f, size_t n, int mode)
{
    int64_t cost = 0;
    if (mode == -1) {
        for (size_t i = 0; i < n; ++i)
            cost += std::abs(int(int8_t(f[i])));
    } else {
        for (size_t i = 4; i < n; ++i)
            if (f[i] == f[i - 1] && f[i] == f[i - 2] && f[i] == f[i - 3] && f[i] == f[i - 4])
                --cost;
    }
    return cost;
}

// Subtracts the prediction from the left (a), upper (b) and upper left (c) bytes, modulo 256, with
// zero left of the row. Both rows must be unfiltered, since that is what a decoder has when it
// undoes the filter. Type 1 with bpp 1 turns 10, 12 into 10, 2.
void filterRow(int type, const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t n, size_t bpp)
{
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= bpp ? prev[i - bpp] : 0;
        int p = 0;
        switch (type) {
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) >> 1; break;
        case 4: p = PNGPaeth(a, b, c); break;
        default: break;
        }
        out[i] = uint8_t(row[i] - p);
    }
}

TPNGLoader* gLoader = nullptr;

// Moves pixels within the tolerance towards what the row filter predicts, so that the filtered
// rows hold more zeros. The first row and column stay; so do transparent pixels. Returns the
// filter the changes were made for.
int makeLossy(TLinearBitmap& b, int t, int32_t transparent)
{
    const int w = b.Width, h = b.Height;
    if (b.PixelFormat == pf8bitCode && !b.IsGrayScale()) {
        uint8_t* pal = b.Palette;
        // Weighted brightness; the palette holds blue, green, red. Sorting by it puts similar
        // colours at neighbouring indices, so that differences between indices tend to be small.
        auto key = [&](int i) { return 2 * pal[i * 3 + 2] + 3 * pal[i * 3 + 1] + pal[i * 3]; };
        // The transparent index keeps its slot, because the caller writes the unchanged info
        // record with the altered copy.
        const int fixed = transparent >= 0 && transparent <= 255 ? transparent : -1;
        std::vector<int> order;
        for (int i = 0; i < 256; ++i)
            if (i != fixed)
                order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](int a, int c) { return key(a) < key(c); });
        uint8_t map[256];
        uint8_t newPal[768];
        // Only slots other than the fixed one take from the sorted list. With index 0 fixed, slot
        // 0 keeps entry 0 and slot 1 gets the darkest of the rest.
        for (int slot = 0, k = 0; slot < 256; ++slot) {
            const int old = slot == fixed ? fixed : order[size_t(k++)];
            map[old] = uint8_t(slot);
            std::memcpy(newPal + slot * 3, pal + old * 3, 3);
        }
        // Copied back only now, as the loop above still reads the old palette; the pixels must
        // then follow the new numbering.
        std::memcpy(pal, newPal, 768);
        for (int32_t i = 0; i < b.Size; ++i)
            b.Map[i] = map[b.Map[i]];
        const int trans = fixed >= 0 ? map[fixed] : -1;
        auto distance = [&](int a, int c) {
            return std::abs(pal[a * 3] - pal[c * 3]) + std::abs(pal[a * 3 + 1] - pal[c * 3 + 1]) +
                   std::abs(pal[a * 3 + 2] - pal[c * 3 + 2]);
        };
        for (int y = 1; y < h; ++y) {
            uint8_t* row = b.ScanLine(y);
            const uint8_t* up = b.ScanLine(y - 1);
            for (int x = 1; x < w; ++x) {
                if (row[x] == trans)
                    continue;
                // The left and upper neighbours already have their final values, so this is the
                // very prediction the Paeth filter will make when the row is written.
                const int p = PNGPaeth(row[x - 1], up[x], up[x - 1]);
                // Taking over the predicted index makes the filtered byte zero. It may not be the
                // transparent index, or a visible pixel would vanish.
                if (p != trans && distance(p, row[x]) < t)
                    row[x] = uint8_t(p);
            }
        }
        return 4;
    }
    const int d = b.PixelFormat == pf24bitCode ? 3 : 1;
    const size_t rowBytes = size_t(w) * size_t(d);
    const uint8_t tr = uint8_t(transparent >> 16), tg = uint8_t(transparent >> 8), tb = uint8_t(transparent);
    for (int y = 1; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        const uint8_t* up = b.ScanLine(y - 1);
        for (size_t px = size_t(d); px < rowBytes; px += size_t(d)) {
            uint8_t* q = row + px;
            if (transparent >= 0 && (d == 3 ? q[0] == tb && q[1] == tg && q[2] == tr : q[0] == transparent))
                continue;
            uint8_t changed[3];
            for (int c = 0; c < d; ++c) {
                // The prediction of the Average filter, from neighbours that already have their
                // final values.
                const int p = (row[px - size_t(d) + size_t(c)] + up[px + size_t(c)]) / 2;
                int e = q[c];
                if (std::abs(p - e) <= t) {
                    e = p;
                } else {
                    // Too far from the prediction to replace, so the difference is rounded to a
                    // multiple of t, which makes repeated values likelier. With t = 4, p = 100 and
                    // e = 107 the remainder is 3, e becomes 108 and the difference 8; with e = 105
                    // the remainder is 1 and e becomes 104. Results are clamped to 0 to 255. The
                    // division needs t above zero, which SaveToStream ensures.
                    const int f = ((e - p) & 0xFF) % t;
                    e = f < (t + 1) / 2 ? std::max(e - f, 0) : (e + t - f > 254 ? 255 : e + t - f);
                }
                changed[c] = uint8_t(e);
            }
            if (transparent >= 0) {
                if (d == 3 && changed[0] == tb && changed[1] == tg && changed[2] == tr)
                    changed[2] ^= 1;  // must not turn transparent
                else if (d == 1 && changed[0] == transparent)
                    changed[0] = q[0];
            }
            std::memcpy(q, changed, size_t(d));
        }
    }
    return 3;
}

}  // namespace

std::string TPNGLoader::GetLoadFilter()
{
    return "Portable Network Graphics (*.png)|*.png|Multiple-image Network Graphics (*.mng)|*.mng";
}

// For callers that want only the pixels: gamma, transparency and the like are read but dropped
// with the local record.
void TPNGLoader::LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap)
{
    TPNGInfo info;
    LoadFromStream(stream, ext, bitmap, info);
}

void TPNGLoader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap, TPNGInfo& info)
{
    // The caller's BitDepth survives the reset until a header replaces it. The bitmap is emptied
    // at once and filled in place, so a load that fails later can leave it empty or partly
    // decoded.
    const int32_t keepDepth = info.BitDepth;
    info = TPNGInfo{};
    info.BitDepth = keepDepth;
    bitmap.Dispose();

    TBufferedStream reader(stream);
    uint8_t sig[8];
    if (reader.Read(sig, 8) != 8)
        throw Exception("Invalid PNG header");
    bool mng;
    if (std::memcmp(sig, kPNGSignature, 8) == 0)
        mng = false;
    else if (std::memcmp(sig, kMNGSignature, 8) == 0)
        mng = true;
    else
        throw Exception("Invalid PNG header");

    TCRC32Stream crc(reader);
    Header h;
    bool haveHeader = false, decoded = false;
    int paletteEntries = 0;
    // Each turn handles one chunk: length, type, data, then CRC. Every branch has to consume
    // exactly the chunk's data, or the next read would take data for a CRC.
    for (;;) {
        uint8_t b[8];
        // Running out of data between chunks just ends the loop, so a file cut off after its image
        // still loads; the test after the loop refuses one without an image.
        if (crc.Read(b, 4) != 4)
            break;
        const uint32_t length = GetBE32(b);
        if (length > 0x7FFFFFFFu)
            invalidData();
        // The length just read is not part of the CRC.
        crc.Reset();
        if (crc.Read(b + 4, 4) != 4)
            break;
        char type[5] = {char(b[4]), char(b[5]), char(b[6]), char(b[7]), 0};
        const std::string t(type);
        bool checkCrc = true;
        bool end = false;

        if (t == "IHDR") {
            if (length != 13 || haveHeader)
                invalidData();
            uint8_t d[13];
            readExact(crc, d, 13);
            h.width = GetBE32(d);
            h.height = GetBE32(d + 4);
            h.depth = d[8];
            h.colorType = d[9];
            h.compression = d[10];
            h.filter = d[11];
            h.interlace = d[12];
            info.BitDepth = h.depth;
            if (!PNGValidDepth(h.colorType, h.depth) || h.compression != 0 || h.interlace > 1 ||
                !(h.filter == 0 || (mng && h.filter == 64)))
                invalidData();
            // The bitmap takes signed 32-bit sizes.
            if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu)
                invalidData();
            // Indexed and grey images up to 8 bits become 8-bit bitmaps, 16-bit grey stays 16-bit,
            // and colour is held in 24 bits whatever its depth. Alpha never enters the bitmap
            // itself.
            uint8_t format;
            switch (h.colorType) {
            case 0: h.samples = 1; format = h.depth == 16 ? pf16bitGray : pf8bitCode; break;
            case 2: h.samples = 3; format = pf24bitCode; break;
            case 3: h.samples = 1; format = pf8bitCode; break;
            case 4: h.samples = 2; format = h.depth == 16 ? pf16bitGray : pf8bitCode; break;
            default: h.samples = 4; format = pf24bitCode; break;
            }
            const int pixelBytes = format == pf8bitCode ? 1 : format == pf16bitGray ? 2 : 3;
            // Both limits are tested before anything is allocated. The second is for the file's
            // rows, which can be wider than the bitmap's: 16-bit colour with alpha takes 8 bytes
            // per pixel in the file and 3 in the bitmap.
            if (!PictureSizeOk(h.width, h.height, pixelBytes) ||
                (uint64_t(h.width) * uint64_t(h.samples * h.depth) + 7) / 8 > kMaxPictureBytes)
                invalidData();
            bitmap.New(int32_t(h.width), int32_t(h.height), format);
            // An indexed picture starts all black, so entries a short PLTE chunk does not set are
            // defined. Grey below 8 bits gets a ramp over its own range, 4 steps at depth 2,
            // because the pixels are stored unscaled.
            if (format == pf8bitCode) {
                if (h.colorType == 3) {
                    std::memset(bitmap.Palette, 0, 768);
                } else if (h.depth < 8) {
                    std::memset(bitmap.Palette, 0, 768);
                    MakeGrayRamp(bitmap.Palette, 1 << h.depth);
                } else {
                    std::memcpy(bitmap.Palette, GrayPalette, 768);
                }
            }
            if (LoadAlpha && (h.colorType == 4 || h.colorType == 6)) {
                info.AlphaBitmap = std::make_unique<TLinearBitmap>();
                info.AlphaBitmap->New(int32_t(h.width), int32_t(h.height), pf8bitCode);
                std::memcpy(info.AlphaBitmap->Palette, GrayPalette, 768);
                // Opaque until the image data sets it.
                info.AlphaBitmap->FillBytes(255);
            }
            haveHeader = true;
        } else if (t == "PLTE") {
            if (!haveHeader)
                invalidData();
            const bool intoBitmap = h.colorType == 3;
            // In a true-colour file the palette is only a suggestion; it goes to the info record,
            // and just when LoadAlpha is set.
            const bool keep = !intoBitmap && LoadAlpha && (h.colorType == 2 || h.colorType == 6);
            if (intoBitmap || keep) {
                // entries past the 256th are read and dropped, never held
                const uint32_t kept = std::min<uint32_t>(length, 768);
                std::vector<uint8_t> d(kept);
                readExact(crc, d.data(), kept);
                skipBytes(crc, length - kept);
                // A trailing entry with fewer than three bytes is ignored.
                paletteEntries = int(kept / 3);
                uint8_t* pal = bitmap.Palette;
                if (keep) {
                    info.Palette.assign(768, 0);
                    pal = info.Palette.data();
                }
                for (int i = 0; i < paletteEntries; ++i) {
                    pal[i * 3] = d[size_t(i) * 3 + 2];
                    pal[i * 3 + 1] = d[size_t(i) * 3 + 1];
                    pal[i * 3 + 2] = d[size_t(i) * 3];
                }
            } else {
                skipBytes(crc, length);
                // Data that is not used is not checked either, so damage there does not stop the
                // load.
                checkCrc = false;
            }
        } else if (t == "IDAT") {
            if (!haveHeader)
                invalidData();
            // Further IDAT chunks after a finished image are passed over, though their CRC is
            // still checked.
            if (decoded) {
                skipBytes(crc, length);
            } else {
                TIDATStream idat(crc, length);
                // May run through many chunks. On return crc stands before the CRC of the last
                // one, so the common check below applies to that chunk and not to the one that
                // began this turn.
                decodeImage(idat, h, mng, bitmap, info.AlphaBitmap.get());
                decoded = true;
            }
        } else if (t == "gAMA") {
            if (length == 4) {
                readExact(crc, b, 4);
                // The file stores gamma times 100000: 45455 becomes 0.45455.
                info.Gamma = GetBE32(b) / 100000.0;
            } else {
                skipBytes(crc, length);
            }
        } else if (t == "tRNS") {
            const uint32_t kept = std::min<uint32_t>(length, 256);
            std::vector<uint8_t> d(kept);
            readExact(crc, d.data(), kept);
            skipBytes(crc, length - kept);
            if (haveHeader) {
                // The length test comes first, as d holds only as many bytes as the chunk had.
                if (h.colorType == 0 && length >= 2) {
                    info.TransparentColor = (d[0] << 8) | d[1];
                } else if (h.colorType == 2 && h.depth == 8 && length >= 6) {
                    // Each sample takes two bytes, high byte first, and at depth 8 only the low
                    // one counts. Red goes to the lowest byte: red 255, green 128, blue 0 gives
                    // 255 + 32768 = 33023.
                    info.TransparentColor = d[1] + (d[3] << 8) + (d[5] << 16);
                } else if (h.colorType == 3) {
                    if (LoadAlpha) {
                        // The chunk may list fewer entries than the palette has; the rest are
                        // opaque.
                        info.AlphaTable.assign(256, 255);
                        std::copy(d.begin(), d.begin() + std::min<size_t>(d.size(), 256), info.AlphaTable.begin());
                    } else {
                        // Without alpha support one index can be transparent: the first with alpha
                        // 0. Partly transparent entries are treated as opaque.
                        for (size_t i = 0; i < std::min<size_t>(d.size(), 256); ++i)
                            if (d[i] == 0) {
                                info.TransparentColor = int32_t(i);
                                break;
                            }
                    }
                }
            }
        } else if (t == "IEND") {
            skipBytes(crc, length);
            end = true;
        } else {
            // PNG marks a chunk that a reader must understand by a capital first letter. Something
            // like tEXt starts with a small one and is skipped.
            const bool critical = type[0] >= 'A' && type[0] <= 'Z';
            const bool mngControl = t == "MHDR" || t == "MEND" || t == "DEFI";
            // Before its first image an MNG holds its own control chunks; in a PNG, or inside
            // the image, an unknown critical chunk means we cannot show the image faithfully.
            if (critical && !mngControl && !(mng && !haveHeader))
                throw Exception("Unsupported PNG data");
            skipBytes(crc, length);
            checkCrc = false;
        }

        // Must be fetched before the stored CRC passes through the same stream.
        const uint32_t expected = crc.CRC();
        if (crc.Read(b, 4) != 4) {
            // A missing CRC is forgiven only after IEND, when everything needed has been read.
            if (end)
                break;
            invalidData();
        }
        if (checkCrc && GetBE32(b) != expected)
            throw Exception("CRC error");
        if (end)
            break;
    }
    if (!decoded)
        throw Exception("Unsupported PNG data");
}

void TPNGLoader::SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap)
{
    TPNGInfo none;
    SaveToStream(stream, ext, bitmap, none);
}

void TPNGLoader::SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap, const TPNGInfo& info)
{
    // The extension alone selects the container here, and only in capitals; loading goes by the
    // signature instead.
    const bool mng = ext == "MNG";
    if (!bitmap.Present || (bitmap.PixelFormat != pf8bitCode && bitmap.PixelFormat != pf16bitGray &&
                            bitmap.PixelFormat != pf24bitCode))
        throw ELinearBitmap("Unsupported pixel format");
    // 0 to 4 fix one PNG filter for all rows, -1 and -2 choose per row by the two measures of
    // filterCost, and -3 tries all those settings.
    if (Filter < -3 || Filter > 4)
        throw Exception("Internal error: invalid PNG filter setting");
    // Pixels are altered only for 8-bit bitmaps and for colour in PNG. Colour in MNG is filtered
    // after green is subtracted, which the predictions in makeLossy do not take into account.
    const bool lossless = Tolerance <= 0 || bitmap.PixelFormat == pf16bitGray || (mng && bitmap.PixelFormat == pf24bitCode);
    if (!lossless) {
        // The changes go into a copy, so the caller's picture stays exact. The Filter setting is
        // passed over for the filter makeLossy aimed at, as another would lose the zeros it
        // created.
        TLinearBitmap copy(bitmap);
        const int filter = makeLossy(copy, Tolerance, info.TransparentColor);
        writeStream(stream, copy, info, mng, filter);
        return;
    }
    if (Filter == -3) {
        std::vector<uint8_t> best;
        // Compresses the picture seven times and keeps the smallest result, the earlier one on a
        // tie. The output is touched only after that, but two complete files may be in memory at
        // once.
        for (int f = -2; f <= 4; ++f) {
            TMemoryStream trial;
            writeStream(trial, bitmap, info, mng, f);
            if (best.empty() || trial.Data().size() < best.size())
                best = std::move(trial.Data());
        }
        stream.WriteBuffer(best.data(), int64_t(best.size()));
    } else {
        writeStream(stream, bitmap, info, mng, Filter);
    }
}

void TPNGLoader::writeStream(TStream& stream, const TLinearBitmap& bitmap, const TPNGInfo& info, bool mng, int filter)
{
    const uint8_t pf = bitmap.PixelFormat;
    const uint32_t width = uint32_t(bitmap.Width), height = uint32_t(bitmap.Height);
    const uint8_t depth = pf == pf16bitGray ? 16 : 8;
    uint8_t colorType;
    int samples = 1;
    if (pf == pf24bitCode) {
        colorType = 2;
        samples = 3;
    } else {
        // A grey palette needs no PLTE chunk, since the indices are then the grey values
        // themselves.
        colorType = bitmap.IsGrayScale() ? 0 : 3;
    }
    const uint8_t filterMethod = mng && pf == pf24bitCode ? 64 : 0;

    stream.WriteBuffer(mng ? kMNGSignature : kPNGSignature, 8);
    ChunkWriter chunks(stream);
    if (mng) {
        // frame size, 1 tick per second, layer/frame counts and play time unknown, no profile
        uint8_t mhdr[28] = {};
        PutBE32(mhdr, width);
        PutBE32(mhdr + 4, height);
        PutBE32(mhdr + 8, 1);
        chunks.write("MHDR", mhdr, sizeof mhdr);
    }
    uint8_t ihdr[13];
    PutBE32(ihdr, width);
    PutBE32(ihdr + 4, height);
    ihdr[8] = depth;
    ihdr[9] = colorType;
    ihdr[10] = 0;
    ihdr[11] = filterMethod;
    ihdr[12] = 0;
    chunks.write("IHDR", ihdr, 13);

    const int32_t transparent = info.TransparentColor;
    // Indexed pictures use their own palette. True colour writes one only if the info record holds
    // all 256 entries, as it does after a load that kept it.
    const uint8_t* palette = colorType == 3 ? bitmap.Palette
                             : (colorType == 2 && info.Palette.size() >= 768 ? info.Palette.data() : nullptr);
    if (palette) {
        // Up to the last entry that is not black, but never fewer than the pixels (and the
        // transparent index) use: a pixel beyond the palette is not valid PNG.
        int last = 0;
        // Stops at index 1, so that last stays 0 for an all-black palette and one entry is still
        // written.
        for (int i = 255; i > 0; --i)
            if (palette[i * 3] || palette[i * 3 + 1] || palette[i * 3 + 2]) {
                last = i;
                break;
            }
        // If the last coloured entry is 3 but some pixel uses 9, ten entries are written. The scan
        // ends early once 255 is reached, as no index can go higher.
        if (colorType == 3) {
            for (int32_t i = 0; i < bitmap.Size && last < 255; ++i)
                last = std::max<int>(last, bitmap.Map[i]);
            if (transparent >= 0 && transparent <= 255)
                last = std::max<int>(last, transparent);
        }
        std::vector<uint8_t> plte(size_t(last + 1) * 3);
        for (int i = 0; i <= last; ++i) {
            plte[size_t(i) * 3] = palette[i * 3 + 2];
            plte[size_t(i) * 3 + 1] = palette[i * 3 + 1];
            plte[size_t(i) * 3 + 2] = palette[i * 3];
        }
        chunks.write("PLTE", plte);
    }
    // The scaled value has to be above zero and fit 32 bits. It is rounded, not cut, because a
    // product such as 0.45455 * 100000 can land just below the whole number.
    if (info.Gamma > 0 && info.Gamma * 100000.0 < 4294967295.0) {
        uint8_t g[4];
        PutBE32(g, uint32_t(std::nearbyint(info.Gamma * 100000.0)));
        chunks.write("gAMA", g, 4);
    }
    // -1 stands for no transparent colour. Other values that do not suit the colour type leave t
    // empty, and no chunk is written.
    if (transparent != -1) {
        std::vector<uint8_t> t;
        if (colorType == 0 && transparent >= 0 && transparent < (1 << depth)) {
            t = {uint8_t(transparent >> 8), uint8_t(transparent)};
        } else if (colorType == 2 && transparent >= 0 && transparent <= 0xFFFFFF) {
            // Mirrors the loader: red comes from the lowest byte, and each 8-bit sample fills a
            // two-byte field with a zero high byte.
            t = {0, uint8_t(transparent), 0, uint8_t(transparent >> 8), 0, uint8_t(transparent >> 16)};
        } else if (colorType == 3 && transparent >= 0 && transparent <= 255) {
            // Entries up to the transparent one are needed, and later ones count as opaque: index
            // 3 gives 255, 255, 255, 0.
            t.assign(size_t(transparent) + 1, 255);
            t.back() = 0;
        }
        if (!t.empty())
            chunks.write("tRNS", t);
    }

    // Image data: zlib header, deflate stream of the filtered rows, Adler-32 of those bytes.
    TMemoryStream data;
    // Meets the test in decodeImage: the low half of 0x78 is 8 with the top bit clear, and 0xDA
    // has the dictionary bit 0x20 clear.
    const uint8_t zlibHeader[2] = {0x78, 0xDA};
    data.WriteBuffer(zlibHeader, 2);
    TAdler32 adler;
    {
        // The block ends the deflater's life before the checksum is appended; Finish must come
        // first so that all compressed bytes are already in data.
        TDeflateStream deflater(data, 1);
        const size_t rowBytes = size_t(width) * size_t(samples) * (depth / 8);
        const size_t bpp = size_t(samples) * (depth / 8);
        // prev starts as zeros, the row a decoder assumes above the first.
        std::vector<uint8_t> row(rowBytes), prev(rowBytes, 0), best(rowBytes + 1), trial(rowBytes);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* src = bitmap.ScanLine(int32_t(y));
            if (pf == pf8bitCode) {
                std::memcpy(row.data(), src, rowBytes);
            } else if (pf == pf16bitGray) {
                for (size_t i = 0; i < rowBytes; i += 2) {
                    // Low byte first in the bitmap, high byte first in the file.
                    row[i] = src[i + 1];
                    row[i + 1] = src[i];
                }
            } else {
                for (size_t i = 0; i < rowBytes; i += 3) {
                    uint8_t r = src[i + 2], g = src[i + 1], b = src[i];
                    if (filterMethod == 64) {
                        // The counterpart of the addition in decodeImage, again modulo 256: red 44
                        // less green 200 is stored as 100.
                        r = uint8_t(r - g);
                        b = uint8_t(b - g);
                    }
                    row[i] = r;
                    row[i + 1] = g;
                    row[i + 2] = b;
                }
            }
            if (filter >= 0) {
                best[0] = uint8_t(filter);
                filterRow(filter, row.data(), prev.data(), best.data() + 1, rowBytes, bpp);
            } else {
                int64_t bestCost = 0;
                for (int f = 0; f <= 4; ++f) {
                    filterRow(f, row.data(), prev.data(), trial.data(), rowBytes, bpp);
                    const int64_t cost = filterCost(trial.data(), rowBytes, filter);
                    // The first filter sets the mark whatever its cost, as costs in mode -2 are
                    // zero or below. On a tie the lower filter number stays.
                    if (f == 0 || cost < bestCost) {
                        bestCost = cost;
                        best[0] = uint8_t(f);
                        std::memcpy(best.data() + 1, trial.data(), rowBytes);
                    }
                }
            }
            deflater.WriteBuffer(best.data(), int64_t(rowBytes + 1));
            // The checksum includes the filter byte, as decodeImage expects.
            Adler32Update(adler, best.data(), rowBytes + 1);
            // The next row is predicted from this one unfiltered, so row and not best is carried
            // over.
            std::swap(row, prev);
        }
        deflater.Finish();
    }
    uint8_t a[4];
    PutBE32(a, Adler32Final(adler));
    data.WriteBuffer(a, 4);
    // The compressed image goes out as a single IDAT chunk, whose length is known only now that
    // all of it is in memory.
    chunks.write("IDAT", data.Data());
    chunks.write("IEND", nullptr, 0);
    if (mng)
        chunks.write("MEND", nullptr, 0);
}

void TMNGGraphic::LoadFromStream(TStream& stream)
{
    TStreamAdapter adapter(stream);
    // The extension has no effect on loading, so a PNG stream is accepted here as well.
    Image.LoadFromStream(adapter, "MNG");
}

void TMNGGraphic::SaveToStream(TStream& stream)
{
    TStreamAdapter adapter(stream);
    // Here the extension matters: it makes the loader write the MNG container.
    Image.SaveToStream(adapter, "MNG");
}

TPNGLoader& PNGLoader()
{
    // Built on first use and shared by all callers, so its settings, such as Filter and Tolerance,
    // hold for every later save through it.
    static TPNGLoader loader;
    return loader;
}

void RegisterPNGLoaderUnit()
{
    gLoader = &PNGLoader();
    RegisterLoader(gLoader);
    // Only the mng picture class is registered here; the loader itself serves both file types.
    TPicture::RegisterFileFormat("mng", "Multiple-image Network Graphics", "TMNGGraphic",
                                 [] { return std::make_unique<TMNGGraphic>(); });
}
