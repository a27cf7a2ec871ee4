/*
 * Reads and writes ADA pictures: one ION* chunk with a 17-byte header and a run of entries, each
 * with a kind, a name, a 66-byte descriptor for all but two kinds, a data size and the data.
 * Writing turns the bitmap into rows of a colour model, then widens, delta-codes or deflates them,
 * or hands the bitmap to JPEG; decodeEntry undoes those steps in reverse. TIONImage walks the
 * entries through one shared chunk position, and TMultipleImage puts a node record before each
 * entry, with flags telling whether it is already consumed. The two stream functions at the end
 * pair a picture with its alpha entry.
 */
#include "imaging/AdvancedImage.h"

#include "imaging/ColorReduction.h"
#include "imaging/LinarBitmap.h"
#include "platform/classlib/Inflate.h"
#include "platform/classlib/JPEG.h"
#include "platform/filestreams/ByteOrder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <zlib.h>

namespace {

const std::string kInfo = "INFO", kItac = "ITAC", kAlpha = "ALPI", kFrame = "FRAM";

// INFO and ITAC entries go straight from the name to the data size. skipEntry and decodeEntry both
// ask here, since reading 66 descriptor bytes that are not there would put every later read out of
// step.
bool hasDescriptor(const std::string& kind) { return kind != kInfo && kind != kItac; }

uint8_t clampByte(int64_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

uint8_t roundClamp(long double v) { return clampByte(int64_t(std::nearbyintl(v))); }

// Rounds towards minus infinity, where C++ division rounds towards zero: -7 / 2 gives -3 with a
// remainder and unlike signs, so the result becomes -4. The YUV differences in encodePixel are
// often negative and rely on it.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Zero marks an unknown colour model: encodeRows then returns no data, and decodeEntry refuses the
// entry.
int bytesPerPixel(int32_t model)
{
    switch (model) {
    case adaGrayScale:
    case adaPaletted: return 1;
    case adaRGB:
    case adaCMY:
    case adaYCbCr:
    case adaYUV: return 3;
    case adaCMYK: return 4;
    default: return 0;
    }
}

// Bytes stored per sample. Paletted data keeps one byte at any bit depth, because its bytes are
// indexes and palette entries; depths other than 16 and 32 count as 8.
int channelFactor(int32_t model, int32_t bits)
{
    if (model == adaPaletted)
        return 1;
    return bits == 16 ? 2 : (bits == 32 ? 4 : 1);
}

// ---- colour models ----

void encodePixel(int32_t model, uint8_t b, uint8_t g, uint8_t r, uint8_t* out)
{
    switch (model) {
    case adaGrayScale: out[0] = uint8_t((b + g + r) / 3); break;
    case adaRGB:
        out[0] = b, out[1] = g, out[2] = r;
        break;
    case adaCMY:
        out[0] = uint8_t(255 - b), out[1] = uint8_t(255 - g), out[2] = uint8_t(255 - r);
        break;
    case adaCMYK: {
        int c = 255 - r, m = 255 - g, y = 255 - b;
        // The shared part of the three inks moves into black. R 200, G 100, B 50 gives inks 55,
        // 155, 205, so k is 55 and 0, 100, 150, 55 is stored; decodePixel adds k back and gets the
        // same colour.
        int k = std::min({c, m, y});
        out[0] = uint8_t(c - k), out[1] = uint8_t(m - k), out[2] = uint8_t(y - k), out[3] = uint8_t(k);
        break;
    }
    case adaYCbCr: {
        const long double R = r, G = g, B = b;
        out[0] = roundClamp(0.299L * R + 0.587L * G + 0.114L * B);
        // Clamping comes after the shift by 128, since the sum can pass the byte range: pure blue
        // gives 127.5, rounds to 128 and reaches 256, which is stored as 255.
        out[1] = clampByte(int64_t(std::nearbyintl(-0.1687L * R - 0.3313L * G + 0.5L * B)) + 128);
        out[2] = clampByte(int64_t(std::nearbyintl(0.5L * R - 0.4187L * G - 0.0813L * B)) + 128);
        break;
    }
    case adaYUV: {
        // The weights add up to 256, so s / 256 fits a byte. Pure red gives s = 19635 and Y = 76;
        // its blue difference floors to -44 and is stored as 84, its red difference is 127 and is
        // stored as 255.
        const int64_t s = 77 * r + 150 * g + 29 * b;
        out[0] = uint8_t(s / 256);
        out[1] = clampByte(floorDiv((256 * int64_t(b) - s) * 144, 65536) + 128);
        out[2] = clampByte(floorDiv((256 * int64_t(r) - s) * 183, 65536) + 128);
        break;
    }
    default: break;
    }
}

void decodePixel(int32_t model, const uint8_t* in, uint8_t* bgr)
{
    switch (model) {
    case adaGrayScale: bgr[0] = bgr[1] = bgr[2] = in[0]; break;
    case adaRGB:
        bgr[0] = in[0], bgr[1] = in[1], bgr[2] = in[2];
        break;
    case adaCMY:
        bgr[0] = uint8_t(255 - in[0]), bgr[1] = uint8_t(255 - in[1]), bgr[2] = uint8_t(255 - in[2]);
        break;
    case adaCMYK: {
        const int c = in[0], m = in[1], y = in[2], k = in[3];
        bgr[2] = uint8_t(c + k >= 255 ? 0 : 255 - c - k);
        bgr[1] = uint8_t(m + k >= 255 ? 0 : 255 - m - k);
        bgr[0] = uint8_t(y + k >= 255 ? 0 : 255 - y - k);
        break;
    }
    case adaYCbCr: {
        const long double y = in[0], cb = in[1] - 128.0L, cr = in[2] - 128.0L;
        bgr[2] = roundClamp(y + 1.402L * cr);
        bgr[1] = roundClamp(y - 0.34414L * cb - 0.71414L * cr);
        bgr[0] = roundClamp(y + 1.772L * cb);
        break;
    }
    case adaYUV: {
        const int y = in[0];
        const int b = clampByte(y + ((in[1] - 128) * 256) / 144);
        const int r = clampByte(y + ((in[2] - 128) * 256) / 183);
        bgr[0] = uint8_t(b);
        bgr[2] = uint8_t(r);
        // Green is solved from the luma equation of encodePixel, so blue and red must be ready,
        // already clamped. For the stored 76, 84, 255 of pure red, blue is 0 and red 253, and
        // green comes to (19456 - 19481) / 150 = 0.
        bgr[1] = clampByte((256 * y - 29 * b - 77 * r) / 150);
        break;
    }
    default: break;
    }
}

// Row data of the working bitmap in a colour model. Sets rowLength for YCbCr and YUV.
std::vector<uint8_t> encodeRows(TBitmap& bitmap, int32_t model, int32_t& rowLength)
{
    // The bitmap is changed on the way: it is left in 24 bits, and for the paletted model with its
    // colours already reduced. rowLength is touched only for the two models named above, so the
    // caller must set it beforehand.
    std::vector<uint8_t> out;
    if (model == adaPaletted) {
        if (bitmap.PixelFormat() != pf8bit) {
            std::unique_ptr<TBitmap> reduced = ReduceBitmapColors(bitmap, pcOctree, dkStucki, nullptr, 8);
            bitmap = *reduced;
        }
        bitmap.SetPixelFormat(pf8bit);
        const int w = bitmap.Width(), h = bitmap.Height();
        // The palette always takes 768 bytes, as blue, green, red triples ahead of the indexes;
        // entries the bitmap does not have stay black. decodeRows counts on this fixed size to
        // find the first row.
        out.assign(768, 0);
        const auto& pal = bitmap.Palette();
        for (size_t i = 0; i < std::min<size_t>(pal.size(), 256); ++i) {
            out[3 * i] = pal[i].rgbBlue;
            out[3 * i + 1] = pal[i].rgbGreen;
            out[3 * i + 2] = pal[i].rgbRed;
        }
        out.reserve(768 + size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = bitmap.ScanLine(y);
            // Copies exactly w bytes, so any row padding in the bitmap stays out of the stored
            // data.
            out.insert(out.end(), row, row + w);
        }
        bitmap.SetPixelFormat(pf24bit);
        return out;
    }
    bitmap.SetPixelFormat(pf24bit);
    const int bpp = bytesPerPixel(model);
    const int w = bitmap.Width(), h = bitmap.Height();
    if (bpp == 0)
        return out;
    out.resize(size_t(w) * size_t(h) * size_t(bpp));
    uint8_t* p = out.data();
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x, p += bpp)
            encodePixel(model, row[3 * x], row[3 * x + 1], row[3 * x + 2], p);
    }
    if (model == adaYCbCr || model == adaYUV)
        rowLength = 3 * w;
    return out;
}

