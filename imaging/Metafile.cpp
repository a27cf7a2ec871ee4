/*
 * Reads and writes EMF and WMF metafiles. TMetafileReader parses the header in its constructor,
 * works out a pixel size and then hands out records one at a time through Next; the decoder
 * functions turn a record's fields into points, pens, brushes, fonts, text, regions and bitmaps.
 * Records and TMfDib values point into the caller's buffer, which must outlive them. TEmfWriter
 * and TWmfWriter emit a header with blank totals, append records through Add and fill in the
 * totals in Finish, which moves the output away and so ends the writer's use. The last functions
 * compute coordinate transforms and arc angles for drawing.
 */
#include "imaging/Metafile.h"
#include "platform/filestreams/ByteOrder.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {


[[noreturn]] void fail(const std::string& what) { throw EMetafileError(what); }

// Rounds a * b / c to the nearest integer (halves away from zero), as MulDiv does.
int64_t mulDiv(int64_t a, int64_t b, int64_t c)
{
    // A zero divisor yields 0 instead of an error, so callers that divide by a field from the file
    // must decide beforehand whether zero is acceptable, as readWmfHeader does for Inch.
    if (c == 0)
        return 0;
    // 128-bit so that header values from a hostile file cannot overflow; the result is clamped.
    __int128 n = __int128(a) * b;
    // The sign is taken off first so that adding half the divisor rounds away from zero on both
    // sides: 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5 * 1 / 2 gives -3.
    bool neg = (n < 0) != (c < 0);
    __int128 an = n < 0 ? -n : n, ac = c < 0 ? -__int128(c) : __int128(c);
    __int128 q = (an + ac / 2) / ac;
    // Clamping before the sign returns keeps the negated value inside int64_t as well.
    if (q > INT64_MAX / 2)
        q = INT64_MAX / 2;
    return int64_t(neg ? -q : q);
}

void checkCanvas(int64_t w, int64_t h, const char* format)
{
    // The sides are tested before the product, so the multiplication is reached only when both are
    // within the side limit. Four bytes per pixel are assumed for the total.
    if (w > kMaxMetafileSide || h > kMaxMetafileSide || w * h * 4 > int64_t(kMaxPictureBytes))
        fail(std::string(format) + ": picture size " + std::to_string(w) + " x " + std::to_string(h) +
             " too large");
}

std::string recordName(const TMfRecord& r)
{
    return "record " + std::to_string(r.Index) + " (type " + std::to_string(r.Type) + ")";
}

}  // namespace

// ---- Record access ---------------------------------------------------------------------------

void TMfRecord::Need(uint64_t off, uint64_t len) const
{
    // The field getters here call this before they touch memory, so a record too short for a field
    // raises EMetafileError instead of reading beyond its end.
    if (!Has(off, len))
        fail("Metafile: " + recordName(*this) + " too short for its fields (" + std::to_string(Size) +
             " bytes)");
}

// Offsets count from the record's start, its head included: the parameters begin at 8 in an EMF
// record and at 6 in a WMF record.
uint16_t TMfRecord::U16(uint32_t off) const { Need(off, 2); return GetLE16(Base + off); }
uint32_t TMfRecord::U32(uint32_t off) const { Need(off, 4); return GetLE32(Base + off); }
float TMfRecord::F32(uint32_t off) const
{
    float f = std::bit_cast<float>(U32(off));
    // NaN and infinity become 0 here, so they do not spread from a record into the transforms
    // built from it.
    return std::isfinite(f) ? f : 0.0f;
}

// ---- Reader ----------------------------------------------------------------------------------

TMetafileReader::TMetafileReader(std::span<const uint8_t> data) : data_(data)
{
    // Eight bytes are needed because readEmfHeader reads the size at offset 4 straight away. Data
    // that does not start with the EMF header type is taken for WMF, whose own checks then reject
    // what is neither.
    if (data_.size() >= 8 && GetLE32(data_.data()) == emr::HEADER)
        readEmfHeader();
    else
        readWmfHeader();
    // Measuring a plain WMF walks its records, so the position has to go back to the first one
    // before a caller uses Next.
    Rewind();
}

void TMetafileReader::Rewind()
{
    pos_ = first_;
    // The EMF header is itself record 0, so the walk, which starts behind it, counts from 1. A WMF
    // header is no record and its first record is 0.
    index_ = IsEmf() ? 1 : 0;
    done_ = false;
}

void TMetafileReader::readEmfHeader()
{
    header_.Kind = TMetafileKind::Emf;
    // The size stays 0 until the declared one has been validated; from then on the header is read
    // through the same bounds-checked getters as other records.
    TMfRecord h{emr::HEADER, data_.data(), 0, 0, 0};
    uint32_t size = GetLE32(data_.data() + 4);
    // 88 bytes cover the fixed fields up to the device size in millimetres at 80 to 87, so the
    // reads below that need no size test of their own stay inside the header.
    if (size < 88 || size % 4 != 0 || size > data_.size())
        fail("EMF header: invalid header size " + std::to_string(size));
    h.Size = size;
    if (h.U32(40) != kEmfSignature)
        fail("EMF header: missing signature");
    header_.Bounds = h.RectL(8);
    header_.Frame = h.RectL(24);
    uint32_t bytes = h.U32(48);
    header_.Records = h.U32(52);
    header_.Handles = h.U16(56);
    header_.DevicePixels = h.SizeL(72);
    header_.DeviceMillimeters = h.SizeL(80);
    // The extension fields lie in the header's fixed part only: a description (its text counted
    // in the header's size) may begin at 88 or 100, where a reader of offset 100 would take its
    // characters for a size. Micrometres that disagree with the millimetres by a whole millimetre
    // or more are not the device's size and are left out, so the millimetres count.
    const uint32_t descriptionChars = h.U32(60), descriptionAt = h.U32(64);
    const bool described = descriptionChars != 0 && descriptionAt != 0;
    // The micrometres occupy bytes 100 to 107, hence the minimum of 108 for both the header size
    // and the start of a description.
    if (size >= 108 && (!described || descriptionAt >= 108)) {
        const QSize micrometers = h.SizeL(100);
        // For 320 mm, a value of 320500 differs by 500 and is accepted, while 321000 differs by
        // 1000 and is refused. Both axes must agree, or neither is stored.
        auto agrees = [](int64_t um, int64_t mm) { return um > 0 && std::abs(um - mm * 1000) < 1000; };
        if (agrees(micrometers.width(), header_.DeviceMillimeters.width()) &&
            agrees(micrometers.height(), header_.DeviceMillimeters.height()))
            header_.DeviceMicrometers = micrometers;
    }
    header_.HeaderSize = size;
    // A file longer than its header says ends at the header's length; a shorter one is walked
    // until its data ends.
    if (bytes >= size && bytes < data_.size())
        data_ = data_.first(bytes);
    first_ = size;

    // The edges are widened to 64 bits before subtracting, since the difference of two 32-bit
    // coordinates may not fit in 32 bits.
    int64_t fw = int64_t(header_.Frame.right()) - header_.Frame.left();
    int64_t fh = int64_t(header_.Frame.bottom()) - header_.Frame.top();
    // The frame is in hundredths of a millimetre, 2540 to the inch, so a frame 2540 wide becomes
    // exactly kMetafileDpi pixels.
    int64_t w = mulDiv(fw, kMetafileDpi, 2540), h2 = mulDiv(fh, kMetafileDpi, 2540);
    if (w <= 0 || h2 <= 0) {
        // No usable frame: measure the bounds on the reference device instead.
        int64_t bw = int64_t(header_.Bounds.right()) - header_.Bounds.left() + 1;
        int64_t bh = int64_t(header_.Bounds.bottom()) - header_.Bounds.top() + 1;
        int64_t dpx = header_.DevicePixels.width(), dmm = header_.DeviceMillimeters.width();
        int64_t dpy = header_.DevicePixels.height(), dmmy = header_.DeviceMillimeters.height();
        w = dpx > 0 && dmm > 0 ? mulDiv(bw * 254, dmm * kMetafileDpi, dpx * 2540) : bw;
        h2 = dpy > 0 && dmmy > 0 ? mulDiv(bh * 254, dmmy * kMetafileDpi, dpy * 2540) : bh;
    }
    w = std::max<int64_t>(w, 0);
    h2 = std::max<int64_t>(h2, 0);
    // The limit has to be checked while the values are still 64-bit; the casts to int below rely
    // on it.
    checkCanvas(w, h2, "EMF");
    header_.Width = int(w);
    header_.Height = int(h2);
}

