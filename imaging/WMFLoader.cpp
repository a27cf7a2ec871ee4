/*
 * Moves pictures between metafile bytes and the program's linear bitmaps. Loading reads the rest
 * of the stream, renders it to an image, copies that to 24 bits and shrinks it to a palette when
 * it holds at most 256 colours. Saving goes the other way: the bitmap becomes a QImage, then a
 * device-independent bitmap, which is wrapped in a single stretch record of a WMF or EMF. The
 * metafile graphic follows a separate path: it keeps the bytes unrendered, takes its size from the
 * header and plays them when drawn.
 */
#include "imaging/WMFLoader.h"

#include "imaging/MetafilePlayer.h"

#include <QPainter>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// The largest metafile read into memory; a picture's file cannot sensibly be bigger.
constexpr int64_t kMaxMetafileBytes = int64_t(kMaxPictureBytes);

std::vector<uint8_t> readRest(TStream& stream)
{
    // A position past the end gives a negative count, which is treated as nothing left. The limit
    // is tested before the vector is sized, so an oversized stream costs no memory.
    int64_t left = stream.Size() - stream.Position();
    if (left < 0)
        left = 0;
    if (left > kMaxMetafileBytes)
        throw EMetafileError("Metafile: file too large");
    std::vector<uint8_t> data(static_cast<size_t>(left));
    if (left)
        stream.ReadBuffer(data.data(), left);
    return data;
}

// Packs three bytes with the first lowest. Pixels are stored blue, green, red, so the result is
// 0xRRGGBB.
uint32_t pixelAt(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16); }

// The picture as a QImage for the metafile writers: 8-bit images keep their palette.
QImage toImage(const TLinearBitmap& b)
{
    int w = b.Width, h = b.Height;
    switch (b.PixelFormat) {
    case pf8bitCode:
    // 16-bit grey is cut to 8 bits and shares the indexed format, with a grey ramp as its colour
    // table. An 8-bit picture without a palette gets the same ramp. Palette entries are stored
    // blue first, hence the reversed offsets.
    case pf16bitGray: {
        QImage img(w, h, QImage::Format_Indexed8);
        QList<QRgb> table;
        for (int i = 0; i < 256; ++i) {
            if (b.PixelFormat == pf8bitCode && b.Palette)
                table.push_back(qRgb(b.Palette[i * 3 + 2], b.Palette[i * 3 + 1], b.Palette[i * 3]));
            else
                table.push_back(qRgb(i, i, i));
        }
        img.setColorTable(table);
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = b.ScanLine(y);
            // Rows are fetched one by one because QImage pads them to a multiple of four bytes; a
            // single copy of w * h bytes would skew the picture.
            uint8_t* d = img.scanLine(y);
            if (b.PixelFormat == pf8bitCode)
                std::memcpy(d, s, size_t(w));
            else
                for (int x = 0; x < w; ++x)
                    d[x] = s[x * 2 + 1];  // high byte of the little-endian grey
        }
        return img;
    }
    case pf24bitCode:
    case pf32bitCode: {
        // Both formats start with blue, green, red, so only the step differs. The fourth byte of a
        // 32-bit pixel is dropped.
        int step = b.PixelFormat == pf24bitCode ? 3 : 4;
        QImage img(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = b.ScanLine(y);
            uint8_t* d = img.scanLine(y);
            for (int x = 0; x < w; ++x) {
                d[x * 3] = s[x * step + 2];
                d[x * 3 + 1] = s[x * step + 1];
                d[x * 3 + 2] = s[x * step];
            }
        }
        return img;
    }
    default:
        throw EMetafileError("Metafile: no image to write");
    }
}

}  // namespace

