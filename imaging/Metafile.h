// Windows and enhanced metafiles: one bounds-checked record reader and one record writer.
//
// The reader walks the records of an EMF, a placeable WMF or a plain WMF held in memory. Every
// field access is checked against the record it belongs to and every record against the data,
// so a lying size, count or offset raises EMetafileError instead of reading outside the buffer.
// The typed decoders below (points, pens, brushes, fonts, text, transforms, regions, DIBs) are
// shared by the player and by anything else that walks the same records (the PDF canvas).
//
// The writer builds EMF or placeable WMF files record by record and patches the header counts
// when it is finished.
#pragma once

#include "platform/classlib/Graphics.h"
#include "platform/classlib/SysUtils.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

QN_DECLARE_EXCEPTION(EMetafileError, EInvalidGraphic)

// EMF record types.
namespace emr {
enum : uint32_t {
    HEADER = 1, POLYBEZIER = 2, POLYGON = 3, POLYLINE = 4, POLYBEZIERTO = 5, POLYLINETO = 6,
    POLYPOLYLINE = 7, POLYPOLYGON = 8, SETWINDOWEXTEX = 9, SETWINDOWORGEX = 10,
    SETVIEWPORTEXTEX = 11, SETVIEWPORTORGEX = 12, SETBRUSHORGEX = 13, EOF_ = 14, SETPIXELV = 15,
    SETMAPPERFLAGS = 16, SETMAPMODE = 17, SETBKMODE = 18, SETPOLYFILLMODE = 19, SETROP2 = 20,
    SETSTRETCHBLTMODE = 21, SETTEXTALIGN = 22, SETCOLORADJUSTMENT = 23, SETTEXTCOLOR = 24,
    SETBKCOLOR = 25, OFFSETCLIPRGN = 26, MOVETOEX = 27, SETMETARGN = 28, EXCLUDECLIPRECT = 29,
    INTERSECTCLIPRECT = 30, SCALEVIEWPORTEXTEX = 31, SCALEWINDOWEXTEX = 32, SAVEDC = 33,
    RESTOREDC = 34, SETWORLDTRANSFORM = 35, MODIFYWORLDTRANSFORM = 36, SELECTOBJECT = 37,
    CREATEPEN = 38, CREATEBRUSHINDIRECT = 39, DELETEOBJECT = 40, ANGLEARC = 41, ELLIPSE = 42,
    RECTANGLE = 43, ROUNDRECT = 44, ARC = 45, CHORD = 46, PIE = 47, SELECTPALETTE = 48,
    CREATEPALETTE = 49, SETPALETTEENTRIES = 50, RESIZEPALETTE = 51, REALIZEPALETTE = 52,
    EXTFLOODFILL = 53, LINETO = 54, ARCTO = 55, POLYDRAW = 56, SETARCDIRECTION = 57,
    SETMITERLIMIT = 58, BEGINPATH = 59, ENDPATH = 60, CLOSEFIGURE = 61, FILLPATH = 62,
    STROKEANDFILLPATH = 63, STROKEPATH = 64, FLATTENPATH = 65, WIDENPATH = 66,
    SELECTCLIPPATH = 67, ABORTPATH = 68, GDICOMMENT = 70, FILLRGN = 71, FRAMERGN = 72,
    INVERTRGN = 73, PAINTRGN = 74, EXTSELECTCLIPRGN = 75, BITBLT = 76, STRETCHBLT = 77,
    MASKBLT = 78, PLGBLT = 79, SETDIBITSTODEVICE = 80, STRETCHDIBITS = 81,
    EXTCREATEFONTINDIRECTW = 82, EXTTEXTOUTA = 83, EXTTEXTOUTW = 84, POLYBEZIER16 = 85,
    POLYGON16 = 86, POLYLINE16 = 87, POLYBEZIERTO16 = 88, POLYLINETO16 = 89,
    POLYPOLYLINE16 = 90, POLYPOLYGON16 = 91, POLYDRAW16 = 92, CREATEMONOBRUSH = 93,
    CREATEDIBPATTERNBRUSHPT = 94, EXTCREATEPEN = 95, POLYTEXTOUTA = 96, POLYTEXTOUTW = 97,
    SETICMMODE = 98, ALPHABLEND = 114, SETLAYOUT = 115, TRANSPARENTBLT = 116, GRADIENTFILL = 118,
};
}  // namespace emr