void TMetafileReader::readWmfHeader()
{
    uint64_t at = 0;
    header_.Kind = TMetafileKind::Wmf;
    // The placeable header is a 22-byte prefix in front of the standard WMF header. Without its
    // key the standard header is expected at offset 0.
    if (data_.size() >= 22 && GetLE32(data_.data()) == kPlaceableKey) {
        const uint8_t* p = data_.data();
        header_.Kind = TMetafileKind::PlaceableWmf;
        // The box corners are signed 16-bit values; without the casts a left edge of -1 would read
        // as 65535.
        header_.Box = RectFromLTRB(int16_t(GetLE16(p + 6)), int16_t(GetLE16(p + 8)), int16_t(GetLE16(p + 10)),
                                   int16_t(GetLE16(p + 12)));
        header_.Inch = GetLE16(p + 14);
        // Inch divides the box size below, and mulDiv would quietly turn a zero into an empty
        // picture.
        if (header_.Inch == 0)
            fail("WMF header: units per inch is 0");
        at = 22;
    }
    if (data_.size() < at + 18)
        fail("WMF header: file too short");
    const uint8_t* m = data_.data() + at;
    uint16_t type = GetLE16(m), hsize = GetLE16(m + 2);
    // The header size is counted in 16-bit words, so the minimum of 9 stands for the 18 bytes
    // checked above.
    if ((type != 1 && type != 2) || hsize < 9)
        fail("WMF header: invalid header (type " + std::to_string(type) + ", size " + std::to_string(hsize) + ")");
    if (at + uint64_t(hsize) * 2 > data_.size())
        fail("WMF header: header size past the end of the file");
    header_.Handles = GetLE16(m + 12);
    // HeaderSize includes the placeable prefix: 22 + 9 * 2 = 40 bytes. The first record starts
    // right there.
    header_.HeaderSize = uint32_t(at + hsize * 2);
    first_ = header_.HeaderSize;
    // The file size in the header limits the walk when it is shorter than the data.
    uint64_t words = GetLE32(m + 6);
    // The size field counts words from the standard header on, so the prefix is added back. A
    // value that would end before the header does, such as 0, is ignored and the data's own length
    // stands.
    if (at + words * 2 >= header_.HeaderSize && at + words * 2 < data_.size())
        data_ = data_.first(at + words * 2);

    if (header_.Kind == TMetafileKind::PlaceableWmf) {
        // A box may have its corners swapped to mirror the picture; only the distance between them
        // counts for the size.
        int64_t bw = std::abs(int64_t(header_.Box.right()) - header_.Box.left());
        int64_t bh = std::abs(int64_t(header_.Box.bottom()) - header_.Box.top());
        // With 1440 units per inch, a box 2880 units wide is two inches, that is 2 * kMetafileDpi
        // pixels. The cap at INT32_MAX keeps the cast to int in range until checkCanvas judges the
        // size.
        header_.Width = int(std::min<int64_t>(mulDiv(bw, kMetafileDpi, header_.Inch), INT32_MAX));
        header_.Height = int(std::min<int64_t>(mulDiv(bh, kMetafileDpi, header_.Inch), INT32_MAX));
    } else {
        // This walks the records with Next, so first_ and the trimmed data_ must already be set.
        measurePlainWmf();
    }
    checkCanvas(header_.Width, header_.Height, "WMF");
}

// A plain WMF carries no size: the window it sets up for itself is its picture box.
void TMetafileReader::measurePlainWmf()
{
    Rewind();
    TMfRecord r;
    QPoint org;
    std::optional<QPoint> ext;
    // The search ends with the first window extent, so an origin counts only if it comes before
    // it. Next runs once more after the extent is found, which is harmless to callers because the
    // constructor rewinds.
    while (Next(r) && !ext) {
        // WMF stores coordinate pairs with y first, so parameter 1 is x and parameter 0 is y.
        if (r.Type == wmr::SETWINDOWORG)
            org = QPoint(r.Param(1), r.Param(0));
        else if (r.Type == wmr::SETWINDOWEXT)
            ext = QPoint(r.Param(1), r.Param(0));
    }
    if (!ext)
        fail("WMF header: no picture size (no placeable header and no window extent)");
    // The box keeps the extent's sign, so a negative extent leaves a mirrored box, while Width and
    // Height below take the absolute values.
    header_.Box = RectFromLTRB(org.x(), org.y(), org.x() + ext->x(), org.y() + ext->y());
    // With kMetafileDpi units per inch, one window unit equals one pixel.
    header_.Inch = kMetafileDpi;
    header_.Width = std::abs(ext->x());
    header_.Height = std::abs(ext->y());
}