// Reads w * h pixels, plus the palette when there is one, without checking a length. The caller
// must have made sure that many 8-bit samples are there, as decodeEntry does.
void decodeRows(const uint8_t* data, int32_t model, int w, int h, TBitmap& bitmap)
{
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(w, h);
    if (model == adaPaletted) {
        // Looked up straight into 24 bits: no 8-bit copy of the picture on the way.
        const uint8_t* pal = data;
        // An index is one byte, so the farthest lookup ends at 3 * 255 + 2 = 767, the last palette
        // byte.
        data += 768;
        for (int y = 0; y < h; ++y, data += w) {
            uint8_t* row = bitmap.ScanLine(y);
            for (int x = 0; x < w; ++x)
                std::memcpy(row + 3 * x, pal + 3 * size_t(data[x]), 3);
        }
        return;
    }
    const int bpp = bytesPerPixel(model);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x, data += bpp)
            decodePixel(model, data, row + 3 * x);
    }
}

// ---- channel sizes ----

std::vector<uint8_t> widen(const std::vector<uint8_t>& in, int factor)
{
    if (factor == 1)
        return in;
    std::vector<uint8_t> out(in.size() * size_t(factor), 0);
    // 16 bits: v * 256 (bytes 0, v); 32 bits: v * 65536 (bytes 0, 0, v, 0).
    const size_t at = factor == 2 ? 1 : 2;
    for (size_t i = 0; i < in.size(); ++i)
        out[i * size_t(factor) + at] = in[i];
    return out;
}