// WMF record functions.
namespace wmr {
enum : uint16_t {
    EOF_ = 0x0000, SAVEDC = 0x001E, REALIZEPALETTE = 0x0035, SETPALENTRIES = 0x0037,
    CREATEPALETTE = 0x00F7, SETBKMODE = 0x0102, SETMAPMODE = 0x0103, SETROP2 = 0x0104,
    SETRELABS = 0x0105, SETPOLYFILLMODE = 0x0106, SETSTRETCHBLTMODE = 0x0107,
    SETTEXTCHAREXTRA = 0x0108, RESTOREDC = 0x0127, INVERTREGION = 0x012A, PAINTREGION = 0x012B,
    SELECTCLIPREGION = 0x012C, SELECTOBJECT = 0x012D, SETTEXTALIGN = 0x012E, RESIZEPALETTE = 0x0139,
    DIBCREATEPATTERNBRUSH = 0x0142, SETLAYOUT = 0x0149, DELETEOBJECT = 0x01F0,
    CREATEPATTERNBRUSH = 0x01F9, SETBKCOLOR = 0x0201, SETTEXTCOLOR = 0x0209,
    SETTEXTJUSTIFICATION = 0x020A, SETWINDOWORG = 0x020B, SETWINDOWEXT = 0x020C,
    SETVIEWPORTORG = 0x020D, SETVIEWPORTEXT = 0x020E, OFFSETWINDOWORG = 0x020F,
    OFFSETVIEWPORTORG = 0x0211, LINETO = 0x0213, MOVETO = 0x0214, OFFSETCLIPRGN = 0x0220,
    FILLREGION = 0x0228, SETMAPPERFLAGS = 0x0231, SELECTPALETTE = 0x0234,
    CREATEPENINDIRECT = 0x02FA, CREATEFONTINDIRECT = 0x02FB, CREATEBRUSHINDIRECT = 0x02FC,
    POLYGON = 0x0324, POLYLINE = 0x0325, SCALEWINDOWEXT = 0x0410, SCALEVIEWPORTEXT = 0x0412,
    EXCLUDECLIPRECT = 0x0415, INTERSECTCLIPRECT = 0x0416, ELLIPSE = 0x0418, FLOODFILL = 0x0419,
    FRAMEREGION = 0x0429, ANIMATEPALETTE = 0x0436, RECTANGLE = 0x041B, SETPIXEL = 0x041F,
    TEXTOUT = 0x0521, POLYPOLYGON = 0x0538, EXTFLOODFILL = 0x0548, ROUNDRECT = 0x061C,
    PATBLT = 0x061D, ESCAPE = 0x0626, CREATEREGION = 0x06FF, ARC = 0x0817, PIE = 0x081A,
    CHORD = 0x0830, BITBLT = 0x0922, DIBBITBLT = 0x0940, EXTTEXTOUT = 0x0A32, STRETCHBLT = 0x0B23,
    DIBSTRETCHBLT = 0x0B41, SETDIBTODEV = 0x0D33, STRETCHDIB = 0x0F43,
};
}  // namespace wmr

enum class TMetafileKind { Emf, PlaceableWmf, Wmf };

// Resolution the pictures are measured and rendered at, and the largest canvas a metafile may ask
// for (each side, and in total under the 1 GiB picture cap at 4 bytes per pixel).
constexpr int kMetafileDpi = 96;
constexpr int kMaxMetafileSide = 32767;

constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

struct TMetafileHeader {
    TMetafileKind Kind = TMetafileKind::Emf;
    // EMF: inclusive bounds in reference-device pixels, frame in 0.01 mm, the reference device.
    QRect Bounds;                 // left, top, right, bottom kept as given (see RectL)
    QRect Frame;
    QSize DevicePixels;
    QSize DeviceMillimeters;
    QSize DeviceMicrometers;      // 0 when the header is older than the field
    uint32_t Records = 0;
    uint32_t Handles = 0;         // size of the object table the records may use
    uint32_t HeaderSize = 0;      // bytes before the first drawing record
    // WMF: the picture box in logical units and the units per inch.
    QRect Box;                    // left, top, right, bottom
    uint16_t Inch = 0;
    // Picture size in pixels at 96 dpi.
    int Width = 0;
    int Height = 0;
};