bool TMetafileReader::Next(TMfRecord& r)
{
    // The end record is still returned to the caller; done_ makes the following call return false,
    // so whatever lies behind it is not read.
    if (done_)
        return false;
    if (pos_ >= data_.size()) {
        done_ = true;
        return false;
    }
    uint64_t left = data_.size() - pos_;
    if (left == 0) {
        done_ = true;
        return false;
    }
    const uint8_t* p = data_.data() + pos_;
    // The record refers to the reader's data instead of copying it. The fields are filled before
    // the size is validated, so after an exception r must not be used.
    r.Base = p;
    r.Offset = uint32_t(pos_);
    r.Index = index_;
    if (IsEmf()) {
        if (left < 8)
            fail("EMF record " + std::to_string(index_) + ": truncated record head");
        r.Type = GetLE32(p);
        uint32_t size = GetLE32(p + 4);
        // The minimum of 8 also guarantees that the walk moves forward; a size of 0 would return
        // the same record forever. The size includes the 8-byte head.
        if (size < 8 || size % 4 != 0)
            fail("EMF record " + std::to_string(index_) + ": invalid record size " + std::to_string(size));
        if (size > left)
            fail("EMF record " + std::to_string(index_) + ": record size " + std::to_string(size) +
                 " past the end of the file");
        r.Size = size;
        if (r.Type == emr::EOF_)
            done_ = true;
    } else {
        if (left < 6) {
            // A few stray bytes after the last record are no record.
            done_ = true;
            return false;
        }
        // The size is in words and is doubled in 64 bits, because a large 32-bit word count would
        // wrap to a small byte count and pass the checks.
        uint64_t bytes = uint64_t(GetLE32(p)) * 2;
        r.Type = GetLE16(p + 4);
        if (bytes < 6)
            fail("WMF record " + std::to_string(index_) + ": invalid record size " + std::to_string(bytes / 2));
        if (bytes > left)
            fail("WMF record " + std::to_string(index_) + ": record size " + std::to_string(bytes / 2) +
                 " words past the end of the file");
        r.Size = uint32_t(bytes);
        if (r.Type == wmr::EOF_)
            done_ = true;
    }
    // The position moves only after a record has passed its checks, so calling Next again after an
    // exception meets the same record and fails again.
    pos_ += r.Size;
    ++index_;
    return true;
}

// ---- Decoders --------------------------------------------------------------------------------

namespace {

void checkCount(const TMfRecord& r, uint64_t off, uint64_t count, uint64_t each)
{
    // Comparing the count with the record size first bounds it to 32 bits, so that count * each
    // cannot overflow 64 bits with the small element sizes used here.
    if (count > r.Size || !r.Has(off, count * each))
        fail("Metafile: " + recordName(r) + " count " + std::to_string(count) + " does not fit the record");
}

std::vector<QPoint> readPoints(const TMfRecord& r, uint32_t off, uint64_t n, bool p16)
{
    // The count is checked before the reserve, so a false count fails here and does not cause a
    // huge allocation.
    checkCount(r, off, n, p16 ? 4 : 8);
    std::vector<QPoint> pts;
    pts.reserve(n);
    for (uint64_t i = 0; i < n; ++i)
        pts.push_back(p16 ? r.PointS(uint32_t(off + i * 4)) : r.PointL(uint32_t(off + i * 8)));
    return pts;
}

std::u16string latin1(const uint8_t* p, size_t n)
{
    std::u16string s;
    s.reserve(n);
    // Latin-1 byte values equal their Unicode code points, so widening is the whole conversion.
    for (size_t i = 0; i < n; ++i)
        s.push_back(char16_t(p[i]));
    return s;
}

std::string faceName16(const TMfRecord& r, uint32_t off)
{
    std::u16string s;
    // A name ends at a zero, after 32 characters or at the end of the record, whichever comes
    // first. A record cut short inside the name is therefore accepted with what it has.
    for (uint32_t i = 0; i < 32 && r.Has(off + i * 2, 2); ++i) {
        char16_t c = char16_t(r.U16(off + i * 2));
        if (!c)
            break;
        s.push_back(c);
    }
    return Utf16ToUtf8(s);
}

}  // namespace

std::string Utf16ToUtf8(const std::u16string& s)
{
    return QString::fromUtf16(s.data(), qsizetype(s.size())).toStdString();
}

std::vector<QPoint> EmfPolyPoints(const TMfRecord& r, bool p16)
{
    // The bounding rectangle at 8 to 23 is skipped; the count follows at 24 and the points at 28.
    return readPoints(r, 28, r.U32(24), p16);
}

std::vector<std::vector<QPoint>> EmfPolyPolyPoints(const TMfRecord& r, bool p16)
{
    uint32_t polys = r.U32(24), total = r.U32(28);
    // The counts array is checked first, because the place of the points depends on its length:
    // with 3 polygons they start at 32 + 3 * 4 = 44.
    checkCount(r, 32, polys, 4);
    uint64_t ptsAt = 32 + uint64_t(polys) * 4;
    checkCount(r, ptsAt, total, p16 ? 4 : 8);
    std::vector<std::vector<QPoint>> out;
    uint64_t used = 0;
    for (uint32_t i = 0; i < polys; ++i) {
        uint32_t n = r.U32(32 + i * 4);
        // used stays at or below total, so the subtraction cannot wrap. With a total of 10 and
        // counts of 6 and 5, the second fails because 5 > 10 - 6. Counts that add up to less leave
        // the remaining points unused.
        if (n > total - used)
            fail("Metafile: " + recordName(r) + " polygon point counts exceed the total");
        out.push_back(readPoints(r, uint32_t(ptsAt + used * (p16 ? 4 : 8)), n, p16));
        used += n;
    }
    return out;
}

void EmfPolyDraw(const TMfRecord& r, bool p16, std::vector<QPoint>& points, std::vector<uint8_t>& types)
{
    uint32_t n = r.U32(24);
    points = readPoints(r, 28, n, p16);
    uint64_t tOff = 28 + uint64_t(n) * (p16 ? 4 : 8);
    // One type byte per point follows the points directly, so points and types come out with equal
    // lengths.
    const uint8_t* t = r.Bytes(tOff, n);
    types.assign(t, t + n);
}

TMfXForm EmfXForm(const TMfRecord& r, uint32_t off)
{
    return TMfXForm{r.F32(off), r.F32(off + 4), r.F32(off + 8), r.F32(off + 12), r.F32(off + 16), r.F32(off + 20)};
}

TMfLogPen EmfCreatePen(const TMfRecord& r)
{
    TMfLogPen p;
    p.Style = r.U32(12);
    // The width is stored as a point; its y part at 20 is not used.
    p.Width = r.I32(16);
    p.Color = r.U32(24);
    return p;
}

TMfLogPen EmfExtCreatePen(const TMfRecord& r)
{
    TMfLogPen p;
    p.Style = r.U32(28);
    p.Width = r.I32(32);
    p.BrushStyle = r.U32(36);
    p.Color = r.U32(40);
    p.Hatch = r.U32(44);
    uint32_t n = r.U32(48);
    // The low four bits of the style select the line pattern. The dash count matters only for a
    // user-defined pattern, so for other styles it is not checked against the record.
    if ((p.Style & 0x0F) == 7 /* PS_USERSTYLE */) {
        checkCount(r, 52, n, 4);
        // At most 16 dash lengths are kept, even when the record holds more.
        for (uint32_t i = 0; i < n && i < 16; ++i)
            p.Dashes.push_back(r.U32(52 + i * 4));
    }
    return p;
}

TMfLogBrush EmfCreateBrush(const TMfRecord& r)
{
    TMfLogBrush b;
    b.Style = r.U32(12);
    b.Color = r.U32(16);
    b.Hatch = r.U32(20);
    return b;
}

TMfLogBrush EmfCreateDibBrush(const TMfRecord& r)
{
    TMfLogBrush b;
    b.Style = 5;  // BS_DIBPATTERN
    // The four offset and size fields of the bitmap start at 16, behind the handle index and the
    // colour usage. A missing bitmap leaves Pattern a null image.
    b.Pattern = DecodeDib(EmfDib(r, 16));
    if (r.Type == emr::CREATEMONOBRUSH)
        b.Style = 3;
    return b;
}

