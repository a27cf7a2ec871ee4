#include "platform/classlib/JPEG.h"

#include "platform/classlib/JPEGBands.h"
#include "platform/classlib/JPEGCompressor.h"
#include "platform/classlib/JPEGDecompressor.h"
#include "platform/classlib/JPEGErrors.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <jpeglib.h>
#include <jerror.h>

namespace {

void setGrayPalette(TBitmap& bitmap)
{
    auto& pal = bitmap.Palette();
    pal.resize(256);
    for (int i = 0; i < 256; ++i)
        pal[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
}

// Adobe writes CMYK and YCCK inverted (0 = full ink); libjpeg hands YCCK over as that CMYK.
void cmykRowToBGR(const uint8_t* src, uint8_t* dst, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, src += 4, dst += 3) {
        unsigned c = src[0], m = src[1], y = src[2], k = src[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        dst[0] = uint8_t((y * k + 127) / 255);
        dst[1] = uint8_t((m * k + 127) / 255);
        dst[2] = uint8_t((c * k + 127) / 255);
    }
}

// A row the decoder did not reach: black, opaque in 32-bit blue, green, red, alpha.
void blackRow(uint8_t* row, size_t bytes, bool bgra)
{
    std::memset(row, 0, bytes);
    if (bgra)
        for (size_t x = 3; x < bytes; x += 4)
            row[x] = 0xFF;
}

// The decoder settings: scale, speed and the output's colours (gray or cmyk tell which).
void configure(j_decompress_ptr c, const TJPEGImage& settings, bool bgra, bool& gray, bool& cmyk)
{
    switch (settings.Scale) {
    case jsFullSize: c->scale_denom = 1; break;
    case jsHalf: c->scale_denom = 2; break;
    case jsQuarter: c->scale_denom = 4; break;
    case jsEighth: c->scale_denom = 8; break;
    }
    c->scale_num = 1;
    if (settings.Performance == jpBestSpeed) {
        c->dct_method = JDCT_IFAST;
        c->do_fancy_upsampling = FALSE;
    } else {
        c->dct_method = JDCT_ISLOW;
        c->do_fancy_upsampling = TRUE;
    }
    cmyk = gray = false;
    switch (c->jpeg_color_space) {
    case JCS_GRAYSCALE:
        c->out_color_space = JCS_GRAYSCALE;
        gray = true;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        c->out_color_space = JCS_CMYK;
        cmyk = true;
        break;
    default:
        if (settings.PixelFormat == jf8Bit) {
            c->out_color_space = JCS_GRAYSCALE;
            gray = true;
        } else {
            c->out_color_space = bgra ? JCS_EXT_BGRA : JCS_EXT_BGR;
        }
        break;
    }
}

// Where a large baseline photo is cut into parts decoded at the same time, each by a decoder of
// its own that skips the rows above its part. Skipping a row costs about half of decoding it (the
// entropy decoding), so the parts shrink downwards to end together; they end on iMCU rows. {0, h}
// when one decoder does it all.
std::vector<int64_t> partEdges(j_decompress_ptr c)
{
    const int64_t h = c->output_height;
    const int64_t group = int64_t(c->max_v_samp_factor) * c->min_DCT_scaled_size;
    if (jpeg_has_multiple_scans(c) || c->arith_code || h < 1024 || group <= 0 || std::thread::hardware_concurrency() < 3)
        return {0, h};
    std::vector<int64_t> edges{0};
    for (int64_t share : {4, 6}) // of 7
        edges.push_back(h * share / 7 / group * group);
    edges.push_back(h);
    return edges;
}

// One picture at a time is decoded in parts: where several decode at once (a batch conversion,
// several thumbnails) the cores are busy already.
std::atomic<bool> partsBusy{false};

class PartsClaim {
public:
    explicit PartsClaim(bool want) : held_(want && !partsBusy.exchange(true)) {}
    ~PartsClaim()
    {
        if (held_)
            partsBusy.store(false);
    }
    PartsClaim(const PartsClaim&) = delete;
    PartsClaim& operator=(const PartsClaim&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// Decodes rows [first, last) into rows[first..] with a decoder of its own: a part of partEdges.
void decodePart(const uint8_t* bytes, size_t size, const TJPEGImage& settings, bool bgra, long maxMemory,
                int64_t first, int64_t last, JSAMPROW* rows, size_t rowBytes, std::string& warning,
                std::exception_ptr& error)
{
    try {
        TJPEGDecompressor p;
        bool gray = false, cmyk = false;
        if (!p.readHeader(bytes, size))
            p.fail();
        configure(&p.cinfo, settings, bgra, gray, cmyk);
        if (!p.calcOutput())
            p.fail();
        p.cinfo.mem->max_memory_to_use = maxMemory;
        if (!p.start() || !p.skipRows(JDIMENSION(first)) || !p.readRows(rows + first, JDIMENSION(last - first)))
            p.fail();
        for (int64_t y = std::max<int64_t>(p.cinfo.output_scanline, first); y < last; ++y)
            blackRow(rows[y], rowBytes, bgra);
        if (!p.finish())
            p.fail();
        warning = p.Warning();
    } catch (...) {
        error = std::current_exception();
    }
}

// Returns the decoder's first warning ("" when the data was whole). bgra: a colour file is decoded
// as 32-bit blue, green, red, 255 (graphics32's layout) and *other is set, with nothing allocated,
// for any other file (grey, CMYK, YCCK) or one too large that way.
std::string decodeInto(const uint8_t* bytes, size_t size, const TJPEGImage& settings, const TJPEGTarget& allocate,
                       bool* other = nullptr)
{
    const bool bgra = other != nullptr;
    if (size == 0)
        throw EJPEG("JPEG error: no image data");
    TJPEGDecompressor d;
    if (!d.readHeader(bytes, size))
        d.fail();
    j_decompress_ptr c = &d.cinfo;
    bool cmyk = false;
    bool gray = false;
    configure(c, settings, bgra, gray, cmyk);
    if (bgra && (gray || cmyk)) {
        *other = true;
        return "";
    }
    if (!d.calcOutput())
        d.fail();
    const int64_t w = c->output_width, h = c->output_height;
    const unsigned pixelBytes = gray ? 1u : bgra ? 4u : 3u;
    if (bgra && w > 0 && h > 0 && uint64_t(w) * uint64_t(h) * pixelBytes > kMaxPictureBytes) {
        *other = true; // the 24-bit picture may still fit
        return "";
    }
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) * pixelBytes > kMaxPictureBytes)
        throw EJPEG("JPEG error: invalid image size " + std::to_string(w) + " x " + std::to_string(h));

    // Size the target before any pixel is decoded, so an allocation failure never happens with
    // the decoder half way.
    ptrdiff_t stride = 0;
    uint8_t* const base = allocate(int(w), int(h), gray, stride);
    // libjpeg's own buffers (a progressive file keeps every coefficient) share the picture cap
    // with the target. Zero would mean no limit at all.
    const uint64_t target = uint64_t(w) * uint64_t(h) * pixelBytes;
    const long maxMemory = long(std::max<uint64_t>(kMaxPictureBytes - target, 1));
    c->mem->max_memory_to_use = maxMemory;
    auto rowAt = [&](int64_t y) { return base + ptrdiff_t(y) * stride; };

    if (!d.start())
        d.fail();
    if (cmyk) {
        std::vector<uint8_t> row(size_t(c->output_width) * 4);
        JSAMPROW rp = row.data();
        const bool inverted = c->saw_Adobe_marker;
        for (int64_t y = 0; y < h; ++y) {
            if (!d.readRows(&rp, 1))
                d.fail();
            cmykRowToBGR(row.data(), rowAt(y), c->output_width, inverted);
        }
    } else {
        std::vector<JSAMPROW> rows(static_cast<size_t>(h));
        for (int64_t y = 0; y < h; ++y)
            rows[size_t(y)] = rowAt(y);
        std::vector<int64_t> edges = partEdges(c);
        const PartsClaim claim(edges.size() > 2);
        if (!claim.held())
            edges = {0, h};
        const size_t parts = edges.size() - 1;
        std::vector<std::string> warnings(parts);
        std::vector<std::exception_ptr> errors(parts);
        std::vector<std::thread> threads;
        size_t started = 1;
        try {
            for (; started < parts; ++started)
                threads.emplace_back(decodePart, bytes, size, std::cref(settings), bgra, maxMemory, edges[started],
                                     edges[started + 1], rows.data(), size_t(w) * pixelBytes,
                                     std::ref(warnings[started]), std::ref(errors[started]));
        } catch (...) {
            // No more threads to be had: the remaining parts are decoded here.
        }
        const bool read = d.readRows(rows.data(), JDIMENSION(edges[1]));
        for (size_t k = started; k < parts; ++k)
            decodePart(bytes, size, settings, bgra, maxMemory, edges[k], edges[k + 1], rows.data(),
                       size_t(w) * pixelBytes, warnings[k], errors[k]);
        for (std::thread& t : threads)
            t.join();
        if (!read)
            d.fail();
        // Rows the decoder did not reach are black, never what the memory held before.
        for (int64_t y = c->output_scanline; y < edges[1]; ++y)
            blackRow(rowAt(y), size_t(w) * pixelBytes, bgra);
        if (!d.finish())
            d.fail();
        // The first part's failure or warning is the one a single decoder would have met first.
        warnings[0] = d.Warning();
        for (size_t k = 1; k < parts; ++k)
            if (errors[k])
                std::rethrow_exception(errors[k]);
        for (const std::string& warning : warnings)
            if (!warning.empty())
                return warning;
        return "";
    }
    if (!d.finish())
        d.fail();
    return d.Warning();
}

std::string decode(const std::vector<uint8_t>& data, const TJPEGImage& settings, TBitmap& target)
{
    return decodeInto(data.data(), data.size(), settings, [&](int w, int h, bool gray, ptrdiff_t& stride) {
        // A viewer loads photo after photo of one size into the same bitmap: its memory is
        // reused instead of faulted in afresh. Every row is decoded over.
        const TPixelFormat pf = gray ? pf8bit : pf24bit;
        if (target.PixelFormat() != pf || target.Width() != w || target.Height() != h) {
            target.AllocateForOverwrite(w, h, pf); // not cleared: the decoder writes every row
        } else {
            // The rows' padding is not decoded over: what the picture before left there goes.
            const size_t used = size_t(w) * (gray ? 1 : 3);
            for (int y = 0; y < h; ++y)
                std::memset(target.ScanLine(y) + used, 0, size_t(target.BytesPerLine()) - used);
        }
        target.SetTransparent(false);
        target.SetTransparentColor(clDefault);
        if (gray)
            setGrayPalette(target);
        stride = h > 1 ? target.ScanLine(1) - target.ScanLine(0) : target.BytesPerLine();
        return target.ScanLine(0);
    });
}

}  // namespace

void TJPEGImage::DecodeInto(const TJPEGTarget& allocate) const
{
    warning_ = decodeInto(data_.data(), data_.size(), *this, allocate);
}

bool TJPEGImage::DecodeIntoBGRA(const TJPEGTarget& allocate) const
{
    bool other = false;
    std::string warning = decodeInto(data_.data(), data_.size(), *this, allocate, &other);
    if (other)
        return false;
    warning_ = std::move(warning);
    return true;
}

std::vector<uint8_t> CompressJPEG(const TBitmap& source, int quality, bool progressive, bool grayscale)
{
    if (source.Empty())
        throw EJPEG("JPEG error: empty image");
    if (source.Width() > JPEG_MAX_DIMENSION || source.Height() > JPEG_MAX_DIMENSION)
        throw EJPEG("JPEG error: image too large for JPEG (" + std::to_string(source.Width()) + " x " +
                    std::to_string(source.Height()) + ")");
    quality = std::clamp(quality, 1, 100);
    const TBitmap* bmp = &source;
    TBitmap converted;
    J_COLOR_SPACE space;
    int components;
    switch (source.PixelFormat()) {
    case pf24bit:
        space = JCS_EXT_BGR;
        components = 3;
        break;
    case pf32bit:
        space = JCS_EXT_BGRX;
        components = 4;
        break;
    default:
        // Palette and 15/16-bit pictures are expanded to true colour first.
        converted = source;
        converted.SetPixelFormat(pf24bit);
        bmp = &converted;
        space = JCS_EXT_BGR;
        components = 3;
        break;
    }
    const TJPEGWriteSettings settings{bmp->Width(), bmp->Height(), space, components, quality, progressive, grayscale};
    const int h = bmp->Height();
    std::vector<JSAMPROW> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[size_t(y)] = const_cast<uint8_t*>(bmp->ScanLine(y));
    return CompressJPEGPicture(rows.data(), settings);
}

void TJPEGImage::readHeader()
{
    TJPEGDecompressor d;
    if (!d.readHeader(data_.data(), data_.size()))
        d.fail();
    width_ = int(d.cinfo.image_width);
    height_ = int(d.cinfo.image_height);
    grayscale_ = d.cinfo.jpeg_color_space == JCS_GRAYSCALE;
    progressive_ = d.cinfo.progressive_mode;
}

void TJPEGImage::LoadFromBytes(std::vector<uint8_t> data)
{
    data_ = std::move(data);
    bitmap_ = TBitmap();
    haveBitmap_ = false;
    width_ = height_ = 0;
    grayscale_ = progressive_ = false;
    if (data_.empty())
        throw EJPEG("JPEG error: no image data");
    try {
        readHeader();
    } catch (...) {
        data_.clear();
        throw;
    }
}

void TJPEGImage::LoadFromStream(TStream& stream)
{
    std::vector<uint8_t> bytes;
    const int64_t left = stream.Size() - stream.Position();
    if (left > 0 && uint64_t(left) <= kMaxPictureBytes)
        bytes.reserve(size_t(left));
    if (!ReadStreamRest(stream, bytes, kMaxPictureBytes))
        throw EJPEG("JPEG error: file too large");
    LoadFromBytes(std::move(bytes));
}

void TJPEGImage::SaveToStream(TStream& stream)
{
    JPEGNeeded();
    stream.WriteBuffer(data_.data(), int64_t(data_.size()));
}

void TJPEGImage::SetGrayscale(bool gray)
{
    if (gray == grayscale_)
        return;
    grayscale_ = gray;
    // The compressed bytes no longer match the setting; they are made again from the bitmap.
    if (!bitmap_.Empty() || !data_.empty()) {
        DIBNeeded();
        data_.clear();
    }
}

void TJPEGImage::DecodeTo(TBitmap& target) const
{
    if (haveBitmap_) {
        target = bitmap_;
        return;
    }
    warning_ = decode(data_, *this, target);
}

void TJPEGImage::DIBNeeded()
{
    if (haveBitmap_ || data_.empty())
        return;
    warning_ = decode(data_, *this, bitmap_);
    haveBitmap_ = true;
}

const TBitmap& TJPEGImage::Bitmap()
{
    DIBNeeded();
    return bitmap_;
}

void TJPEGImage::Compress()
{
    data_ = CompressJPEG(bitmap_, CompressionQuality, ProgressiveEncoding, grayscale_);
    progressive_ = ProgressiveEncoding;
}

void TJPEGImage::JPEGNeeded()
{
    if (data_.empty())
        Compress();
}

void TJPEGImage::Assign(const TGraphic& source)
{
    if (auto* j = dynamic_cast<const TJPEGImage*>(&source)) {
        *this = *j;
        return;
    }
    if (auto* b = dynamic_cast<const TBitmap*>(&source)) {
        bitmap_ = *b;
        haveBitmap_ = true;
        data_.clear();
        width_ = b->Width();
        height_ = b->Height();
        return;
    }
    TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(TBitmap& target) const
{
    if (haveBitmap_)
        target = bitmap_;
    else if (!data_.empty())
        warning_ = decode(data_, *this, target);
}

void TJPEGImage::Draw(QPainter& painter, const QRect& rect) const
{
    TBitmap temp;
    AssignTo(temp);
    if (!temp.Empty())
        temp.Draw(painter, rect);
}

// ---- Band-wise transcode ------------------------------------------------------------------------

namespace {

// Feeds libjpeg from a file a block at a time. The end of the file, or a read that fails, ends the
// data as the memory source does: a warning and an end-of-image marker.
struct FileSource {
    jpeg_source_mgr pub{};
    TStream* stream = nullptr;
    uint64_t left = 0;  // bytes of the file not read yet
    std::vector<uint8_t> buffer = std::vector<uint8_t>(size_t(1) << 16);

    static constexpr JOCTET kEnd[2] = {0xFF, JPEG_EOI};

    explicit FileSource(TStream& s, uint64_t size) : stream(&s), left(size)
    {
        pub.init_source = [](j_decompress_ptr) {};
        pub.fill_input_buffer = fill;
        pub.skip_input_data = skip;
        pub.resync_to_restart = jpeg_resync_to_restart;
        pub.term_source = [](j_decompress_ptr) {};
    }

    static boolean fill(j_decompress_ptr cinfo)
    {
        auto* self = reinterpret_cast<FileSource*>(cinfo->src);
        int64_t got = 0;
        try {
            got = self->stream->Read(self->buffer.data(), int64_t(std::min<uint64_t>(self->left, self->buffer.size())));
        } catch (...) {
            got = 0;  // nothing may unwind through libjpeg's frames
        }
        if (got <= 0) {
            self->left = 0;
            WARNMS(cinfo, JWRN_JPEG_EOF);
            self->pub.next_input_byte = kEnd;
            self->pub.bytes_in_buffer = 2;
            return TRUE;
        }
        self->left -= uint64_t(got);
        self->pub.next_input_byte = self->buffer.data();
        self->pub.bytes_in_buffer = size_t(got);
        return TRUE;
    }

    static void skip(j_decompress_ptr cinfo, long count)
    {
        jpeg_source_mgr* src = cinfo->src;
        if (count <= 0)
            return;
        while (size_t(count) > src->bytes_in_buffer) {
            count -= long(src->bytes_in_buffer);
            fill(cinfo);
        }
        src->next_input_byte += count;
        src->bytes_in_buffer -= size_t(count);
    }

    // Bytes libjpeg has not taken yet.
    uint64_t unread() const { return left + pub.bytes_in_buffer; }
};

// Compressed data straight into a vector, grown a step at a time: no second buffer to copy from.
struct VectorDestination {
    jpeg_destination_mgr pub{};
    std::vector<uint8_t>& out;

    static constexpr size_t kStep = size_t(1) << 18;

    explicit VectorDestination(std::vector<uint8_t>& target) : out(target)
    {
        pub.init_destination = [](j_compress_ptr cinfo) {
            auto* self = reinterpret_cast<VectorDestination*>(cinfo->dest);
            self->out.clear();
            if (!self->grow())
                ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
        };
        pub.empty_output_buffer = [](j_compress_ptr cinfo) -> boolean {
            if (!reinterpret_cast<VectorDestination*>(cinfo->dest)->grow())
                ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
            return TRUE;
        };
        pub.term_destination = [](j_compress_ptr cinfo) {
            auto* self = reinterpret_cast<VectorDestination*>(cinfo->dest);
            self->out.resize(self->out.size() - self->pub.free_in_buffer);
        };
    }

    // The vector's whole length is libjpeg's to fill; a step more is added when it is full.
    bool grow() noexcept
    {
        const size_t used = out.size();
        try {
            out.resize(used + kStep);
        } catch (...) {
            return false;  // nothing may unwind through libjpeg's frames
        }
        pub.next_output_byte = out.data() + used;
        pub.free_in_buffer = kStep;
        return true;
    }
};

// Decodes the rest of the image whose header d has read as DecodeTo would, band after band, and
// compresses each band as CompressJPEG(bitmap, quality, false, false) would. expected: about the
// size of the result, reserved beforehand.
std::vector<uint8_t> transcodeRows(TJPEGDecompressor& d, int quality, size_t expected)
{
    j_decompress_ptr c = &d.cinfo;
    // DecodeTo's settings (full size, best quality) and output forms.
    bool gray = false, cmyk = false;
    configure(c, TJPEGImage(), false, gray, cmyk);
    if (!d.calcOutput())
        d.fail();
    const int64_t w = c->output_width, h = c->output_height;
    const uint64_t decoded = uint64_t(w) * uint64_t(h) * (gray ? 1u : 3u);
    if (w <= 0 || h <= 0 || decoded > kMaxPictureBytes)
        throw EJPEG("JPEG error: invalid image size " + std::to_string(w) + " x " + std::to_string(h));
    // The bitmap the whole picture would have been decoded into (greyscale widened to 24 bits).
    if (uint64_t((w * 24 + 31) / 32 * 4) * uint64_t(h) > kMaxPictureBytes)
        throw EOutOfMemory("Bitmap too large: " + std::to_string(w) + " x " + std::to_string(h));
    // libjpeg's buffers get what decoding into that bitmap would have left them.
    c->mem->max_memory_to_use = long(std::max<uint64_t>(kMaxPictureBytes - decoded, 1));
    if (!d.start())
        d.fail();

    std::vector<uint8_t> out;
    out.reserve(expected);
    VectorDestination destination(out);
    TJPEGCompressor e;
    e.destination = &destination.pub;
    TJPEGWriteSettings settings;
    settings.width = int(w);
    settings.height = int(h);
    settings.quality = std::clamp(quality, 1, 100);
    if (!e.setup(settings) || !e.start())
        e.fail();
    constexpr int64_t kBand = 16;
    const size_t rowBytes = size_t(w) * 3;
    const size_t inRowBytes = size_t(w) * (gray ? 1 : cmyk ? 4 : 3);
    std::vector<uint8_t> band(rowBytes * kBand);
    std::vector<uint8_t> raw(gray || cmyk ? inRowBytes * kBand : 0);
    JSAMPROW rows[kBand], inRows[kBand];
    for (int64_t i = 0; i < kBand; ++i) {
        rows[i] = band.data() + size_t(i) * rowBytes;
        inRows[i] = raw.empty() ? rows[i] : raw.data() + size_t(i) * inRowBytes;
    }
    for (int64_t y = 0; y < h; y += kBand) {
        const JDIMENSION n = JDIMENSION(std::min(kBand, h - y));
        JDIMENSION got = 0;
        if (!d.readRows(inRows, n, &got))
            d.fail();
        for (JDIMENSION i = 0; i < got && !raw.empty(); ++i) {
            if (cmyk) {
                cmykRowToBGR(inRows[i], rows[i], c->output_width, c->saw_Adobe_marker);
            } else {
                for (int64_t x = 0; x < w; ++x)
                    std::memset(rows[i] + 3 * x, inRows[i][x], 3);
            }
        }
        // Rows the decoder did not reach are black, as in a decoded bitmap.
        for (JDIMENSION i = got; i < n; ++i)
            std::memset(rows[i], 0, rowBytes);
        if (!e.writeRows(rows, n))
            e.fail();
    }
    if (!d.finish())
        d.fail();
    if (!e.finish())
        e.fail();
    return out;
}

}  // namespace

std::vector<uint8_t> TranscodeJPEG(const uint8_t* data, size_t size, int quality, std::string* warning)
{
    if (size == 0)
        throw EJPEG("JPEG error: no image data");
    TJPEGDecompressor d;
    if (!d.readHeader(data, size))
        d.fail();
    std::vector<uint8_t> out = transcodeRows(d, quality, size);
    if (warning)
        *warning = d.Warning();
    return out;
}

TJPEGTranscode TranscodeJPEGFile(const std::filesystem::path& file, int quality)
{
    // The checks and messages of TJPEGImage::LoadFromFile.
    TFileStream stream(file, fmOpenRead);
    const int64_t size = stream.Size();
    if (size > int64_t(kMaxPictureBytes))
        throw EJPEG("JPEG error: file too large");
    if (size <= 0)
        throw EJPEG("JPEG error: no image data");
    TJPEGDecompressor d;
    FileSource source(stream, uint64_t(size));
    d.cinfo.src = &source.pub;
    int header = 0;
    if (!d.readHeader(true, header) || !d.holdsPicture(source.unread()))
        d.fail();
    TJPEGTranscode result;
    result.Width = int(d.cinfo.image_width);
    result.Height = int(d.cinfo.image_height);
    result.Data = transcodeRows(d, quality, size_t(size));
    result.Warning = d.Warning();
    return result;
}