// Keeps the significant byte of each widened sample, in place: the buffer ends up samples long.
void narrow(std::vector<uint8_t>& data, size_t samples, int factor)
{
    if (factor == 1)
        return;
    const size_t at = factor == 2 ? 1 : 2;
    // Running forwards in place is sound because the source index is never below the target: with
    // factor 4, sample 1 comes from byte 6 and goes to slot 1, and later samples lie further on.
    for (size_t i = 0; i < samples; ++i)
        data[i] = data[i * size_t(factor) + at];
    data.resize(samples);
}

// ---- delta coding and regrouping ----

std::vector<uint8_t> deltaEncode(const std::vector<uint8_t>& in, int64_t rowLength, uint8_t quantization)
{
    std::vector<uint8_t> q(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        int v = in[i];
        if (quantization == 0)
            v = v % 3 == 1 ? v - 1 : (v % 3 == 2 ? v + 1 : v);
        else if (quantization == 1)
            v &= ~1;
        // Zero is kept free as the mark for "same as the row above", so values are held in 1 to
        // 254. With quantization 0 they first go to the nearest multiple of 3: 100 becomes 99, 101
        // becomes 102, and 0 ends up as 1.
        q[i] = uint8_t(std::clamp(v, 1, 254));
    }
    std::vector<uint8_t> out(q);
    // Compares with the quantized copy q and not with out, where an earlier match has already
    // turned into 0. The first row has nothing above it and is kept as it is.
    if (rowLength > 0)
        for (size_t k = size_t(rowLength); k < q.size(); ++k)
            if (q[k] == q[k - size_t(rowLength)])
                out[k] = 0;
    return out;
}

// Must run front to back: a zero takes the byte one row up, which has itself been resolved by
// then, so a run of zeros down a column carries the value along. Zeros in the first row stay zero.
// rowLength must be positive.
void deltaDecode(std::vector<uint8_t>& data, int64_t rowLength)
{
    for (size_t k = 0; k < data.size(); ++k)
        if (data[k] == 0)
            data[k] = int64_t(k) >= rowLength ? data[k - size_t(rowLength)] : 0;
}

// The exact length regroup produces, which decodeEntry uses both as the inflate limit and as the
// required size. 12 bytes are 4 triples: one full group of 5 bytes and a single triple of 2, so 7.
size_t regroupedSize(size_t bytes)
{
    const size_t triples = (bytes + 2) / 3;
    const size_t rest = triples % 3;
    return 5 * (triples / 3) + (rest == 1 ? 2 : (rest == 2 ? 4 : 0));
}

// Keeps one U and one V for every three pixels: A0, A1, B0, B2, C0.
std::vector<uint8_t> regroup(const std::vector<uint8_t>& in)
{
    const size_t triples = (in.size() + 2) / 3;
    auto at = [&](size_t i) { return i < in.size() ? in[i] : uint8_t(0); };
    std::vector<uint8_t> out;
    out.reserve(regroupedSize(in.size()));
    for (size_t t = 0; t < triples; t += 3) {
        const size_t n = std::min<size_t>(3, triples - t), a = 3 * t;
        out.push_back(at(a));
        out.push_back(at(a + 1));
        if (n >= 2) {
            out.push_back(at(a + 3));
            out.push_back(at(a + 5));
        }
        if (n == 3)
            out.push_back(at(a + 6));
    }
    return out;
}

// Spreads each group over up to three pixels that share its U and V. A value missing from the
// input repeats the last one of its channel, and a final group of one pixel brings no V, so it
// reuses the previous group's, or 128 at the start.
std::vector<uint8_t> ungroup(const std::vector<uint8_t>& in, size_t bytes)
{
    std::vector<uint8_t> out(bytes);
    const size_t triples = (bytes + 2) / 3;
    size_t pos = 0;
    uint8_t y = 128, u = 128, v = 128;
    auto take = [&](uint8_t& state) {
        if (pos < in.size())
            state = in[pos];
        ++pos;
        return state;
    };
    auto put = [&](size_t triple, uint8_t py) {
        const size_t o = 3 * triple;
        if (o < bytes)
            out[o] = py;
        if (o + 1 < bytes)
            out[o + 1] = u;
        if (o + 2 < bytes)
            out[o + 2] = v;
    };
    for (size_t t = 0; t < triples; t += 3) {
        const size_t n = std::min<size_t>(3, triples - t);
        const uint8_t ya = take(y);
        take(u);
        uint8_t yb = 0, yc = 0;
        if (n >= 2) {
            yb = take(y);
            take(v);
        }
        if (n == 3)
            yc = take(y);
        // Written only after the whole group is taken, because V arrives with the second pixel and
        // the first one needs it too.
        put(t, ya);
        if (n >= 2)
            put(t + 1, yb);
        if (n == 3)
            put(t + 2, yc);
    }
    return out;
}