TMfLogFont EmfCreateFont(const TMfRecord& r)
{
    TMfLogFont f;
    f.Height = r.I32(12);
    f.Width = r.I32(16);
    f.Escapement = r.I32(20);
    f.Orientation = r.I32(24);
    f.Weight = r.I32(28);
    f.Italic = r.U8(32);
    f.Underline = r.U8(33);
    f.StrikeOut = r.U8(34);
    f.CharSet = r.U8(35);
    f.OutPrecision = r.U8(36);
    f.ClipPrecision = r.U8(37);
    f.Quality = r.U8(38);
    f.PitchAndFamily = r.U8(39);
    f.FaceName = faceName16(r, 40);
    return f;
}

TMfText EmfText(const TMfRecord& r, uint32_t at)
{
    TMfText t;
    t.GraphicsMode = r.I32(24);
    // The text object at this offset takes 40 bytes, ending with the offset of the advances at 36.
    // The string and advance offsets inside it count from the record's start, not from the object,
    // so the same code serves EmfPolyText.
    t.Reference = r.PointL(at);
    uint32_t n = r.U32(at + 8), offString = r.U32(at + 12);
    t.Options = r.U32(at + 16);
    t.Rect = r.RectL(at + 20);
    uint32_t offDx = r.U32(at + 36);
    if (r.Type == emr::EXTTEXTOUTW || r.Type == emr::POLYTEXTOUTW) {
        checkCount(r, offString, n, 2);
        t.Text.reserve(n);
        for (uint32_t i = 0; i < n; ++i)
            t.Text.push_back(char16_t(r.U16(offString + i * 2)));
    } else {
        checkCount(r, offString, n, 1);
        t.Text = latin1(r.Base + offString, n);
    }
    if (offDx && n) {
        // ETO_PDY stores x and y advances in pairs.
        uint32_t each = (t.Options & 0x2000) ? 8 : 4;
        // Advances are optional: if they do not fit in the record, Dx stays empty and the text is
        // still returned. With pairs the step is 8 and only the x part is taken.
        if (r.Has(offDx, uint64_t(n) * each))
            for (uint32_t i = 0; i < n; ++i)
                t.Dx.push_back(r.I32(offDx + i * each));
    }
    return t;
}

std::vector<TMfText> EmfPolyText(const TMfRecord& r)
{
    uint32_t n = r.U32(36);
    // The check covers the whole array of 40-byte text objects up front; EmfText then checks the
    // string of each one.
    checkCount(r, 40, n, 40);
    std::vector<TMfText> out;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(EmfText(r, 40 + i * 40));
    return out;
}

TMfDib EmfDib(const TMfRecord& r, uint32_t f)
{
    TMfDib d;
    uint32_t offBmi = r.U32(f), cbBmi = r.U32(f + 4), offBits = r.U32(f + 8), cbBits = r.U32(f + 12);
    // A header size of 0 means the record has no bitmap, and the result is one for which DecodeDib
    // returns a null image. Otherwise both ranges must lie in the record.
    if (!cbBmi)
        return d;
    d.Info = r.Bytes(offBmi, cbBmi);
    d.InfoSize = cbBmi;
    d.Bits = r.Bytes(offBits, cbBits);
    d.BitsSize = cbBits;
    return d;
}

std::vector<QRect> RegionRects(const TMfRecord& r, uint32_t off, uint32_t size)
{
    std::vector<QRect> out;
    r.Need(off, size);
    // Fewer than 32 bytes cannot hold a region header and count as an empty region, not as an
    // error.
    if (size < 32)
        return out;
    uint32_t hdr = r.U32(off), n = r.U32(off + 8);
    if (hdr < 32 || hdr > size)
        fail("Metafile: " + recordName(r) + " invalid region header");
    checkCount(r, uint64_t(off) + hdr, n, 16);
    // The check above only keeps the rectangles inside the record; this one keeps them inside the
    // region data. A size of 64 with a 32-byte header leaves room for two rectangles of 16 bytes.
    if (uint64_t(n) * 16 > size - hdr)
        fail("Metafile: " + recordName(r) + " region rectangle count exceeds its data");
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(r.RectL(off + hdr + i * 16));
    return out;
}

std::vector<QPoint> WmfPolyPoints(const TMfRecord& r)
{
    // The count is read as signed, so it has to be tested before the conversion to unsigned would
    // make a negative one enormous.
    int n = r.Param(0);
    if (n < 0)
        fail("WMF: " + recordName(r) + " negative point count");
    return readPoints(r, 8, uint64_t(n), true);
}

std::vector<std::vector<QPoint>> WmfPolyPolyPoints(const TMfRecord& r)
{
    uint32_t polys = r.UParam(0);
    checkCount(r, 8, polys, 2);
    // All counts come before the first point: with 2 polygons the points start at 8 + 2 * 2 = 12.
    // There is no stored total here, so readPoints checks each polygon against the record.
    uint64_t at = 8 + uint64_t(polys) * 2;
    std::vector<std::vector<QPoint>> out;
    for (uint32_t i = 0; i < polys; ++i) {
        uint32_t n = r.U16(8 + i * 2);
        out.push_back(readPoints(r, uint32_t(at), n, true));
        at += uint64_t(n) * 4;
    }
    return out;
}

TMfLogPen WmfCreatePen(const TMfRecord& r)
{
    TMfLogPen p;
    p.Style = r.UParam(0);
    p.Width = r.Param(1);
    p.Color = r.U32(12);
    return p;
}

TMfLogBrush WmfCreateBrush(const TMfRecord& r)
{
    TMfLogBrush b;
    b.Style = r.UParam(0);
    b.Color = r.U32(8);
    b.Hatch = r.U16(12);
    return b;
}

namespace {

// The byte length of the BITMAPINFO part (header, masks, colour table) of a packed DIB.
uint32_t packedInfoSize(const uint8_t* p, uint32_t n)
{
    if (n < 4)
        fail("Metafile: bitmap header truncated");
    uint32_t hs = GetLE32(p);
    if (hs == 12) {
        if (n < 12)
            fail("Metafile: bitmap header truncated");
        uint32_t bpp = GetLE16(p + 10);
        // The 12-byte header has no colour count, so the table is full for its depth, with three
        // bytes per entry: 8 bits per pixel give 12 + 256 * 3 = 780 bytes.
        uint64_t colours = bpp <= 8 ? (1u << bpp) : 0;
        return uint32_t(std::min<uint64_t>(n, 12 + colours * 3));
    }
    if (hs < 40 || hs > n)
        fail("Metafile: invalid bitmap header size " + std::to_string(hs));
    uint32_t bpp = GetLE16(p + 14), comp = GetLE32(p + 16), used = GetLE32(p + 32);
    uint64_t size = hs;
    // Behind a 40-byte header the colour masks are stored separately, three for compression 3 and
    // four for compression 6. Longer headers contain their masks, so nothing is added for them.
    if (hs == 40 && comp == 3)
        size += 12;
    if (hs == 40 && comp == 6)
        size += 16;
    // A colour count of 0 means a full table: 4 bits per pixel after a 40-byte header give 40 + 16
    // * 4 = 104 bytes. The result is limited to n, so the caller can subtract it from n without
    // wrapping.
    uint64_t colours = used ? used : (bpp <= 8 ? (1u << std::min<uint32_t>(bpp, 8)) : 0);
    size += std::min<uint64_t>(colours, 256) * 4;
    return uint32_t(std::min<uint64_t>(size, n));
}

}  // namespace