// How an EMF's logical units (reference-device pixels) lie on its picture: the reference device's
// pixels per millimetre, and the frame in whole reference pixels (the bounds where the header has
// no frame), so that a picture at its own size maps pixel for pixel.
struct TEmfReferenceDevice {
    double PxPerMmX = kMetafileDpi / 25.4;
    double PxPerMmY = kMetafileDpi / 25.4;
    QRectF Frame;
};
TEmfReferenceDevice EmfReferenceDevice(const TMetafileHeader& h);
// The reference device's frame laid onto a target rectangle: reference-device pixels to target.
QTransform EmfDeviceTransform(const TEmfReferenceDevice& device, const QRectF& target);
// An enhanced metafile's page space by map mode: logical units to reference-device pixels through
// the window and viewport origins and, in the scalable modes, the ratio of their extents (GDI
// starts both at 1 x 1); the metric modes count y upwards.
QTransform EmfPageTransform(int mapMode, QPointF windowOrigin, QSizeF windowExtent, QPointF viewportOrigin,
                            QSizeF viewportExtent, const TEmfReferenceDevice& device);
// t, or the transform that maps everything to the origin when a file's numbers would take finite
// points to infinities.
QTransform SaneTransform(const QTransform& t);

// An arc of the ellipse in box from the ray towards start to the ray towards end, in Qt's degrees
// (counter-clockwise as seen, y down): where it starts and how far it turns, a whole turn when
// both rays meet the ellipse at one point; clockwise sweeps are negative.
struct TMfArc {
    double Start = 0, Sweep = 0;
};
TMfArc ArcAngles(const QRectF& box, QPointF start, QPointF end, bool clockwise);

// Rectangles from files are kept as the four numbers: x1 = left, y1 = top, x2 = right,
// y2 = bottom (QRect's own x2/y2 meaning), so nothing is lost to Qt's inclusive convention.
inline QRect RectFromLTRB(int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r, b)); }

// One record: for EMF, Type is the record type and the first 8 bytes are type and size; for WMF,
// Type is the function and the parameters start at byte 6. Offsets are from the record start.
struct TMfRecord {
    uint32_t Type = 0;
    const uint8_t* Base = nullptr;
    uint32_t Size = 0;
    uint32_t Offset = 0;  // in the file
    uint32_t Index = 0;   // record number from 0 (the header is 0 for EMF)

    bool Has(uint64_t off, uint64_t len) const { return off <= Size && len <= Size - off; }
    // EMetafileError naming the record when [off, off + len) is not inside the record.
    void Need(uint64_t off, uint64_t len) const;
    uint8_t U8(uint32_t off) const { Need(off, 1); return Base[off]; }
    uint16_t U16(uint32_t off) const;
    int16_t I16(uint32_t off) const { return int16_t(U16(off)); }
    uint32_t U32(uint32_t off) const;
    int32_t I32(uint32_t off) const { return int32_t(U32(off)); }
    float F32(uint32_t off) const;
    QPoint PointL(uint32_t off) const { return QPoint(I32(off), I32(off + 4)); }
    QPoint PointS(uint32_t off) const { return QPoint(I16(off), I16(off + 2)); }
    QSize SizeL(uint32_t off) const { return QSize(I32(off), I32(off + 4)); }
    QRect RectL(uint32_t off) const { return RectFromLTRB(I32(off), I32(off + 4), I32(off + 8), I32(off + 12)); }
    // A span [off, off + len) of the record, checked.
    const uint8_t* Bytes(uint64_t off, uint64_t len) const { Need(off, len); return Base + off; }
    // WMF parameter i (16-bit words after the 6-byte head).
    int16_t Param(uint32_t i) const { return I16(6 + 2 * i); }
    uint16_t UParam(uint32_t i) const { return U16(6 + 2 * i); }
    uint32_t ParamBytes() const { return Size >= 6 ? Size - 6 : 0; }
};

class TMetafileReader {
public:
    // Reads and checks the header; EMetafileError when the data is no metafile or the header lies.
    explicit TMetafileReader(std::span<const uint8_t> data);

    const TMetafileHeader& Header() const { return header_; }
    TMetafileKind Kind() const { return header_.Kind; }
    bool IsEmf() const { return header_.Kind == TMetafileKind::Emf; }

    // The next record after the header. False after the end-of-file record or at the end of the
    // data; EMetafileError for a size below the minimum, a misaligned size or one past the data.
    bool Next(TMfRecord& record);
    void Rewind();
    std::span<const uint8_t> Data() const { return data_; }

private:
    void readEmfHeader();
    void readWmfHeader();
    void measurePlainWmf();

    std::span<const uint8_t> data_;
    TMetafileHeader header_;
    uint64_t first_ = 0;
    uint64_t pos_ = 0;
    uint32_t index_ = 0;
    bool done_ = false;
};