// ---- zlib ----

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& in, int level)
{
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK)
        throw EOutOfMemory("ADA: cannot start the zlib compressor");
    // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH can
    // complete; anything but Z_STREAM_END is therefore a failure.
    std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // The compressor is released before the result is checked, so the throw below does not leak
    // its state.
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw EVIFFError("ADA: zlib compression failed");
    return out;
}

// Never produces more than limit bytes.
std::vector<uint8_t> zlibInflate(const std::vector<uint8_t>& in, size_t limit)
{
    try {
        return InflateLimited(in.data(), in.size(), limit);
    } catch (const EInflateError& e) {
        throw EVIFFMalformed("ADA: invalid compressed data (" + e.Message() + ")");
    }
}

// ---- JPEG planes, through the program's one libjpeg wrapper (its scan and memory caps) ----

std::vector<uint8_t> encodeJPEG(TBitmap& bitmap, int quality, bool progressive, bool grey)
{
    bitmap.SetPixelFormat(pf24bit);
    try {
        return CompressJPEG(bitmap, quality, progressive, grey);
    } catch (const EJPEG& e) {
        throw EInvalidGraphic("ADA: JPEG compression failed: " + e.Message());
    }
}

// Gives a 24-bit picture whatever the JPEG holds, and turns EJPEG into EInvalidGraphic so that
// callers see one kind of error for a bad picture.
TBitmap decodeJPEG(std::vector<uint8_t> data)
{
    if (data.empty())
        throw EInvalidGraphic("ADA: JPEG data is empty");
    TBitmap image;
    try {
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(std::move(data));
        jpeg.DecodeTo(image);
    } catch (const EJPEG& e) {
        throw EInvalidGraphic("ADA: invalid JPEG data: " + e.Message());
    }
    if (image.PixelFormat() != pf24bit)
        image.SetPixelFormat(pf24bit);
    return image;
}

void writeInt64(tChunk& chunk, uint64_t v)
{
    uint8_t b[8];
    PutLE64(b, v);
    chunk.WriteBytes(b, 8);
}

}  // namespace

// A new descriptor asks for uncompressed RGB rows at 8 bits a channel. AddImage fills in width,
// height and row length for each entry.
TIONDescriptor TIONDescriptor::Default()
{
    TIONDescriptor d;
    d.Set(CodecOffset, adaStandard);
    d.Set(28, 300);
    d.Set(32, 300);
    d.Set(ModelOffset, adaRGB);
    d.Set(BitsOffset, 8);
    d.Set(52, 255);
    return d;
}

// ---- TIONImage ----

TIONImage::TIONImage() : Descriptor(TIONDescriptor::Default()), chunk_("ION*")
{
    Bitmap.SetPixelFormat(pf24bit);
    Reset();
}

TIONImage::~TIONImage() = default;

// Starts an empty chunk with the header in front: four little-endian version bytes and 13 reserved
// ones. LoadFromStream reads the same 17 bytes and Rewind skips them, so the three must agree.
void TIONImage::Reset()
{
    chunk_.Clear();
    uint8_t header[17] = {};
    PutLE32(header, uint32_t(Header.Version));
    std::memcpy(header + 4, Header.Reserved, 13);
    chunk_.WriteBytes(header, 17);
}

// Sets 8 bits a channel, which stays in the descriptor afterwards. The flag is cleared on the
// exception path too, so a failed alpha entry does not affect the entries that follow.
void TIONImage::AddAlphaImage(const std::string& name)
{
    writingAlpha_ = true;
    Descriptor.Set(TIONDescriptor::BitsOffset, 8);
    try {
        AddImage(name, kAlpha);
    } catch (...) {
        writingAlpha_ = false;
        throw;
    }
    writingAlpha_ = false;
}