TMfLogBrush WmfCreateDibBrush(const TMfRecord& r)
{
    TMfLogBrush b;
    b.Style = 5;
    uint32_t n = r.Size - 10;
    const uint8_t* p = r.Bytes(10, n);
    TMfDib d;
    d.Info = p;
    // Header, colour table and pixels form one block here, without the separate offsets an EMF
    // record has, so the start of the pixels must be computed.
    d.InfoSize = packedInfoSize(p, n);
    d.Bits = p + d.InfoSize;
    d.BitsSize = n - d.InfoSize;
    b.Pattern = DecodeDib(d);
    return b;
}

TMfLogFont WmfCreateFont(const TMfRecord& r)
{
    TMfLogFont f;
    f.Height = r.Param(0);
    f.Width = r.Param(1);
    f.Escapement = r.Param(2);
    f.Orientation = r.Param(3);
    f.Weight = r.Param(4);
    f.Italic = r.U8(16);
    f.Underline = r.U8(17);
    f.StrikeOut = r.U8(18);
    f.CharSet = r.U8(19);
    f.OutPrecision = r.U8(20);
    f.ClipPrecision = r.U8(21);
    f.Quality = r.U8(22);
    f.PitchAndFamily = r.U8(23);
    for (uint32_t i = 24; i < r.Size && i < 24 + 32; ++i) {
        uint8_t c = r.Base[i];
        if (!c)
            break;
        f.FaceName.push_back(char(c));
    }
    // Face names are in the system code page; Latin-1 covers the common ones.
    f.FaceName = QString::fromLatin1(f.FaceName.data(), qsizetype(f.FaceName.size())).toStdString();
    return f;
}

TMfText WmfTextOut(const TMfRecord& r)
{
    TMfText t;
    uint32_t n = r.UParam(0);
    const uint8_t* s = r.Bytes(8, n);
    t.Text = latin1(s, n);
    // The string is padded to an even length before the position, which is stored y first. Five
    // characters occupy 8 to 12, so y is at 14 and x at 16.
    uint32_t after = 8 + ((n + 1) & ~1u);
    t.Reference = QPoint(r.I16(after + 2), r.I16(after));
    return t;
}

TMfText WmfExtTextOut(const TMfRecord& r)
{
    TMfText t;
    t.Reference = QPoint(r.Param(1), r.Param(0));
    uint32_t n = r.UParam(2);
    t.Options = r.UParam(3);
    uint32_t at = 14;
    // The rectangle is present only when one of these option bits, opaque or clipped, is set.
    // Without it the string starts at 14 instead of 22.
    if (t.Options & 0x0006) {
        t.Rect = RectFromLTRB(r.I16(14), r.I16(16), r.I16(18), r.I16(20));
        at = 22;
    }
    const uint8_t* s = r.Bytes(at, n);
    t.Text = latin1(s, n);
    uint32_t dxAt = at + ((n + 1) & ~1u);
    // Missing or incomplete advances leave Dx empty. Like the position in WmfTextOut, they start
    // at an even offset: three characters at 14 put them at 18.
    if (n && r.Has(dxAt, uint64_t(n) * 2))
        for (uint32_t i = 0; i < n; ++i)
            t.Dx.push_back(r.I16(dxAt + i * 2));
    return t;
}

std::vector<QRect> WmfRegionRects(const TMfRecord& r)
{
    std::vector<QRect> out;
    int scans = r.Param(5);
    uint64_t at = 28;
    for (int s = 0; s < scans; ++s) {
        // The count is of x coordinates, two per rectangle. A scan with a count of 4 holds two
        // rectangles sharing its top and bottom.
        uint32_t count = r.U16(uint32_t(at));
        int top = r.U16(uint32_t(at + 2)), bottom = r.U16(uint32_t(at + 4));
        checkCount(r, at + 6, count / 2, 4);
        for (uint32_t i = 0; i < count / 2; ++i) {
            int left = r.U16(uint32_t(at + 6 + i * 4)), right = r.U16(uint32_t(at + 8 + i * 4));
            out.push_back(RectFromLTRB(left, top, right, bottom));
        }
        // The count is repeated after the coordinates, hence the extra 2: a scan with two
        // rectangles is 6 + 8 + 2 = 16 bytes long.
        at += 6 + uint64_t(count / 2) * 4 + 2;
    }
    return out;
}

// ---- DIB decoding ----------------------------------------------------------------------------

// The header is read here only for what a metafile does differently; the pixels are decoded by
// the bitmap's own DIB reader.
QImage DecodeDib(const TMfDib& dib, bool withAlpha)
{
    // An absent bitmap gives a null image, whereas a damaged one throws, so callers must be ready
    // for both.
    if (!dib.Present())
        return QImage();
    const uint8_t* p = dib.Info;
    const uint32_t n = dib.InfoSize;
    if (n < 12)
        fail("Metafile: bitmap header truncated");
    const uint32_t hs = GetLE32(p);
    int64_t w, h;
    uint32_t comp = 0;
    if (hs == 12) {
        w = GetLE16(p + 4);
        h = int16_t(GetLE16(p + 6));
    } else {
        if (hs < 40 || hs > n)
            fail("Metafile: invalid bitmap header size " + std::to_string(hs));
        w = int32_t(GetLE32(p + 4));
        h = int32_t(GetLE32(p + 8));
        comp = GetLE32(p + 16);
    }
    // A negative height marks rows stored from the top down. Only the magnitude matters for the
    // limits; in 64 bits even the lowest 32-bit value can be negated.
    h = h < 0 ? -h : h;
    if (w <= 0 || h <= 0 || w > 1 << 20 || h > 1 << 20 || w * h * 4 > int64_t(kMaxPictureBytes))
        fail("Metafile: invalid bitmap size " + std::to_string(w) + " x " + std::to_string(h));
    // JPEG and PNG bits are a printer pass-through; they are not drawn.
    if (comp == 4 || comp == 5)
        return QImage();
    // A few bytes of run-length data cannot ask for a huge picture.
    if ((comp == 1 || comp == 2) && uint64_t(w) * uint64_t(h) > uint64_t(dib.BitsSize) * 1024 + (uint64_t(1) << 22))
        fail("Metafile: run-length bitmap of " + std::to_string(w) + " x " + std::to_string(h) +
             " is larger than its data can describe");

    // The record keeps the header and the bits apart; the reader wants them packed.
    std::vector<uint8_t> packed(size_t(n) + dib.BitsSize);
    std::memcpy(packed.data(), p, n);
    if (dib.BitsSize)
        std::memcpy(packed.data() + n, dib.Bits, dib.BitsSize);
    TBitmap bitmap;
    try {
        // The reader's own exceptions are turned into EMetafileError, so callers of the decoders
        // handle one type for damaged records.
        bitmap.LoadFromDIB(packed.data(), packed.size(), withAlpha);
    } catch (const Exception& e) {
        fail("Metafile: " + e.Message());
    }
    const QImage view = bitmap.View();
    // Alpha is kept only when the caller asks for it and the bitmap has 32 bits per pixel;
    // otherwise the result is opaque.
    if (withAlpha && bitmap.PixelFormat() == pf32bit)
        return view.convertToFormat(QImage::Format_ARGB32);
    return view.convertToFormat(QImage::Format_RGB32);
}