int CountColors24(const TLinearBitmap& b, int limit)
{
    if (b.PixelFormat != pf24bitCode || !b.Present)
        return 0;
    // One bit for each of the 2^24 possible colours, 2 MiB in all. The upper 18 bits of a colour
    // choose the word and the lower 6 the bit: colour 65 is bit 1 of word 1.
    std::vector<uint64_t> seen(size_t(1) << 18, 0);
    int count = 0;
    for (int y = 0; y < b.Height; ++y) {
        const uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < b.Width; ++x) {
            uint32_t c = pixelAt(row + x * 3);
            uint64_t bit = uint64_t(1) << (c & 63);
            if (!(seen[c >> 6] & bit)) {
                seen[c >> 6] |= bit;
                if (++count >= limit)
                    return count;
            }
        }
    }
    return count;
}

void ReduceToPalette(TLinearBitmap& b)
{
    if (b.PixelFormat != pf24bitCode || !b.Present)
        return;
    std::vector<uint32_t> table;
    std::unordered_map<uint32_t, int> index;
    // Collects colours in first-seen order. A 257th colour is pushed only to make the size exceed
    // 256, which ends this outer loop as well; it is popped again afterwards and never reaches the
    // palette.
    for (int y = 0; y < b.Height && table.size() <= 256; ++y) {
        const uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < b.Width; ++x) {
            uint32_t c = pixelAt(row + x * 3);
            if (index.count(c))
                continue;
            if (table.size() == 256) {
                table.push_back(c);  // marks the end of the scan
                break;
            }
            index.emplace(c, int(table.size()));
            table.push_back(c);
        }
    }
    if (table.size() > 256)
        table.pop_back();

    TLinearBitmap out;
    out.New(b.Width, b.Height, pf8bitCode);
    std::memset(out.Palette, 0, 768);
    for (size_t i = 0; i < table.size(); ++i) {
        out.Palette[i * 3] = uint8_t(table[i]);
        out.Palette[i * 3 + 1] = uint8_t(table[i] >> 8);
        out.Palette[i * 3 + 2] = uint8_t(table[i] >> 16);
    }
    // Colours left out of a full table map to their nearest entry (first one on a tie).
    auto nearest = [&](uint32_t c) {
        int best = 0;
        int64_t bestD = INT64_MAX;
        for (size_t i = 0; i < table.size(); ++i) {
            int64_t d = 0;
            for (int k = 0; k < 3; ++k) {
                int64_t e = int64_t((c >> (8 * k)) & 0xFF) - int64_t((table[i] >> (8 * k)) & 0xFF);
                d += e * e;
            }
            if (d < bestD) {
                bestD = d;
                best = int(i);
                if (d == 0)
                    break;
            }
        }
        return best;
    };
    for (int y = 0; y < b.Height; ++y) {
        const uint8_t* s = b.ScanLine(y);
        uint8_t* d = out.ScanLine(y);
        for (int x = 0; x < b.Width; ++x) {
            uint32_t c = pixelAt(s + x * 3);
            auto it = index.find(c);
            // The answer is stored in the index, so the search through the table runs once per
            // left-out colour and not once per pixel.
            if (it == index.end())
                it = index.emplace(c, nearest(c)).first;
            d[x] = uint8_t(it->second);
        }
    }
    b.TakeOver(out);
}

std::vector<uint8_t> WriteMetafile(const TLinearBitmap& bitmap, bool enhanced)
{
    if (!bitmap.Present || bitmap.Width <= 0 || bitmap.Height <= 0)
        throw EMetafileError("Metafile: no image to write");
    QImage img = toImage(bitmap);
    std::vector<uint8_t> bmi, bits;
    EncodeDib(img, bmi, bits);
    QSize size(bitmap.Width, bitmap.Height);
    // The target rectangle has the bitmap's own size, so the picture is recorded at one unit per
    // pixel.
    QRect dest(0, 0, bitmap.Width, bitmap.Height);
    constexpr uint32_t COLORONCOLOR = 3;
    if (enhanced) {
        TEmfWriter w(size);
        // The stretch mode is recorded ahead of the bitmap in both branches, because a playback
        // setting affects only the records after it.
        w.SetStretchBltMode(COLORONCOLOR);
        w.StretchDIBits(dest, bmi, bits, bitmap.Width, bitmap.Height);
        return w.Finish();
    }
    TWmfWriter w(size);
    TMfRecordBuilder mode;
    mode.U16(COLORONCOLOR).U16(0);
    w.Add(wmr::SETSTRETCHBLTMODE, mode);
    w.StretchDIB(dest, bmi, bits, bitmap.Width, bitmap.Height);
    return w.Finish();
}