// ---- Typed decoders shared by the player and the PDF canvas --------------------------------

struct TMfXForm {
    float M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
    QTransform ToQTransform() const { return QTransform(M11, M12, M21, M22, Dx, Dy); }
};

struct TMfLogPen {
    uint32_t Style = 0;      // PS_* with end-cap, join and type bits
    int32_t Width = 0;       // logical units
    uint32_t Color = 0;      // COLORREF $00BBGGRR
    uint32_t BrushStyle = 0; // extended pens
    uint32_t Hatch = 0;
    std::vector<uint32_t> Dashes;  // user style entries
};

struct TMfLogBrush {
    uint32_t Style = 0;   // BS_SOLID 0, BS_NULL 1, BS_HATCHED 2, pattern kinds 3, 5, 6
    uint32_t Color = 0;
    uint32_t Hatch = 0;
    QImage Pattern;       // pattern brushes
};

struct TMfLogFont {
    int32_t Height = 0, Width = 0, Escapement = 0, Orientation = 0, Weight = 0;
    uint8_t Italic = 0, Underline = 0, StrikeOut = 0, CharSet = 0;
    uint8_t OutPrecision = 0, ClipPrecision = 0, Quality = 0, PitchAndFamily = 0;
    std::string FaceName;  // UTF-8
};

struct TMfText {
    QPoint Reference;
    std::u16string Text;   // EXTTEXTOUTA and WMF text are widened from Latin-1
    uint32_t Options = 0;  // ETO_OPAQUE 2, ETO_CLIPPED 4, ...
    QRect Rect;            // LTRB, valid when Options ask for it
    std::vector<int32_t> Dx;  // per character advances, empty when absent
    int GraphicsMode = 1;
};

// A DIB referenced by a record: header (BITMAPINFO) and bits spans.
struct TMfDib {
    const uint8_t* Info = nullptr;
    uint32_t InfoSize = 0;
    const uint8_t* Bits = nullptr;
    uint32_t BitsSize = 0;
    bool Present() const { return Info && InfoSize; }
};

// EMF POLY* records (32-bit or 16-bit points) and POLYPOLY* records.
std::vector<QPoint> EmfPolyPoints(const TMfRecord& r, bool points16);
std::vector<std::vector<QPoint>> EmfPolyPolyPoints(const TMfRecord& r, bool points16);
// POLYDRAW: points and their type bytes.
void EmfPolyDraw(const TMfRecord& r, bool points16, std::vector<QPoint>& points, std::vector<uint8_t>& types);
TMfXForm EmfXForm(const TMfRecord& r, uint32_t off);
TMfLogPen EmfCreatePen(const TMfRecord& r);      // CREATEPEN
TMfLogPen EmfExtCreatePen(const TMfRecord& r);   // EXTCREATEPEN
TMfLogBrush EmfCreateBrush(const TMfRecord& r);  // CREATEBRUSHINDIRECT
TMfLogBrush EmfCreateDibBrush(const TMfRecord& r);  // CREATEDIBPATTERNBRUSHPT, CREATEMONOBRUSH
TMfLogFont EmfCreateFont(const TMfRecord& r);    // EXTCREATEFONTINDIRECTW
// EXTTEXTOUTA / EXTTEXTOUTW (text at 36); the EMRTEXT at another offset for POLYTEXTOUT.
TMfText EmfText(const TMfRecord& r, uint32_t at = 36);
std::vector<TMfText> EmfPolyText(const TMfRecord& r);  // POLYTEXTOUTA / POLYTEXTOUTW
// A DIB given by (offBmi, cbBmi, offBits, cbBits) fields at the given record offsets.
TMfDib EmfDib(const TMfRecord& r, uint32_t offBmiField);
// Source rectangle of a DIB given GDI-style from its lower-left corner when the DIB is bottom-up.
QRectF DibSource(const TMfDib& dib, const QImage& image, double x, double y, double w, double h);
// RGNDATA at off with the given byte count: the region's rectangles (LTRB).
std::vector<QRect> RegionRects(const TMfRecord& r, uint32_t off, uint32_t size);