// Appends one entry from Bitmap, or nothing when it is empty. The codec may overrule the colour
// model in the descriptor, and the descriptor is written only after that, so the file states what
// the data really holds.
void TIONImage::AddImage(const std::string& name, const std::string& kind)
{
    if (Bitmap.Empty())
        return;
    Descriptor.Set(TIONDescriptor::WidthOffset, Bitmap.Width());
    Descriptor.Set(TIONDescriptor::HeightOffset, Bitmap.Height());
    Descriptor.Set(TIONDescriptor::RowLengthOffset, 0);
    chunk_.WriteID(kind);
    chunk_.WriteString(name);
    const bool alpha = kind == kAlpha;
    if (alpha) {
        savedModel_ = Descriptor.ColorModel();
        Descriptor.Set(TIONDescriptor::ModelOffset, adaGrayScale);
    }
    const int32_t codec = Descriptor.Codec();
    int32_t model = Descriptor.ColorModel();
    // Regrouping needs one brightness and two colour samples per pixel, so other models are
    // switched to YUV. That includes alpha entries, whose grey model was set just above.
    if (codec == adaDelta && model != adaYCbCr && model != adaYUV)
        Descriptor.Set(TIONDescriptor::ModelOffset, adaYUV);
    // Regrouping keeps one U and V per three samples: over widened samples it would keep zero
    // bytes and drop the values, so delta coding always works on 8-bit samples.
    if (codec == adaDelta)
        Descriptor.Set(TIONDescriptor::BitsOffset, 8);
    model = Descriptor.ColorModel();
    if (codec == adaJPEG && model != adaYCbCr && model != adaGrayScale)
        Descriptor.Set(TIONDescriptor::ModelOffset, adaYCbCr);
    model = Descriptor.ColorModel();

    if (codec == adaJPEG) {
        chunk_.WriteBytes(Descriptor.Bytes.data(), 66);
        std::vector<uint8_t> jpeg = encodeJPEG(Bitmap, JPEGQuality, JPEGProgressive, model == adaGrayScale);
        writeInt64(chunk_, jpeg.size());
        chunk_.WriteBytes(jpeg.data(), int64_t(jpeg.size()));
    } else {
        int32_t rowLength = 0;
        std::vector<uint8_t> data = encodeRows(Bitmap, model, rowLength);
        // The row length is known only after the rows are encoded, and deltaDecode needs it from
        // the file, so the descriptor goes out after this line. A YUV picture 100 pixels wide
        // stores 300; RGB stores 0.
        Descriptor.Set(TIONDescriptor::RowLengthOffset, rowLength);
        data = widen(data, channelFactor(model, Descriptor.BitsPerChannel()));
        chunk_.WriteBytes(Descriptor.Bytes.data(), 66);
        if (codec == adaHuffman)
            data = zlibCompress(data, 9);
        else if (codec == adaDelta)
            data = zlibCompress(regroup(deltaEncode(data, rowLength, DeltaQuantization)), Z_DEFAULT_COMPRESSION);
        writeInt64(chunk_, data.size());
        chunk_.WriteBytes(data.data(), int64_t(data.size()));
    }
    // Puts back the caller's model, so that an alpha entry does not turn the next normal entry
    // grey.
    if (alpha)
        Descriptor.Set(TIONDescriptor::ModelOffset, savedModel_);
}

void TIONImage::SaveToStream(TStream& stream) { chunk_.SaveToStream(stream); }

bool TIONImage::LoadFromStream(TStream& stream)
{
    // Closed until the header has been accepted, so after an early return or an exception the load
    // methods give no image instead of reading a half-loaded chunk.
    closed_ = true;
    if (stream.Size() - stream.Position() <= 0)
        return false;
    chunk_.Clear();
    chunk_.LoadFromStream(stream);
    if (chunk_.ID() != "ION*")
        return false;
    uint8_t header[17];
    chunk_.ReadBytes(header, 17);
    const int32_t version = int32_t(GetLE32(header));
    if (version != 1)
        return false;
    Header.Version = version;
    std::memcpy(Header.Reserved, header + 4, 13);
    closed_ = false;
    rewindNeeded_ = false;
    pending_ = false;
    return true;
}

bool TIONImage::OpenFile(const std::filesystem::path& fileName)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec))
        return false;
    TFileStream file(fileName, fmOpenRead);
    return LoadFromStream(file);
}

// Returns to the first entry only if the last walk asked for it. The flag is left as it is here;
// each walk sets it when it ends, which lets repeated LoadNextFrame calls continue from where the
// last one stopped.
void TIONImage::Rewind()
{
    if (!rewindNeeded_)
        return;
    chunk_.Restart();
    chunk_.Skip(17);
}

void TIONImage::readEntryHeader(std::string& kind, std::string& name)
{
    kind = chunk_.ReadID();
    name = chunk_.ReadString();
}

// The descriptor is read into the Descriptor member, so after a walk it holds the fields of the
// last entry passed over. The length to skip is the low 32 bits of the eight-byte size.
void TIONImage::skipEntry(const std::string& kind)
{
    if (hasDescriptor(kind))
        chunk_.ReadBytes(Descriptor.Bytes.data(), 66);
    uint8_t size[8];
    chunk_.ReadBytes(size, 8);
    const uint32_t low = GetLE32(size);
    chunk_.Skip(low);
}

// On success the chunk stands just after the entry's name, where decodeEntry goes on reading.
// Either way the next walk is told to start from the top.
bool TIONImage::FindEntry(const std::string& name, const std::string& kind)
{
    Rewind();
    bool found = false;
    while (true) {
        std::string k, n;
        // ReadNode has already consumed this entry's kind and name, so they are taken from the
        // pending fields; reading a header here would start in the middle of the entry.
        if (pending_) {
            k = pendingKind_;
            n = pendingName_;
            pending_ = false;
        } else {
            if (chunk_.AtEnd())
                break;
            readEntryHeader(k, n);
        }
        if (k == kind && n == name) {
            found = true;
            break;
        }
        skipEntry(k);
        // Checked before AfterEntry because no node record follows the last entry, and reading one
        // would run past the end.
        if (chunk_.AtEnd())
            break;
        AfterEntry();
    }
    rewindNeeded_ = true;
    return found;
}