void TWMFLoader::LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap)
{
    std::vector<uint8_t> data = readRest(stream);
    QImage img = RenderMetafile(data);
    TLinearBitmap out;
    // The picture is built in a local bitmap and handed over at the end, so an exception on the
    // way leaves the caller's bitmap as it was.
    out.New(img.width(), img.height(), pf24bitCode);
    for (int y = 0; y < img.height(); ++y) {
        // Reading the row as QRgb relies on the rendered image having 32 bits per pixel. Alpha is
        // not carried over.
        const QRgb* s = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        uint8_t* d = out.ScanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            d[x * 3] = uint8_t(qBlue(s[x]));
            d[x * 3 + 1] = uint8_t(qGreen(s[x]));
            d[x * 3 + 2] = uint8_t(qRed(s[x]));
        }
    }
    // The limit of 257 is the smallest that tells "exactly 256" from "more", and it lets the count
    // stop early on a picture rich in colours.
    if (CountColors24(out, 257) <= 256)
        ReduceToPalette(out);
    bitmap.TakeOver(out);
}

void TWMFLoader::SaveToStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap)
{
    std::string e = ext;
    // The dot is removed first, so ".emf" and "EMF" both select the enhanced format. An empty
    // extension gives a WMF.
    if (!e.empty() && e[0] == '.')
        e.erase(0, 1);
    bool enhanced = !e.empty() && (e[0] == 'E' || e[0] == 'e');
    std::vector<uint8_t> data = WriteMetafile(bitmap, enhanced);
    stream.WriteBuffer(data.data(), int64_t(data.size()));
}

TWMFLoader& WMFLoader()
{
    // Built on the first call and kept until the program ends, as the registry is given its
    // address.
    static TWMFLoader loader;
    return loader;
}

void RegisterWMFLoaderUnit()
{
    RegisterLoader(&WMFLoader());
    TPicture::RegisterFileFormat("wmf", "Metafiles", "TMetafile", [] { return std::make_unique<TMetafile>(); });
    TPicture::RegisterFileFormat("emf", "Enhanced Metafiles", "TMetafile", [] { return std::make_unique<TMetafile>(); });
}

// ---- TMetafile -------------------------------------------------------------------------------

void TMetafile::SetData(std::vector<uint8_t> data)
{
    // Parsing comes before any member is changed, so bytes the reader rejects leave the old
    // metafile in place. The header values must be read before the move, which takes the bytes
    // away from the vector the reader was built on.
    TMetafileReader reader(data);
    width_ = reader.Header().Width;
    height_ = reader.Header().Height;
    enhanced_ = reader.IsEmf();
    data_ = std::move(data);
}

void TMetafile::LoadFromStream(TStream& stream) { SetData(readRest(stream)); }

void TMetafile::SaveToStream(TStream& stream)
{
    if (!data_.empty())
        stream.WriteBuffer(data_.data(), int64_t(data_.size()));
}

void TMetafile::Assign(const TGraphic& source)
{
    if (auto* m = dynamic_cast<const TMetafile*>(&source)) {
        // Width and height are copied and not read from the header again, since SetWidth and
        // SetHeight may have changed them without touching the bytes.
        data_ = m->data_;
        width_ = m->width_;
        height_ = m->height_;
        enhanced_ = m->enhanced_;
        return;
    }
    TGraphic::Assign(source);
}

void TMetafile::Draw(QPainter& painter, const QRect& rect) const
{
    if (!data_.empty())
        TMetafilePlayer::Play(painter, data_, QRectF(rect));
}