// ---- Writer ----------------------------------------------------------------------------------

TMfRecordBuilder& TMfRecordBuilder::U16(uint16_t v)
{
    b_.push_back(uint8_t(v));
    b_.push_back(uint8_t(v >> 8));
    return *this;
}

TMfRecordBuilder& TMfRecordBuilder::U32(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b_.push_back(uint8_t(v >> (8 * i)));
    return *this;
}

TMfRecordBuilder& TMfRecordBuilder::F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }

TMfRecordBuilder& TMfRecordBuilder::Bytes(const void* p, size_t n)
{
    const uint8_t* s = static_cast<const uint8_t*>(p);
    b_.insert(b_.end(), s, s + n);
    return *this;
}

TMfRecordBuilder& TMfRecordBuilder::Pad(size_t m)
{
    // Padding is measured from the start of the builder's own data, so a record is aligned
    // correctly only when it is built from its head in a fresh builder. m must not be 0.
    while (b_.size() % m)
        b_.push_back(0);
    return *this;
}

namespace {

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    // Overwrites bytes that already exist; the vector is not extended, so the placeholder must
    // have been written before.
    for (int i = 0; i < 4; ++i)
        v[at + i] = uint8_t(x >> (8 * i));
}

void put16(std::vector<uint8_t>& v, size_t at, uint16_t x)
{
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}

// The reference device the writer records for: 96 pixels per inch.
constexpr int kRefPixels = 960, kRefMillimeters = 254;

}  // namespace

TEmfWriter::TEmfWriter(QSize px) : size_(px)
{
    checkCanvas(px.width(), px.height(), "EMF");
    TMfRecordBuilder h;
    h.U32(emr::HEADER).U32(108);
    // Bounds include the last pixel, hence the 1 taken off: 100 pixels run from 0 to 99. An empty
    // side stays at 0.
    h.RectL(RectFromLTRB(0, 0, std::max(px.width() - 1, 0), std::max(px.height() - 1, 0)));
    // The frame is the size in hundredths of a millimetre, the reverse of what readEmfHeader
    // computes. At 96 pixels per inch, 100 pixels are stored as 2646 and read back as 100.
    h.RectL(RectFromLTRB(0, 0, int(mulDiv(px.width(), 2540, kMetafileDpi)), int(mulDiv(px.height(), 2540, kMetafileDpi))));
    h.U32(kEmfSignature).U32(0x10000).U32(0).U32(0);  // version, bytes, records
    h.U16(0).U16(0);                                  // handles, reserved
    h.U32(0).U32(0).U32(0);                           // description, palette entries
    h.I32(kRefPixels).I32(kRefPixels).I32(kRefMillimeters).I32(kRefMillimeters);
    h.U32(0).U32(0).U32(0);                           // pixel format, OpenGL
    // The same device size in micrometres completes the 108-byte header. It matches the
    // millimetres exactly, so the reader accepts it.
    h.I32(kRefMillimeters * 1000).I32(kRefMillimeters * 1000);
    out_ = std::move(h.Data());
}

void TEmfWriter::Add(uint32_t type, const std::vector<uint8_t>& params)
{
    // The size includes the 8-byte head and the padding to a multiple of 4: 5 parameter bytes give
    // 8 + 8 = 16. The reader refuses sizes that are not multiples of 4.
    uint64_t size = 8 + ((params.size() + 3) & ~size_t(3));
    if (size > 0xFFFFFFF0u || out_.size() + size > 0xFFFFFFF0u)
        fail("EMF: record too large");
    TMfRecordBuilder r;
    r.U32(type).U32(uint32_t(size)).Bytes(params.data(), params.size()).Pad(4);
    out_.insert(out_.end(), r.Data().begin(), r.Data().end());
    ++records_;
}

// The header stores the number of handle slots, not the highest index, so index 3 needs 4. The cap
// fits the 16-bit field written in Finish.
void TEmfWriter::UseHandle(uint32_t index) { handles_ = std::max(handles_, std::min(index + 1, 0xFFFFu)); }

void TEmfWriter::SetStretchBltMode(uint32_t mode)
{
    TMfRecordBuilder r;
    r.U32(mode);
    Add(emr::SETSTRETCHBLTMODE, r);
}

void TEmfWriter::StretchDIBits(const QRect& d, const std::vector<uint8_t>& bmi, const std::vector<uint8_t>& bits,
                               int sw, int sh, uint32_t rop)
{
    TMfRecordBuilder r;
    r.RectL(RectFromLTRB(d.x(), d.y(), d.x() + d.width() - 1, d.y() + d.height() - 1));
    r.I32(d.x()).I32(d.y()).I32(0).I32(0).I32(sw).I32(sh);
    // The fixed fields end at 80, where the bitmap header begins, and the pixels follow it
    // directly. A new field in front would shift both offsets.
    uint32_t offBmi = 80, offBits = 80 + uint32_t(bmi.size());
    r.U32(offBmi).U32(uint32_t(bmi.size())).U32(offBits).U32(uint32_t(bits.size()));
    r.U32(0 /* DIB_RGB_COLORS */).U32(rop).I32(d.width()).I32(d.height());
    r.Bytes(bmi.data(), bmi.size()).Bytes(bits.data(), bits.size());
    Add(emr::STRETCHDIBITS, r);
}

std::vector<uint8_t> TEmfWriter::Finish()
{
    TMfRecordBuilder eof;
    eof.U32(0).U32(16).U32(20);  // no palette entries; offset and the size repeated at the end
    // The end record goes in before the totals are patched, since both the byte length and the
    // record count include it.
    Add(emr::EOF_, eof);
    put32(out_, 48, uint32_t(out_.size()));
    put32(out_, 52, records_);
    put16(out_, 56, uint16_t(handles_));
    return std::move(out_);
}