// Calls visit with the kind and name of each entry until it returns true or the chunk ends. A walk
// stopped early leaves the position inside an entry, which is why a rewind is always requested.
template <class Visit> void TIONImage::walkEntries(Visit visit)
{
    Rewind();
    while (!chunk_.AtEnd()) {
        std::string k, n;
        readEntryHeader(k, n);
        if (visit(k, n))
            break;
        skipEntry(k);
        if (chunk_.AtEnd())
            break;
        AfterEntry();
    }
    rewindNeeded_ = true;
}

// An empty kind counts every entry. lastName follows each entry walked, counted or not, and keeps
// the caller's value when there are none.
int TIONImage::CountEntries(const std::string& kind, std::string& lastName)
{
    if (closed_)
        return 0;
    int count = 0;
    walkEntries([&](const std::string& k, const std::string& n) {
        if (kind.empty() || k == kind)
            ++count;
        lastName = n;
        return false;
    });
    return count;
}

std::string TIONImage::GetEntryName(int n, const std::string& kind)
{
    if (closed_)
        return {};
    std::string result;
    int seen = 0;
    walkEntries([&](const std::string& k, const std::string& name) {
        // n counts from 1, and seen grows only on entries of the wanted kind. With entries ALPI,
        // FRAM, FRAM, asking for FRAM 2 gives the third entry's name; an n out of range gives an
        // empty string.
        if ((kind.empty() || k == kind) && ++seen == n) {
            result = name;
            return true;
        }
        return false;
    });
    return result;
}

// A closed object or an empty name clears Bitmap, while a name that is not found returns false and
// leaves the previous picture in place.
bool TIONImage::LoadImage(const std::string& name, const std::string& kind)
{
    if (closed_ || name.empty()) {
        Bitmap.SetSize(0, 0);
        return false;
    }
    if (!FindEntry(name, kind))
        return false;
    decodeEntry(kind);
    return true;
}

bool TIONImage::LoadNextFrame()
{
    if (closed_) {
        Bitmap.SetSize(0, 0);
        return false;
    }
    Rewind();
    while (!chunk_.AtEnd()) {
        std::string k, n;
        readEntryHeader(k, n);
        if (k == kFrame) {
            decodeEntry(k);
            // After a frame at the very end the next call starts again at the first one. If other
            // entries follow the last frame, the next call walks over them, returns false and only
            // then asks for the rewind.
            rewindNeeded_ = chunk_.AtEnd();
            return true;
        }
        skipEntry(k);
        if (chunk_.AtEnd())
            break;
        AfterEntry();
    }
    rewindNeeded_ = true;
    return false;
}

void TIONImage::decodeEntry(const std::string& kind)
{
    if (hasDescriptor(kind)) {
        if (chunk_.Remaining() < 66)
            throw EVIFFOutOfData("ADA: entry descriptor is cut short");
        chunk_.ReadBytes(Descriptor.Bytes.data(), 66);
    }
    if (chunk_.Remaining() < 8)
        throw EVIFFOutOfData("ADA: entry data size is missing");
    uint8_t sizeBytes[8];
    chunk_.ReadBytes(sizeBytes, 8);
    const uint32_t size = GetLE32(sizeBytes);
    // Checked before the buffer is allocated, so a false size cannot claim more memory than the
    // chunk has bytes left.
    if (int64_t(size) > int64_t(chunk_.Remaining()))
        throw EVIFFOutOfData("ADA: entry data is larger than what is left of the file");
    std::vector<uint8_t> data(size);
    chunk_.ReadBytes(data.data(), int64_t(size));

    TBitmap result;
    const int32_t codec = Descriptor.Codec();
    // A JPEG entry takes its size and colours from the JPEG data; the descriptor's width, height
    // and model are not consulted.
    if (codec == adaJPEG) {
        result = decodeJPEG(std::move(data));
    } else {
        const int32_t w = Descriptor.Width(), h = Descriptor.Height(), model = Descriptor.ColorModel();
        if (w < 0 || h < 0 || ((w > 0 && h > 0) && !PictureSizeOk(w, h, 4)))
            throw EVIFFMalformed("ADA: invalid image size " + std::to_string(w) + " x " + std::to_string(h));
        if (bytesPerPixel(model) == 0)
            throw EVIFFMalformed("ADA: unknown colour model " + std::to_string(model));
        const int factor = channelFactor(model, Descriptor.BitsPerChannel());
        // Worked out in 64 bits to keep large sizes from overflowing. A 100 x 50 RGB picture at 16
        // bits has 15000 samples and expects 30000 bytes; a paletted one adds its 768 palette
        // bytes.
        const uint64_t samples = uint64_t(w) * uint64_t(h) * uint64_t(bytesPerPixel(model)) +
                                 (model == adaPaletted ? 768 : 0);
        const uint64_t expected = samples * uint64_t(factor);
        // What the load holds at once, beside the file: the row data with its widened samples,
        // the regrouped data while it is spread out again, and the 24-bit picture.
        const uint64_t picture = uint64_t((int64_t(w) * 3 + 3) / 4 * 4) * uint64_t(h);
        // The larger of the two is enough, because ungroup's result replaces the regrouped buffer
        // before the picture is made. Picture rows are counted padded to four bytes: 101 pixels
        // take 303 bytes and count as 304.
        const uint64_t held = expected + (codec == adaDelta ? std::max(regroupedSize(expected), picture) : picture);
        if (held > kMaxPictureBytes)
            throw EVIFFMalformed("ADA: invalid image size " + std::to_string(w) + " x " + std::to_string(h));
        if (codec == adaHuffman) {
            data = zlibInflate(data, size_t(expected));
        } else if (codec == adaDelta) {
            const int32_t rowLength = Descriptor.RowLength();
            // deltaDecode looks back by this distance: zero would point a sample at itself, and a
            // negative value would point past the data.
            if (rowLength <= 0)
                throw EVIFFMalformed("ADA: invalid row length " + std::to_string(rowLength));
            const size_t grouped = regroupedSize(size_t(expected));
            data = zlibInflate(data, grouped);
            if (data.size() < grouped)
                throw EVIFFOutOfData("ADA: compressed entry data is cut short");
            data = ungroup(data, size_t(expected));
            deltaDecode(data, rowLength);
        }
        // Catches short plain and inflated data alike, before narrow and decodeRows index it
        // without checks. Plain data may be longer; the surplus is ignored.
        if (data.size() < expected)
            throw EVIFFOutOfData("ADA: entry data is cut short");
        if (w == 0 || h == 0) {
            result.SetPixelFormat(pf24bit);
        } else {
            narrow(data, size_t(samples), factor);
            decodeRows(data.data(), model, w, h, result);
        }
    }
    // Replaced only once the entry has decoded fully, so an exception leaves the previous picture;
    // Descriptor has been overwritten by then.
    Bitmap = std::move(result);
    EntryFlag = Descriptor.Flag();
}