// WMF records.
std::vector<QPoint> WmfPolyPoints(const TMfRecord& r);
std::vector<std::vector<QPoint>> WmfPolyPolyPoints(const TMfRecord& r);
TMfLogPen WmfCreatePen(const TMfRecord& r);
TMfLogBrush WmfCreateBrush(const TMfRecord& r);
TMfLogBrush WmfCreateDibBrush(const TMfRecord& r);
TMfLogFont WmfCreateFont(const TMfRecord& r);
TMfText WmfTextOut(const TMfRecord& r);
TMfText WmfExtTextOut(const TMfRecord& r);
// The packed DIB (BITMAPINFO then bits) that fills a WMF record from byte at to its end; no DIB
// when nothing is left. EMetafileError for an unknown bitmap header.
TMfDib WmfDib(const TMfRecord& r, uint32_t at);
std::vector<QRect> WmfRegionRects(const TMfRecord& r);

// Decodes a DIB (core, info, V4 or V5 header; 1, 4, 8, 16, 24 and 32 bits; RGB, bit fields, RLE4,
// RLE8) into an image; JPEG and PNG bits (printer pass-through) give a null image. withAlpha keeps a 32-bit DIB's fourth byte as alpha. Raises
// EMetafileError for sizes the data does not back (every row of plain bits must be present).
QImage DecodeDib(const TMfDib& dib, bool withAlpha = false);

std::string Utf16ToUtf8(const std::u16string& s);

// ---- Writer --------------------------------------------------------------------------------

// Builds one record's bytes.
class TMfRecordBuilder {
public:
    TMfRecordBuilder& U8(uint8_t v) { b_.push_back(v); return *this; }
    TMfRecordBuilder& U16(uint16_t v);
    TMfRecordBuilder& I16(int16_t v) { return U16(uint16_t(v)); }
    TMfRecordBuilder& U32(uint32_t v);
    TMfRecordBuilder& I32(int32_t v) { return U32(uint32_t(v)); }
    TMfRecordBuilder& F32(float v);
    TMfRecordBuilder& PointL(QPoint p) { return I32(p.x()).I32(p.y()); }
    TMfRecordBuilder& RectL(const QRect& r) { return I32(r.left()).I32(r.top()).I32(r.right()).I32(r.bottom()); }
    TMfRecordBuilder& Bytes(const void* p, size_t n);
    TMfRecordBuilder& Pad(size_t multiple);
    size_t Size() const { return b_.size(); }
    std::vector<uint8_t>& Data() { return b_; }

private:
    std::vector<uint8_t> b_;
};

// Writes an enhanced metafile for a picture of the given size in pixels at 96 dpi.
class TEmfWriter {
public:
    explicit TEmfWriter(QSize pixels);
    // Appends a record of the given type whose parameters (after type and size) are params;
    // params are padded to 4 bytes.
    void Add(uint32_t type, const std::vector<uint8_t>& params);
    void Add(uint32_t type, TMfRecordBuilder& params) { Add(type, params.Data()); }
    // Counts the object table the header reports (indexes 1.. used by the records).
    void UseHandle(uint32_t index);
    // Common records.
    void SetStretchBltMode(uint32_t mode);
    // STRETCHDIBITS of a packed DIB (BITMAPINFO + bits) to (x, y, w, h).
    void StretchDIBits(const QRect& dest, const std::vector<uint8_t>& bmi,
                       const std::vector<uint8_t>& bits, int srcWidth, int srcHeight,
                       uint32_t rop = 0x00CC0020);
    // Appends the end-of-file record and returns the complete file.
    std::vector<uint8_t> Finish();

private:
    std::vector<uint8_t> out_;
    uint32_t records_ = 1;
    uint32_t handles_ = 1;
    QSize size_;
};

// Writes a placeable Windows metafile for a picture of the given size in pixels (at 96 units per
// inch, so the box is the pixel size).
class TWmfWriter {
public:
    explicit TWmfWriter(QSize pixels);
    // Function and its 16-bit parameter bytes (padded to a whole number of words).
    void Add(uint16_t function, const std::vector<uint8_t>& params);
    void Add(uint16_t function, TMfRecordBuilder& params) { Add(function, params.Data()); }
    void UseObjects(uint16_t count);
    void StretchDIB(const QRect& dest, const std::vector<uint8_t>& bmi, const std::vector<uint8_t>& bits,
                    int srcWidth, int srcHeight, uint32_t rop = 0x00CC0020);
    std::vector<uint8_t> Finish();

private:
    std::vector<uint8_t> out_;
    uint32_t maxRecordWords_ = 3;
    uint16_t objects_ = 0;
    QSize size_;
};

// A packed DIB of an image for the writers: 8-bit with its colour table when the image is
// indexed, otherwise 24-bit. Rows bottom-up, padded to 4 bytes.
void EncodeDib(const QImage& image, std::vector<uint8_t>& bmi, std::vector<uint8_t>& bits);