TWmfWriter::TWmfWriter(QSize px) : size_(px)
{
    // WMF coordinates are signed 16-bit numbers, so 32767 is the largest side that the casts below
    // preserve.
    if (px.width() < 0 || px.height() < 0 || px.width() > 32767 || px.height() > 32767)
        fail("WMF: picture size " + std::to_string(px.width()) + " x " + std::to_string(px.height()) +
             " too large for a Windows metafile");
    TMfRecordBuilder h;
    h.U32(kPlaceableKey).U16(0);
    h.I16(0).I16(0).I16(int16_t(px.width())).I16(int16_t(px.height()));
    h.U16(kMetafileDpi).U32(0).U16(0);  // checksum patched below
    uint16_t sum = 0;
    // The checksum is the XOR of the ten words before it, bytes 0 to 19, and has to be computed
    // once they are final and before more is appended.
    for (int i = 0; i < 10; ++i)
        sum ^= GetLE16(h.Data().data() + i * 2);
    put16(h.Data(), 20, sum);
    // The standard header of nine words. File size, object count and largest record are left at 0
    // for Finish to fill in.
    h.U16(1).U16(9).U16(0x0300).U32(0).U16(0).U32(0).U16(0);
    out_ = std::move(h.Data());
    // The window spans the picture box; readers that honour the map mode need it anisotropic.
    TMfRecordBuilder mode, org, ext;
    mode.U16(8 /* MM_ANISOTROPIC */);
    Add(wmr::SETMAPMODE, mode);
    org.I16(0).I16(0);
    Add(wmr::SETWINDOWORG, org);
    // Height goes first because the pair is stored as y, x; measurePlainWmf reads it back in that
    // order.
    ext.I16(int16_t(px.height())).I16(int16_t(px.width()));
    Add(wmr::SETWINDOWEXT, ext);
}

void TWmfWriter::Add(uint16_t function, const std::vector<uint8_t>& params)
{
    // Three words of head plus the parameters rounded up to whole words: 5 bytes give 3 + 3 = 6
    // words.
    uint64_t words = 3 + (params.size() + 1) / 2;
    if (words > 0x7FFFFFF0u || out_.size() + words * 2 > 0xFFFFFFF0u)
        fail("WMF: record too large");
    TMfRecordBuilder r;
    r.U32(uint32_t(words)).U16(function).Bytes(params.data(), params.size()).Pad(2);
    out_.insert(out_.end(), r.Data().begin(), r.Data().end());
    // The header must state the longest record, so the maximum is tracked as records are added.
    maxRecordWords_ = std::max<uint32_t>(maxRecordWords_, uint32_t(words));
}

void TWmfWriter::UseObjects(uint16_t count) { objects_ = std::max(objects_, count); }

void TWmfWriter::StretchDIB(const QRect& d, const std::vector<uint8_t>& bmi, const std::vector<uint8_t>& bits,
                            int sw, int sh, uint32_t rop)
{
    TMfRecordBuilder r;
    r.U32(rop).U16(0 /* DIB_RGB_COLORS */);
    // The parameters run backwards compared with the EMF record: height before width and y before
    // x, source before destination. The bitmap follows as one packed block with no offsets.
    r.I16(int16_t(sh)).I16(int16_t(sw)).I16(0).I16(0);
    r.I16(int16_t(d.height())).I16(int16_t(d.width())).I16(int16_t(d.y())).I16(int16_t(d.x()));
    r.Bytes(bmi.data(), bmi.size()).Bytes(bits.data(), bits.size());
    Add(wmr::STRETCHDIB, r);
}

std::vector<uint8_t> TWmfWriter::Finish()
{
    Add(wmr::EOF_, {});
    const size_t at = 22;
    // The size is in words and leaves out the 22-byte placeable prefix, which is why readWmfHeader
    // adds it again. The end record is already included.
    put32(out_, at + 6, uint32_t((out_.size() - at) / 2));
    put16(out_, at + 10, objects_);
    put32(out_, at + 12, maxRecordWords_);
    return std::move(out_);
}

void EncodeDib(const QImage& src, std::vector<uint8_t>& bmi, std::vector<uint8_t>& bits)
{
    // A palette image with a usable colour table keeps its 8-bit indices, which makes a smaller
    // record; other images are written with 24 bits per pixel.
    bool indexed = src.format() == QImage::Format_Indexed8 && src.colorCount() > 0 && src.colorCount() <= 256;
    QImage img = indexed ? src : src.convertToFormat(QImage::Format_RGB888);
    int w = img.width(), h = img.height();
    int bpp = indexed ? 8 : 24;
    // Rows are padded to multiples of 4 bytes: 5 pixels at 24 bits are 15 bytes and take (120 +
    // 31) / 32 * 4 = 16.
    uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
    uint64_t total = stride * uint64_t(h);
    if (total > kMaxPictureBytes)
        fail("Metafile: picture too large to write");
    TMfRecordBuilder b;
    // The positive height declares the rows as stored from the bottom up, which the copy loop must
    // match. 3780 pixels per metre is about 96 per inch.
    b.U32(40).I32(w).I32(h).U16(1).U16(uint16_t(bpp)).U32(0).U32(uint32_t(total)).I32(3780).I32(3780);
    b.U32(indexed ? uint32_t(img.colorCount()) : 0).U32(0);
    if (indexed)
        for (QRgb c : img.colorTable())
            b.U8(uint8_t(qBlue(c))).U8(uint8_t(qGreen(c))).U8(uint8_t(qRed(c))).U8(0);
    bmi = std::move(b.Data());
    // Filling with zeros gives the padding at the row ends a defined value, as the loop writes
    // only the pixels.
    bits.assign(total, 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = img.constScanLine(y);
        // The image's top row goes to the end of the buffer: with h = 3, row 0 lands at 2 *
        // stride.
        uint8_t* d = bits.data() + uint64_t(h - 1 - y) * stride;
        if (indexed) {
            std::memcpy(d, s, size_t(w));
        } else {
            for (int x = 0; x < w; ++x) {
                // The image holds red, green, blue, while the bitmap wants blue first, so the
                // outer two bytes change places.
                d[x * 3] = s[x * 3 + 2];
                d[x * 3 + 1] = s[x * 3 + 1];
                d[x * 3 + 2] = s[x * 3];
            }
        }
    }
}

namespace {

bool bottomUp(const TMfDib& d)
{
    if (!d.Present() || d.InfoSize < 12)
        return false;
    uint32_t hs = GetLE32(d.Info);
    // The 12-byte header has no top-down form; with the longer ones the sign of the height
    // decides.
    if (hs == 12)
        return true;
    return int32_t(GetLE32(d.Info + 8)) > 0;
}

}  // namespace

QRectF DibSource(const TMfDib& d, const QImage& img, double x, double y, double w, double h)
{
    // For a bottom-up bitmap the source y counts from the bottom edge, but the decoded image has
    // its first row on top. In an image 100 high, y = 10 and h = 20 become 100 - 10 - 20 = 70.
    if (bottomUp(d))
        y = img.height() - y - h;
    return QRectF(x, y, w, h);
}

TMfDib WmfDib(const TMfRecord& r, uint32_t at)
{
    TMfDib d;
    // A record that ends before the bitmap, or has fewer than 4 bytes of it, gives an empty result
    // instead of an error. An unusable header size throws.
    if (at >= r.Size)
        return d;
    uint32_t n = r.Size - at;
    const uint8_t* p = r.Bytes(at, n);
    if (n < 4)
        return d;
    uint32_t hs = GetLE32(p);
    uint32_t info = hs;
    if (hs >= 40 && hs <= n) {
        uint32_t bpp = GetLE16(p + 14);
        uint32_t comp = GetLE16(p + 16);
        uint32_t used = GetLE32(p + 32);
        uint64_t colours = used ? std::min<uint32_t>(used, 256) : (bpp <= 8 ? (1u << bpp) : 0);
        uint64_t size = hs + (hs == 40 && comp == 3 ? 12 : 0) + colours * 4;
        // The limit of n keeps the header part inside the record, so Bits is at most its end and
        // BitsSize does not wrap.
        info = uint32_t(std::min<uint64_t>(size, n));
    } else if (hs == 12 && n >= 12) {
        uint32_t bpp = GetLE16(p + 10);
        info = uint32_t(std::min<uint64_t>(12 + (bpp <= 8 ? (uint64_t(1) << bpp) * 3 : 0), n));
    } else {
        throw EMetafileError("WMF: invalid bitmap header in record " + std::to_string(r.Index));
    }
    d.Info = p;
    d.InfoSize = info;
    d.Bits = p + info;
    d.BitsSize = n - info;
    return d;
}