// ---- TMultipleImage ----

void TMultipleImage::WriteNode(const TNode& node)
{
    chunk_.WriteInt32(node.Kind);
    // Kinds 0 and 1 are stored as the number alone; the others carry a link text and the name and
    // four-character kind of an entry. readNodeRecord must make the same distinction.
    if (node.Kind != 0 && node.Kind != 1) {
        chunk_.WriteString(node.LinkText);
        chunk_.WriteString(node.EntryName);
        chunk_.WriteFixedString(node.EntryKind, 4);
    }
    nodeWritten_ = true;
}

void TMultipleImage::readNodeRecord(TNode& node)
{
    node = TNode{};
    node.Kind = uint8_t(chunk_.ReadInt32() & 0xFF);
    if (node.Kind != 0 && node.Kind != 1) {
        node.LinkText = chunk_.ReadString();
        node.EntryName = chunk_.ReadString();
        node.EntryKind = chunk_.ReadFixedString(4);
    }
    nodeRead_ = true;
}

// Brings the position from a node record to the entry header that the base class walks expect.
// With a rewind due, Rewind drops the first node itself, and with nodeRead_ set the record is
// already gone.
void TMultipleImage::dropNodeInFront()
{
    if (!rewindNeeded_ && !nodeRead_ && !chunk_.AtEnd()) {
        TNode dropped;
        readNodeRecord(dropped);
    }
}

// Reads the next node and loads the picture it belongs to. Kind 1 means the entry follows
// directly, kind 2 names an entry to search for, and other kinds leave Bitmap alone. It never
// rewinds on its own account, so repeated calls move through the file.
void TMultipleImage::ReadNode(TNode& node)
{
    node = TNode{};
    if (chunk_.AtEnd()) {
        rewindNeeded_ = true;
        return;
    }
    readNodeRecord(node);
    if (node.Kind == 1) {
        std::string kind, name;
        readEntryHeader(kind, name);
        pending_ = true;
        pendingKind_ = kind;
        pendingName_ = name;
        node.EntryKind = kind;
        node.EntryName = name;
        // Keeps FindEntry at this entry; a rewind would lose the place while the pending header
        // still described it. The base LoadImage is called because the override would first try to
        // drop a node.
        rewindNeeded_ = false;
        TIONImage::LoadImage(name, kind);
        pending_ = false;
        rewindNeeded_ = true;
    } else if (node.Kind == 2) {
        TIONImage::LoadImage(node.EntryName, node.EntryKind);
    }
    nodeRead_ = false;
}

// The first entry has a node record in front too, so it is read away to leave the position at an
// entry header.
void TMultipleImage::Rewind()
{
    if (!rewindNeeded_)
        return;
    TIONImage::Rewind();
    TNode dropped;
    readNodeRecord(dropped);
}

void TMultipleImage::AddImage(const std::string& name, const std::string& kind)
{
    // An empty bitmap adds no entry, so it gets no node either.
    if (Bitmap.Empty()) {
        nodeWritten_ = false;
        return;
    }
    // A caller that wrote its own node with WriteNode keeps it; otherwise a plain kind 1 node goes
    // in front. The flag is cleared on every way out, so one node serves one entry.
    if (!nodeWritten_)
        WriteNode(TNode{1, {}, {}, {}});
    try {
        TIONImage::AddImage(name, kind);
    } catch (...) {
        nodeWritten_ = false;
        throw;
    }
    nodeWritten_ = false;
}

int TMultipleImage::CountEntries(const std::string& kind, std::string& lastName)
{
    if (!closed_)
        dropNodeInFront();
    return TIONImage::CountEntries(kind, lastName);
}

bool TMultipleImage::LoadImage(const std::string& name, const std::string& kind)
{
    if (!closed_ && !name.empty())
        dropNodeInFront();
    const bool ok = TIONImage::LoadImage(name, kind);
    // The entry belonging to the consumed node has now been read, and the next one has a node of
    // its own to drop.
    if (ok)
        nodeRead_ = false;
    return ok;
}

void TMultipleImage::AfterEntry()
{
    TNode dropped;
    readNodeRecord(dropped);
}

std::string TMultipleImage::GetEntryName(int n, const std::string& kind)
{
    if (!closed_)
        dropNodeInFront();
    return TIONImage::GetEntryName(n, kind);
}

// Drops the node before the wanted entry and, after a frame, the one before the next entry, so a
// following call finds an entry header at once.
bool TMultipleImage::LoadNextFrame()
{
    if (!closed_)
        dropNodeInFront();
    const bool ok = TIONImage::LoadNextFrame();
    nodeRead_ = false;
    if (ok)
        dropNodeInFront();
    return ok;
}

// ---- the program's save and load paths ----

void WriteADAStream(TStream& stream, const TBitmap& bitmap, const std::array<uint8_t, 66>& descriptor,
                    uint8_t jpegQuality, bool jpegProgressive, bool withAlpha)
{
    TMultipleImage ada;
    ada.Descriptor.Bytes = descriptor;
    ada.JPEGQuality = jpegQuality;
    ada.JPEGProgressive = jpegProgressive;
    // Pictures without alpha are opaque.
    TBitmap picture = bitmap;
    if (picture.PixelFormat() != pf32bit) {
        picture.SetPixelFormat(pf32bit);
        for (int y = 0; y < picture.Height(); ++y) {
            uint8_t* row = picture.ScanLine(y);
            for (int x = 0; x < picture.Width(); ++x)
                row[4 * x + 3] = 255;
        }
    }
    ada.SetBitmap(picture);
    ada.AddNormalImage("MAIN");
    // The alpha goes second and under the same name, which is the pairing ReadADAStream looks for.
    // All three channels get the alpha value, so the grey average keeps it: 77 becomes 231 / 3 =
    // 77.
    if (withAlpha) {
        TBitmap grey;
        grey.SetPixelFormat(pf24bit);
        grey.SetSize(picture.Width(), picture.Height());
        for (int y = 0; y < picture.Height(); ++y) {
            const uint8_t* src = picture.ScanLine(y);
            uint8_t* dst = grey.ScanLine(y);
            for (int x = 0; x < picture.Width(); ++x)
                dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[4 * x + 3];
        }
        ada.SetBitmap(grey);
        ada.AddAlphaImage("MAIN");
    }
    ada.SaveToStream(stream);
}

// The result says only whether the header was accepted; picture is replaced in both cases unless a
// read throws.
bool ReadADAStream(TStream& stream, TBitmap& picture)
{
    TMultipleImage ada;
    const bool opened = ada.LoadFromStream(stream);
    TNode first, second;
    ada.ReadNode(first);
    TBitmap image = std::move(ada.Bitmap);
    ada.ReadNode(second);
    // A file with a single node leaves second empty, so its name cannot match and the picture is
    // returned without this alpha step.
    if (!first.EntryName.empty() && second.EntryName == first.EntryName && second.EntryKind == kAlpha &&
        !image.Empty() && !ada.Bitmap.Empty()) {
        const TBitmap& alpha = ada.Bitmap;
        image.SetPixelFormat(pf32bit);
        // The picture takes the alpha's size, so the loop below, which runs over the picture's
        // rows, stays within both bitmaps. The weights there add up to 256, so an equal grey of 77
        // comes back as 77.
        if (alpha.Width() != image.Width() || alpha.Height() != image.Height())
            image.SetSize(alpha.Width(), alpha.Height());
        for (int y = 0; y < image.Height(); ++y) {
            uint8_t* row = image.ScanLine(y);
            const uint8_t* a = alpha.ScanLine(y);
            for (int x = 0; x < image.Width(); ++x)
                // The grey level as graphics32 measures intensity.
                row[4 * x + 3] = uint8_t((a[3 * x + 2] * 61 + a[3 * x + 1] * 174 + a[3 * x] * 21) >> 8);
        }
    }
    picture = std::move(image);
    return opened;
}