TEmfReferenceDevice EmfReferenceDevice(const TMetafileHeader& h)
{
    TEmfReferenceDevice d;
    double dpx = h.DevicePixels.width(), dpy = h.DevicePixels.height();
    double mmx = h.DeviceMillimeters.width(), mmy = h.DeviceMillimeters.height();
    // Micrometres are preferred as the finer measure; the header reader stores them only if they
    // agree with the millimetres.
    if (h.DeviceMicrometers.width() > 0 && h.DeviceMicrometers.height() > 0) {
        mmx = h.DeviceMicrometers.width() / 1000.0;
        mmy = h.DeviceMicrometers.height() / 1000.0;
    }
    // The ratios are replaced only when all four dimensions are positive; otherwise the defaults
    // of TEmfReferenceDevice stay.
    if (dpx > 0 && dpy > 0 && mmx > 0 && mmy > 0) {
        d.PxPerMmX = dpx / mmx;
        d.PxPerMmY = dpy / mmy;
    }
    const QRectF frame = QRectF(QPointF(h.Frame.left(), h.Frame.top()), QPointF(h.Frame.right(), h.Frame.bottom())).normalized();
    if (frame.width() > 0 && frame.height() > 0) {
        // The frame is in hundredths of a millimetre, hence the division by 100. On a device of
        // 960 pixels over 254 mm, a width of 2540 becomes 96 pixels.
        const double left = std::round(frame.left() * d.PxPerMmX / 100), top = std::round(frame.top() * d.PxPerMmY / 100);
        // The minimum of 1 keeps a very small frame from rounding to 0, which would cost
        // EmfDeviceTransform its scale.
        d.Frame = QRectF(left, top, std::max(1.0, std::round(frame.width() * d.PxPerMmX / 100)),
                         std::max(1.0, std::round(frame.height() * d.PxPerMmY / 100)));
    } else {
        d.Frame = QRectF(QPointF(h.Bounds.left(), h.Bounds.top()), QPointF(h.Bounds.right(), h.Bounds.bottom()))
                      .normalized()
                      .adjusted(0, 0, 1, 1);
    }
    return d;
}

QTransform EmfDeviceTransform(const TEmfReferenceDevice& device, const QRectF& target)
{
    const QRectF& frame = device.Frame;
    const double sx = frame.width() > 0 ? target.width() / frame.width() : 1;
    const double sy = frame.height() > 0 ? target.height() / frame.height() : 1;
    // The offset puts the frame's corner on the target's corner. With a frame from 10, 100 wide,
    // and a target from 0, 200 wide, the scale is 2 and the offset -20, so 10 maps to 0 and 110 to
    // 200.
    return QTransform(sx, 0, 0, sy, target.left() - frame.left() * sx, target.top() - frame.top() * sy);
}

QTransform EmfPageTransform(int mapMode, QPointF windowOrigin, QSizeF windowExtent, QPointF viewportOrigin,
                            QSizeF viewportExtent, const TEmfReferenceDevice& device)
{
    double sx = 1, sy = 1;
    switch (mapMode) {
    // For modes 2 to 6 sx is first the length of one unit in millimetres; the device's resolution
    // is applied after the switch.
    case 2: sx = 0.1; break;          // MM_LOMETRIC
    case 3: sx = 0.01; break;         // MM_HIMETRIC
    case 4: sx = 0.254; break;        // MM_LOENGLISH
    case 5: sx = 0.0254; break;       // MM_HIENGLISH
    case 6: sx = 25.4 / 1440; break;  // MM_TWIPS
    case 7:
    case 8:
        sx = windowExtent.width() ? viewportExtent.width() / windowExtent.width() : 1;
        sy = windowExtent.height() ? viewportExtent.height() / windowExtent.height() : 1;
        // Mode 7 needs equal scales on both axes, so the smaller magnitude wins and the signs are
        // kept: 2 and -0.5 become 0.5 and -0.5.
        if (mapMode == 7) {
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default: break;
    }
    if (mapMode >= 2 && mapMode <= 6) {
        // These modes have y pointing up, hence the minus. sy must be computed first, while sx is
        // still in millimetres per unit.
        sy = -sx * device.PxPerMmY;
        sx = sx * device.PxPerMmX;
    }
    // The translation makes the window origin land exactly on the viewport origin.
    return QTransform(sx, 0, 0, sy, viewportOrigin.x() - windowOrigin.x() * sx,
                      viewportOrigin.y() - windowOrigin.y() * sy);
}

QTransform SaneTransform(const QTransform& t)
{
    // A scale that is not finite or is far too large is replaced by a matrix that maps every point
    // to the origin, so shapes collapse instead of reaching the painter with unusable coordinates.
    for (double v : {t.m11(), t.m12(), t.m21(), t.m22()})
        if (!std::isfinite(v) || std::abs(v) > 1e9)
            return QTransform(0, 0, 0, 0, 0, 0);
    if (!std::isfinite(t.dx()) || !std::isfinite(t.dy()) || std::abs(t.dx()) >= 1e15 || std::abs(t.dy()) >= 1e15)
        return QTransform(0, 0, 0, 0, 0, 0);
    return t;
}

TMfArc ArcAngles(const QRectF& box, QPointF start, QPointF end, bool clockwise)
{
    auto angleOf = [&](QPointF p) {
        // The point is scaled by the radii before the angle is taken, so the result is the
        // ellipse's parameter angle and not the visual one. The minus turns downward y into
        // counter-clockwise degrees. A flat box gives 0 for both points and thus a full turn.
        const QPointF c = box.center();
        const double rx = box.width() / 2, ry = box.height() / 2;
        if (rx <= 0 || ry <= 0)
            return 0.0;
        return std::atan2(-(p.y() - c.y()) / ry, (p.x() - c.x()) / rx) * 180.0 / M_PI;
    };
    const double a0 = angleOf(start), a1 = angleOf(end);
    double sweep;
    if (clockwise) {
        // Adding 720 keeps the dividend positive, as two angles differ by at most 360. From 0 to
        // 90 degrees the clockwise sweep is -(630 mod 360) = -270, and the other direction gives
        // 90.
        sweep = -std::fmod(a0 - a1 + 720.0, 360.0);
        if (sweep == 0)
            sweep = -360;
    } else {
        sweep = std::fmod(a1 - a0 + 720.0, 360.0);
        // Equal start and end directions mean the whole ellipse, not an empty arc.
        if (sweep == 0)
            sweep = 360;
    }
    return {a0, sweep};
}
