/*
 * Plays the records of an enhanced or Windows metafile onto a painter, or renders a whole file
 * into an image. Records come from the reader one at a time; each changes the current state, edits
 * the object table, adds to an open path or draws. Shapes are built in logical units and mapped to
 * the target only when painted, on top of the transform the painter had when playback began. Clip
 * regions are instead kept in target pixels, so they are set under that starting transform alone.
 * Playback consumes the reader, so it must stand at the first drawing record before the loop
 * starts.
 */
#include "imaging/MetafilePlayer.h"
#include "platform/filestreams/ByteOrder.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QRawFont>
#include <QRegion>
#include <QString>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace {

// GDI constants used below.
constexpr int PS_NULL = 5, PS_USERSTYLE = 7, PS_STYLE_MASK = 0x0F, PS_GEOMETRIC = 0x10000;
constexpr int BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2;
// TA_CENTER has the same bits as TA_HMASK and TA_BASELINE the same as TA_VMASK, so an alignment
// must be masked and compared as a whole. Testing single bits would take centred text (6) for
// right-aligned text (2).
constexpr int TA_UPDATECP = 1, TA_HMASK = 6, TA_RIGHT = 2, TA_CENTER = 6, TA_VMASK = 24, TA_BOTTOM = 8,
              TA_BASELINE = 24;
constexpr int ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_GLYPH_INDEX = 0x10;
constexpr int OPAQUE = 2;
// SELECTCLIPPATH and EXTSELECTCLIPRGN pass their mode field straight to combineClip, so these
// values are file values and cannot be renumbered.
constexpr int RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;
constexpr int AD_CLOCKWISE = 2;
// Set in an object index to name a stock object instead of a table slot; the remaining bits are
// the number selectStock takes. 0x80000005 is stock object 5, the null brush.
constexpr uint32_t kStockBit = 0x80000000u;
// More saved states or objects than these come only from hostile files.
constexpr size_t kMaxSaveDepth = 4096, kMaxObjects = 65536;
// Limits the font's pixel size both before and after the cell-height correction in text().
constexpr int kMaxFontPixels = 2048;
// Target coordinates are kept within this distance; nothing beyond can reach a picture.
constexpr int kFar = 10000000;

// Red is the lowest byte, the reverse of QRgb: 0x000000FF gives (255, 0, 0). The top byte is
// ignored.
QColor colorRef(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// A pen already translated to Qt's terms. The defaults are a solid black line one device pixel
// wide, and selectStock relies on them for the stock pens.
struct Pen {
    bool null = false;
    QColor color = Qt::black;
    double width = 0;     // logical units; 0 = one device pixel
    // Keeps the line one device pixel wide under whatever mapping is in force; makePen sets the
    // width to 0 along with it.
    bool cosmetic = true;
    Qt::PenStyle style = Qt::SolidLine;
    Qt::PenCapStyle cap = Qt::RoundCap;
    Qt::PenJoinStyle join = Qt::RoundJoin;
    // Dash and gap lengths in multiples of the pen width, as QPen::setDashPattern expects, with an
    // even number of entries.
    QList<qreal> dashes;
};

// The defaults are a solid white brush, which selectStock uses as the starting point for the stock
// brushes.
struct Brush {
    int kind = 1;  // 0 null, 1 solid, 2 hatch, 3 pattern
    QColor color = Qt::white;
    // Read for kind 2 only.
    Qt::BrushStyle hatch = Qt::SolidPattern;
    QImage pattern;
};

// One entry of the object table; only the member that kind names carries meaning. Selecting an
// object copies that member into the state, so deleting or replacing the entry later leaves the
// current selection as it was.
struct Object {
    // OtherK stands for objects that are not drawn with, such as palettes, which still have to
    // occupy their slot.
    enum Kind { PenK, BrushK, FontK, RegionK, OtherK } kind = OtherK;
    Pen pen;
    Brush brush;
    TMfLogFont font;
    std::vector<QRect> region;  // WMF regions, logical units
};

// What SAVEDC saves, copied by value. The object table and the path bracket are outside it, so
// RESTOREDC leaves both alone.
struct State {
    Pen pen;
    Brush brush;
    TMfLogFont font;
    QColor textColor = Qt::black, bkColor = Qt::white;
    // Fill mode 2 is winding and other values are even-odd; rop2 13 paints plainly; arc direction
    // 2 is clockwise. The constructor replaces the map mode for a WMF.
    int bkMode = OPAQUE, textAlign = 0, fillMode = 1, rop2 = 13, mapMode = 1, arcDir = 1;
    QPointF winOrg, vpOrg;
    // Extents start at 1 x 1 so that the ratio of window to viewport is defined before a file sets
    // them.
    QSizeF winExt{1, 1}, vpExt{1, 1};
    QTransform world;
    // The current position in logical units, so a later change of mapping moves it on the target.
    QPointF cur;
    // While false, drawing is unclipped and the contents of clip are not used.
    bool clipOn = false;
    QRegion clip;  // target pixels
};

// Turns a decoded pen into Qt's terms. Simple and extended pens differ in how they say that they
// are cosmetic, hence the flag.
Pen makePen(const TMfLogPen& lp, bool extended)
{
    Pen p;
    int style = int(lp.Style & PS_STYLE_MASK);
    p.null = style == PS_NULL;
    p.color = colorRef(lp.Color);
    p.width = std::abs(double(lp.Width));
    // An extended pen is cosmetic unless its geometric bit is set, whatever its width; a simple
    // pen is cosmetic at widths up to 1. CREATEPEN with width 1 therefore ends up with width 0,
    // one pixel at every scale.
    p.cosmetic = extended ? !(lp.Style & PS_GEOMETRIC) : lp.Width <= 1;
    if (p.cosmetic)
        p.width = 0;
    switch (style) {
    case 1: p.style = Qt::DashLine; break;
    case 2: p.style = Qt::DotLine; break;
    case 3: p.style = Qt::DashDotLine; break;
    case 4: p.style = Qt::DashDotDotLine; break;
    case PS_USERSTYLE:
        if (!lp.Dashes.empty()) {
            p.style = Qt::CustomDashLine;
            // User dashes are lengths, while Qt wants multiples of the pen width: an entry of 12
            // on a pen 4 wide becomes 3. A cosmetic pen has width 0 here, so it divides by 1. The
            // clamp keeps a zero entry from giving a dash of no length.
            double w = std::max(p.width, 1.0);
            for (uint32_t d : lp.Dashes)
                p.dashes.push_back(std::clamp(d / w, 0.1, 1000.0));
            // Qt needs dash and gap in pairs, so an odd list repeats its last entry: 3, 1, 2
            // becomes 3, 1, 2, 2.
            if (p.dashes.size() % 2)
                p.dashes.push_back(p.dashes.back());
        }
        break;
    default: break;
    }
    // The end-cap bits; zero keeps the round cap the pen starts with.
    switch (lp.Style & 0xF00) {
    case 0x100: p.cap = Qt::SquareCap; break;
    case 0x200: p.cap = Qt::FlatCap; break;
    default: break;
    }
    // The join bits; zero keeps the round join.
    switch (lp.Style & 0xF000) {
    case 0x1000: p.join = Qt::BevelJoin; break;
    case 0x2000: p.join = Qt::MiterJoin; break;
    default: break;
    }
    return p;
}

// Maps the file's brush styles to the four kinds the player knows. Styles other than solid, null
// and hatched count as patterns and depend on the decoded image.
Brush makeBrush(const TMfLogBrush& lb)
{
    Brush b;
    b.color = colorRef(lb.Color);
    switch (lb.Style) {
    case BS_SOLID: b.kind = 1; break;
    case BS_NULL: b.kind = 0; break;
    case BS_HATCHED: {
        b.kind = 2;
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern, Qt::VerPattern, Qt::BDiagPattern,
                                                 Qt::FDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        // A hatch number outside the table falls back to a solid fill, which also keeps the index
        // inside the array.
        b.hatch = lb.Hatch < 6 ? hatches[lb.Hatch] : Qt::SolidPattern;
        break;
    }
    default:
        // A pattern that could not be decoded paints nothing rather than a guessed colour.
        b.kind = lb.Pattern.isNull() ? 0 : 3;
        b.pattern = lb.Pattern;
        break;
    }
    return b;
}

// Leaves the outline open; callers that want a closed figure call closeSubpath after adding it.
QPolygonF polygon(const std::vector<QPoint>& pts)
{
    QPolygonF p;
    p.reserve(qsizetype(pts.size()));
    for (const QPoint& q : pts)
        p << QPointF(q);
    return p;
}

// Builds the box from the corner numbers instead of QRect's width, which would count the last
// pixel too: left 10 and right 20 give a width of 10, not 11. Swapped corners are put in order, so
// the size is never negative.
QRectF boxF(const QRect& r)
{
    return QRectF(QPointF(r.left(), r.top()), QPointF(r.right(), r.bottom())).normalized();
}

// Plays one metafile once. It keeps references to the painter and the reader, so both must outlive
// it, and run() uses up the state and the reader's position.
class Player {
public:
    Player(QPainter& painter, TMetafileReader& reader, const QRectF& target)
        : p_(painter), rd_(reader), hdr_(reader.Header()), target_(target)
    {
        emf_ = rd_.IsEmf();
        // The header's handle count is only a starting size, at least 1 and at most the cap;
        // store() and storeWmf() grow the table when records need more.
        objects_.resize(std::min<size_t>(std::max<uint32_t>(hdr_.Handles, 1), kMaxObjects));
        if (emf_) {
            setupEmfDevice();
        } else {
            // A WMF starts with its window set to the header's picture box, so the picture fills
            // the target even if the file never sets a window of its own.
            s_.mapMode = 8;
            s_.winOrg = QPointF(hdr_.Box.left(), hdr_.Box.top());
            s_.winExt = QSizeF(hdr_.Box.right() - hdr_.Box.left(), hdr_.Box.bottom() - hdr_.Box.top());
        }
        // Height 0 makes text() use 16 target pixels until a font is selected.
        s_.font.Height = 0;
    }

    // Brackets playback with a save and restore of the painter, so the caller gets back its clip,
    // pen, hints and transform even when a damaged record raises an exception halfway.
    void run()
    {
        p_.save();
        // Hard pixel edges are wanted here: thin lines and one-pixel fills land on whole pixels
        // instead of blending with their neighbours.
        p_.setRenderHint(QPainter::Antialiasing, false);
        p_.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Drawing code sets the transform afresh from this one each time and does not build on the
        // last call's, so mappings cannot pile up from record to record.
        baseTransform_ = p_.transform();
        try {
            TMfRecord r;
            while (rd_.Next(r)) {
                if (emf_)
                    emfRecord(r);
                else
                    wmfRecord(r);
            }
        } catch (...) {
            p_.restore();
            throw;
        }
        p_.restore();
    }

private:
    // ---- Mapping ----------------------------------------------------------------------------

    void setupEmfDevice()
    {
        // Reference-device pixels to 0.01 mm, then the frame onto the target.
        device_ = EmfReferenceDevice(hdr_);
        deviceToTarget_ = EmfDeviceTransform(device_, target_);
    }

    QTransform page() const
    {
        // A WMF is stretched so that its window exactly covers the target. With a window origin of
        // 50, an extent of 200 and a target 100 wide at 0, the scale is 0.5 and the offset -25, so
        // logical 50 lands on 0 and 250 on 100. A zero extent uses scale 1 instead of dividing by
        // it.
        if (!emf_) {
            double sx = s_.winExt.width() ? target_.width() / s_.winExt.width() : 1;
            double sy = s_.winExt.height() ? target_.height() / s_.winExt.height() : 1;
            return QTransform(sx, 0, 0, sy, target_.left() - s_.winOrg.x() * sx, target_.top() - s_.winOrg.y() * sy);
        }
        // For an EMF the result is still in reference-device pixels; full() adds the world
        // transform before it and the step to the target after it.
        return EmfPageTransform(s_.mapMode, s_.winOrg, s_.winExt, s_.vpOrg, s_.vpExt, device_);
    }

    // Logical units to target coordinates.
    // Absurd scales from a file would map finite points to infinities; such drawing is dropped.
    QTransform full() const { return SaneTransform(emf_ ? s_.world * page() * deviceToTarget_ : page()); }

    // A single scale for pen widths: the square root of the area factor. Scales of 2 and 8 give 4,
    // and the sign from a mirrored axis is dropped.
    double scaleOf(const QTransform& t) const { return std::sqrt(std::abs(t.determinant())); }

    // ---- Painting helpers -------------------------------------------------------------------

    void applyClip()
    {
        // QPainter reads a clip region through the transform in force when it is set, and the
        // region is already in target pixels, so the starting transform must go in first. The
        // painter is left with it, and drawing code sets its own transform afterwards.
        p_.setTransform(baseTransform_);
        if (s_.clipOn)
            p_.setClipRegion(s_.clip, Qt::ReplaceClip);
        else
            p_.setClipping(false);
    }

    // Clip regions are kept in whole target pixels: QRegion's operations stay fast on the
    // many-rectangle regions that files (and fuzzers) produce, where path operations do not.
    void combineClip(const QRegion& region, int mode)
    {
        // Stands in for the absent clip, so that excluding a rectangle from an unclipped picture
        // has something to subtract from.
        static const QRegion everything(QRect(-kFar, -kFar, 2 * kFar, 2 * kFar));
        QRegion cur = s_.clipOn ? s_.clip : everything;
        // An unknown mode returns before anything is stored and leaves the clip as it was.
        switch (mode) {
        case RGN_AND: cur = cur.intersected(region); break;
        case RGN_OR: cur = cur.united(region); break;
        case RGN_XOR: cur = cur.xored(region); break;
        case RGN_DIFF: cur = cur.subtracted(region); break;
        // Copying ignores the old clip altogether.
        case RGN_COPY: cur = region; break;
        default: return;
        }
        s_.clip = cur;
        s_.clipOn = true;
        applyClip();
    }

    // Rounds to the nearest pixel, with infinities and NaN turned into 0. The clamp comes before
    // the rounding so that the value is sure to fit an int.
    static QPoint clampPoint(QPointF p)
    {
        auto c = [](double v) { return std::isfinite(v) ? int(std::lround(std::clamp(v, -double(kFar), double(kFar)))) : 0; };
        return QPoint(c(p.x()), c(p.y()));
    }

    // Sutherland-Hodgman against one rectangle: a polygon from a file may span millions of
    // pixels, and turning that into a region would scan every row of it.
    static QPolygonF clipPolygon(const QPolygonF& in, const QRectF& r)
    {
        // Cuts by the left, right, top and bottom side in turn, each pass working on the last
        // one's output. The loop ends early once nothing is left.
        QPolygonF poly = in;
        for (int edge = 0; edge < 4 && !poly.isEmpty(); ++edge) {
            auto inside = [&](QPointF p) {
                switch (edge) {
                case 0: return p.x() >= r.left();
                case 1: return p.x() <= r.right();
                case 2: return p.y() >= r.top();
                default: return p.y() <= r.bottom();
                }
            };
            // Where the line from a to b meets the current side. It is called only when the two
            // points lie on opposite sides of it, so the divisor is not zero. For a left side at
            // 0, (-10, 0) to (10, 20) gives t = 0.5 and the point (0, 10).
            auto cross = [&](QPointF a, QPointF b) {
                double t;
                switch (edge) {
                case 0: t = (r.left() - a.x()) / (b.x() - a.x()); break;
                case 1: t = (r.right() - a.x()) / (b.x() - a.x()); break;
                case 2: t = (r.top() - a.y()) / (b.y() - a.y()); break;
                default: t = (r.bottom() - a.y()) / (b.y() - a.y()); break;
                }
                return a + (b - a) * t;
            };
            QPolygonF out;
            for (qsizetype i = 0; i < poly.size(); ++i) {
                // The predecessor of the first point is the last one, so the closing side of the
                // polygon is cut as well.
                QPointF cur = poly[i], prev = poly[(i + poly.size() - 1) % poly.size()];
                bool ci = inside(cur), pi = inside(prev);
                if (ci) {
                    // On the way in, the crossing is added before the point itself; the other
                    // order would fold the outline back on itself.
                    if (!pi)
                        out << cross(prev, cur);
                    out << cur;
                } else if (pi) {
                    out << cross(prev, cur);
                }
            }
            poly = out;
        }
        return poly;
    }

    // A logical path as a region of target pixels (within a margin around the target).
    QRegion mapped(const QPainterPath& path) const
    {
        // The margin is the target's own size plus 2 on each side: a target from 0 to 100 keeps
        // -102 to 202. Clipping to it bounds the rows the region must hold, however large the
        // file's shape is.
        QRectF limit = target_.adjusted(-target_.width() - 2, -target_.height() - 2, target_.width() + 2,
                                        target_.height() + 2);
        // The path is mapped first because the limit is in target pixels. toFillPolygon joins the
        // subpaths into one polygon, which is what the clipping works on.
        QPolygonF poly = clipPolygon(full().map(path).toFillPolygon(), limit);
        QPolygon q;
        q.reserve(poly.size());
        for (const QPointF& p : poly)
            q << clampPoint(p);
        // The current polygon fill mode decides whether overlapping parts of the path are inside
        // the clip.
        return QRegion(q, s_.fillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    }

    // Rectangles (LTRB) through a transform, united pairwise so that long lists stay quick.
    static QRegion rectsRegion(const std::vector<QRect>& rects, const QTransform& t, size_t lo, size_t hi)
    {
        // Handles the half-open range [lo, hi). Halving it keeps the recursion shallow: 1000
        // rectangles go about ten levels deep.
        if (hi <= lo)
            return QRegion();
        if (hi - lo == 1) {
            QRectF r = t.mapRect(boxF(rects[lo]));
            QPoint a = clampPoint(r.topLeft()), b = clampPoint(r.bottomRight());
            // QRect includes its second corner, so one pixel is taken off to leave out the right
            // and bottom edge: corners 10 and 20 cover pixels 10 to 19. Neighbouring rectangles
            // then meet without overlapping.
            return QRegion(QRect(a, b - QPoint(1, 1)).normalized());
        }
        size_t mid = lo + (hi - lo) / 2;
        return rectsRegion(rects, t, lo, mid).united(rectsRegion(rects, t, mid, hi));
    }
    static QRegion rectsRegion(const std::vector<QRect>& rects, const QTransform& t)
    {
        return rectsRegion(rects, t, 0, rects.size());
    }

    // Keeps WMF region rectangles in logical units, for callers that paint through the full
    // mapping instead of clipping with it.
    QPainterPath regionPath(const std::vector<QRect>& rects) const
    {
        QPainterPath path;
        for (const QRect& q : rects)
            path.addRect(boxF(q));
        // With winding fill, overlapping rectangles count as one area, so a caller that hands the
        // path straight to fillPath paints the overlap once. paint() sets its own rule on a copy.
        path.setFillRule(Qt::WindingFill);
        return path;
    }

    // Four raster operations have a Qt mode of their own here and the rest paint plainly. Black
    // (1) and white (16) are handled by the colours in qpen and qbrush, and 11, which changes
    // nothing, by penVisible and brushVisible.
    void setComposition(int rop2)
    {
        switch (rop2) {
        case 7: p_.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;   // R2_XORPEN
        case 9: p_.setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;   // R2_MASKPEN
        case 15: p_.setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;   // R2_MERGEPEN
        case 6: p_.setCompositionMode(QPainter::RasterOp_NotDestination); break;         // R2_NOT
        default: p_.setCompositionMode(QPainter::CompositionMode_SourceOver); break;
        }
    }

    // Builds the Qt pen for a given logical-to-target transform. The width stays in logical units,
    // since the painter scales it when it draws.
    QPen qpen(const QTransform& t) const
    {
        const Pen& pn = s_.pen;
        QColor c = pn.color;
        if (s_.rop2 == 1)
            c = Qt::black;
        else if (s_.rop2 == 16)
            c = Qt::white;
        QPen q(c);
        // Lines that would come out thinner than 1.5 target pixels are drawn as one-pixel cosmetic
        // lines, so they do not vanish: width 10 at scale 0.1 gives 1.0 and takes this branch.
        double device = pn.width * scaleOf(t);
        if (pn.cosmetic || device < 1.5) {
            q.setWidth(0);
            q.setCosmetic(true);
        } else {
            // Qt refuses (noisily) pen widths of 32768 and more, before and after its own scaling.
            double stretch = std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
            // The cap shrinks as the larger axis scale grows: at a stretch of 100 a pen may be at
            // most 320 logical units wide, which is 32000 after scaling. The tiny lower limit
            // avoids a division by zero.
            q.setWidthF(std::min({pn.width, 32000 / std::max(stretch, 1e-9), 32000.0}));
        }
        q.setStyle(pn.style);
        if (pn.style == Qt::CustomDashLine)
            q.setDashPattern(pn.dashes);
        q.setCapStyle(pn.cap);
        q.setJoinStyle(pn.join);
        return q;
    }

    // The null kind gives no brush, and a pattern keeps its own pixels even when the raster
    // operation asks for black or white.
    QBrush qbrush() const
    {
        const Brush& b = s_.brush;
        QColor c = b.color;
        if (s_.rop2 == 1)
            c = Qt::black;
        else if (s_.rop2 == 16)
            c = Qt::white;
        switch (b.kind) {
        case 0: return Qt::NoBrush;
        case 2: return QBrush(c, b.hatch);
        case 3: return QBrush(b.pattern);
        default: return QBrush(c);
        }
    }

    // Raster operation 11 leaves the destination untouched, so neither outline nor fill is drawn
    // under it.
    bool penVisible() const { return !s_.pen.null && s_.rop2 != 11; }
    bool brushVisible() const { return s_.brush.kind != 0 && s_.rop2 != 11; }

    // Draws a path in logical units with the current pen, brush, background and raster operation.
    // These are set anew on each call because other records change the painter in between. The
    // composition mode goes back to plain painting at the end, which text and pixel drawing count
    // on.
    void paint(const QPainterPath& path, bool fill, bool stroke)
    {
        fill = fill && brushVisible();
        stroke = stroke && penVisible();
        if (!fill && !stroke)
            return;
        // Taken once, so that the pen's width is judged by the same mapping the painter draws
        // with.
        QTransform t = full();
        p_.setTransform(t * baseTransform_);
        setComposition(s_.rop2);
        // In opaque mode Qt fills the gaps of hatches and dashed lines with the background colour.
        p_.setBackgroundMode(s_.bkMode == OPAQUE ? Qt::OpaqueMode : Qt::TransparentMode);
        p_.setBackground(s_.bkColor);
        p_.setPen(stroke ? qpen(t) : QPen(Qt::NoPen));
        p_.setBrush(fill ? qbrush() : QBrush(Qt::NoBrush));
        // The fill rule belongs to the path, so it is set on a copy and the rule the caller's path
        // carried is replaced by the current fill mode.
        QPainterPath copy = path;
        copy.setFillRule(s_.fillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
        p_.drawPath(copy);
        p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // GDI leaves out the right and bottom edge of a box; the box is shrunk by one device pixel
    // when the mapping keeps axes, so outlines land where GDI puts them.
    QRectF gdiBox(const QRect& r) const
    {
        // Works in target pixels and maps the result back, because callers need logical units. At
        // scale 0.5 a box from 0 to 100 becomes 0 to 50, shrinks to 0 to 49 and returns as 0 to
        // 98.
        QRectF b = boxF(r);
        QTransform t = full();
        // Under rotation or shear a box no longer has a right and bottom edge to drop, and a zero
        // scale cannot be mapped back, so the box is kept as it is.
        if (t.m12() != 0 || t.m21() != 0 || t.m11() == 0 || t.m22() == 0)
            return b;
        QRectF d = t.mapRect(b);
        // Boxes under one pixel wide or high are left alone, since shrinking them would give a
        // negative size.
        if (d.width() >= 1 && d.height() >= 1)
            d.adjust(0, 0, -1, -1);
        bool ok = false;
        QTransform inv = t.inverted(&ok);
        QRectF back = ok ? inv.mapRect(d) : b;
        return std::isfinite(back.left()) && std::isfinite(back.top()) && std::isfinite(back.width()) &&
                       std::isfinite(back.height())
                   ? back
                   : b;
    }

    // A finished shape: added to the path inside a bracket, painted otherwise.
    void shape(const QPainterPath& path, bool closed)
    {
        // Adding the path as a whole keeps its figures separate from the one that is open; pieces
        // that start at the current position go through continueFigure instead.
        if (inPath_) {
            path_.addPath(path);
            return;
        }
        paint(path, closed, true);
    }

    void polyline(const std::vector<QPoint>& pts, bool closed)
    {
        if (pts.empty())
            return;
        QPainterPath path;
        if (closed)
            path.addPolygon(polygon(pts)), path.closeSubpath();
        else
            path.addPolygon(polygon(pts));
        shape(path, closed);
    }

    void polyPoly(const std::vector<std::vector<QPoint>>& polys, bool closed)
    {
        // The polygons go into one path and are painted together, so the fill rule works across
        // them and an inner polygon can cut a hole in an outer one. Empty polygons are skipped.
        QPainterPath path;
        for (const auto& pts : polys) {
            if (pts.empty())
                continue;
            path.addPolygon(polygon(pts));
            if (closed)
                path.closeSubpath();
        }
        shape(path, closed);
    }

    // The points come as triples of two controls and an end point. The plain form takes its start
    // from the first point; the other form starts at the current position and moves it.
    void polyBezier(const std::vector<QPoint>& pts, bool fromCurrent)
    {
        QPainterPath path;
        size_t i = 0;
        if (fromCurrent) {
            path.moveTo(s_.cur);
        } else {
            if (pts.empty())
                return;
            path.moveTo(pts[0]);
            i = 1;
        }
        // Only whole triples are drawn, and one or two points left over are ignored: 7 points in
        // the plain form give a start and two curves.
        for (; i + 2 < pts.size(); i += 3)
            path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
        if (fromCurrent && !pts.empty())
            s_.cur = path.currentPosition();
        if (inPath_ && fromCurrent) {
            continueFigure(path);
            return;
        }
        shape(path, false);
    }

    // Lines and curves that start at the current position continue the path's open figure.
    void continueFigure(const QPainterPath& piece)
    {
        // An empty piece has no first element to read.
        if (piece.elementCount() == 0)
            return;
        QPointF start = piece.elementAt(0);
        // A move is added only when the path is not already at the piece's start. An extra one
        // would break the figure, losing the join between the pieces and changing where
        // CLOSEFIGURE closes to.
        if (path_.elementCount() == 0 || path_.currentPosition() != start)
            path_.moveTo(start);
        for (int i = 1; i < piece.elementCount(); ++i) {
            QPainterPath::Element e = piece.elementAt(i);
            // Qt stores a cubic curve as three elements: the first control point, then two data
            // elements. They are copied as a unit and the index skips the two extra ones, which
            // would otherwise be added as lines.
            if (e.type == QPainterPath::CurveToElement && i + 2 < piece.elementCount()) {
                path_.cubicTo(e, piece.elementAt(i + 1), piece.elementAt(i + 2));
                i += 2;
            } else if (e.type == QPainterPath::MoveToElement) {
                path_.moveTo(e);
            } else {
                path_.lineTo(e);
            }
        }
    }

    void polylineTo(const std::vector<QPoint>& pts)
    {
        if (pts.empty())
            return;
        QPainterPath path;
        path.moveTo(s_.cur);
        for (const QPoint& q : pts)
            path.lineTo(q);
        // The path has already taken the old position as its start, so the new one can be stored
        // before drawing.
        s_.cur = pts.back();
        if (inPath_)
            continueFigure(path);
        else
            paint(path, false, true);
    }

    void lineTo(QPointF to)
    {
        QPainterPath path;
        path.moveTo(s_.cur);
        path.lineTo(to);
        s_.cur = to;
        if (inPath_)
            continueFigure(path);
        else
            paint(path, false, true);
    }

    // Inside a path bracket a move also starts a new figure; outside it only the position changes.
    void moveTo(QPointF to)
    {
        s_.cur = to;
        if (inPath_)
            path_.moveTo(to);
    }

    enum ArcKind { ArcOpen, ArcChord, ArcPie };

    // Arcs, chords, pies and ARCTO share this. start and end only give directions from the centre
    // of the box and need not lie on the ellipse.
    void arc(const QRect& r, QPointF start, QPointF end, ArcKind kind, bool arcTo = false)
    {
        // The closed kinds lose the right and bottom pixel as other GDI boxes do; open arcs use
        // the box as given.
        QRectF box = kind == ArcOpen ? boxF(r) : gdiBox(r);
        // A box with no area has no ellipse to take angles from, so nothing is drawn and the
        // current position stays.
        if (box.width() <= 0 || box.height() <= 0)
            return;
        const auto [a0, sweep] = ArcAngles(box, start, end, s_.arcDir == AD_CLOCKWISE);
        QPainterPath path;
        // QPainterPath::arcTo first draws a line to the start of the arc, so starting at the
        // centre gives one straight side and closing the subpath gives the other.
        if (kind == ArcPie) {
            path.moveTo(box.center());
            path.arcTo(box, a0, sweep);
            path.closeSubpath();
        } else {
            path.arcMoveTo(box, a0);
            // ARCTO needs a line from the current position to the arc. arcMoveTo is used to find
            // the arc's start, then the path is begun again with that line in front.
            if (arcTo) {
                QPointF startPt = path.currentPosition();
                path = QPainterPath();
                path.moveTo(s_.cur);
                path.lineTo(startPt);
            }
            path.arcTo(box, a0, sweep);
            if (kind == ArcChord)
                path.closeSubpath();
        }
        if (arcTo) {
            s_.cur = path.currentPosition();
            if (inPath_)
                continueFigure(path);
            else
                paint(path, false, true);
            return;
        }
        shape(path, kind != ArcOpen);
    }

    // Each point has a type byte: 2 is a line, 4 a curve point, 6 a move, and bit 1 closes the
    // figure. types is read in step with pts, so it must be at least as long.
    void polyDraw(const std::vector<QPoint>& pts, const std::vector<uint8_t>& types)
    {
        QPainterPath path;
        path.moveTo(s_.cur);
        QPointF figureStart = s_.cur;
        for (size_t i = 0; i < pts.size(); ++i) {
            uint8_t t = types[i];
            // The move has the bits of both other kinds, so it has to be tested first.
            if ((t & 6) == 6) {
                path.moveTo(pts[i]);
                figureStart = pts[i];
            } else if (t & 2) {
                path.lineTo(pts[i]);
            } else if ((t & 4) && i + 2 < pts.size()) {
                path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
                i += 2;
                // A curve takes three points, and the bit that closes the figure is read from the
                // last of them.
                t = types[i];
            }
            if ((t & 1) && !((t & 6) == 6)) {
                path.lineTo(figureStart);
                path.closeSubpath();
            }
        }
        if (!pts.empty())
            s_.cur = path.currentPosition();
        if (inPath_)
            path_.addPath(path);
        else
            paint(path, false, true);
    }

    // ---- Objects ----------------------------------------------------------------------------

    Object* objectAt(uint32_t i)
    {
        // Gives null for an index past the table or an empty slot. The pointer is good only until
        // the table grows or the slot is emptied.
        return i < objects_.size() && objects_[i] ? &*objects_[i] : nullptr;
    }

    // EMF records name the slot themselves, so a new object replaces whatever was there.
    void store(uint32_t index, Object o)
    {
        if (index >= kMaxObjects)
            return;
        if (index >= objects_.size())
            objects_.resize(index + 1);
        objects_[index] = std::move(o);
    }

    // WMF objects go to the lowest free slot.
    void storeWmf(Object o)
    {
        // WMF create records carry no slot number, and later records refer to objects by the slot
        // this rule gives them. With slots 0, 1 and 2 filled and 1 deleted, the next object
        // becomes number 1.
        for (size_t i = 0; i < objects_.size(); ++i)
            if (!objects_[i]) {
                objects_[i] = std::move(o);
                return;
            }
        if (objects_.size() < kMaxObjects)
            objects_.push_back(std::move(o));
    }

    // Takes the stock number without its marker bit. Numbers that are not listed leave the
    // selection as it is.
    void selectStock(uint32_t n)
    {
        static const uint32_t greys[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
        // Numbers 0 to 4 are the solid brushes from white to black; Brush() already supplies the
        // solid kind.
        if (n <= 4) {
            s_.brush = Brush();
            s_.brush.color = colorRef(greys[n]);
        } else if (n == 5) {
            s_.brush = Brush();
            s_.brush.kind = 0;
        } else if (n == 6 || n == 7) {
            s_.pen = Pen();
            s_.pen.color = n == 6 ? Qt::white : Qt::black;
        } else if (n == 8) {
            s_.pen = Pen();
            s_.pen.null = true;
        } else if ((n >= 10 && n <= 14) || n == 16 || n == 17) {
            // The stock fonts are approximated by size, weight and pitch: 10, 11 and 16 ask for a
            // monospaced face, 13 is bold and 17 is the smaller one.
            s_.font = TMfLogFont();
            s_.font.Height = n == 17 ? -11 : 16;
            s_.font.Weight = n == 13 ? 700 : 400;
            s_.font.FaceName = (n == 10 || n == 11 || n == 16) ? "Monospace" : "";
        } else if (n == 18) {
            s_.brush = Brush();
        } else if (n == 19) {
            s_.pen = Pen();
        }
    }

    void select(uint32_t index)
    {
        // The marker bit is tested before the table lookup. WMF indices have 16 bits, so they can
        // never carry it.
        if (index & kStockBit) {
            selectStock(index & ~kStockBit);
            return;
        }
        Object* o = objectAt(index);
        // Selecting an empty slot keeps the previous pen, brush or font.
        if (!o)
            return;
        switch (o->kind) {
        case Object::PenK: s_.pen = o->pen; break;
        case Object::BrushK: s_.brush = o->brush; break;
        case Object::FontK: s_.font = o->font; break;
        case Object::RegionK:
            // Selecting a region in a WMF makes it the clip region.
            combineClip(rectsRegion(o->region, full()), RGN_COPY);
            break;
        default: break;
        }
    }

    // ---- Save and restore -------------------------------------------------------------------

    void saveDc()
    {
        if (stack_.size() < kMaxSaveDepth)
            stack_.push_back(s_);
    }

    // Negative numbers count back from the newest save and positive ones name a save from 1. With
    // three saves, -1 restores the third and 2 the second. The restored save and those after it
    // are dropped, and numbers out of range change nothing.
    void restoreDc(int n)
    {
        size_t level;
        if (n < 0) {
            // Widened to 64 bits before negating, because the smallest 32-bit integer has no
            // positive counterpart.
            if (size_t(-int64_t(n)) > stack_.size())
                return;
            level = stack_.size() - size_t(-int64_t(n));
        } else {
            if (n == 0 || size_t(n) > stack_.size())
                return;
            level = size_t(n) - 1;
        }
        // The copy must come before the resize, which destroys the entry.
        s_ = stack_[level];
        stack_.resize(level);
        // The clip is held by the painter and has to be set again; pens, brushes and the mapping
        // are read from the state when something is drawn.
        applyClip();
    }

    // ---- Text -------------------------------------------------------------------------------

    void text(const TMfText& t)
    {
        // Text inside a path bracket is not drawn.
        if (t.Text.empty() || inPath_)
            return;
        const TMfLogFont& lf = s_.font;
        // With glyph indices the codes are glyph numbers of the face, so they are turned back into
        // characters before drawing. If none can be matched, the text is left out.
        std::optional<std::u16string> glyphText;
        if (t.Options & ETO_GLYPH_INDEX) {
            glyphText = GlyphIndexText(lf, t.Text);
            if (!glyphText)
                return;
        }
        const std::u16string& chars = glyphText ? *glyphText : t.Text;
        QTransform tf = full();
        // The lengths of the mapped unit vectors: xs scales advances and ys scales heights. Taken
        // as lengths, they stay right under rotation.
        double ys = std::hypot(tf.m21(), tf.m22()), xs = std::hypot(tf.m11(), tf.m12());
        QFont font = MetafileFace(lf);
        font.setStyleStrategy(QFont::NoAntialias);
        // A height of -12 at a vertical scale of 2 gives 24 pixels. A height of zero uses 16
        // target pixels whatever the scale.
        double px = lf.Height == 0 ? 16.0 : std::abs(double(lf.Height)) * ys;
        px = std::clamp(px, 1.0, double(kMaxFontPixels));
        font.setPixelSize(std::max(1, int(std::lround(px))));
        if (lf.Height > 0) {
            // A positive height is the cell height, ascent plus descent.
            QFontMetricsF fm(font);
            // Qt's pixel size leaves the font's extra height out, so the size is reduced by the
            // measured ratio. If 20 pixels are asked for and the face measures 25 from ascent to
            // descent, the size becomes 20 * 20 / 25 = 16.
            double cell = fm.ascent() + fm.descent();
            if (cell > 0)
                font.setPixelSize(std::max(1, int(std::lround(std::clamp(px * px / cell, 1.0, double(kMaxFontPixels))))));
        }
        font.setUnderline(lf.Underline);
        font.setStrikeOut(lf.StrikeOut);
        // Measured again because the size may just have changed; the positions and the background
        // below depend on it.
        QFontMetricsF fm(font);

        // Symbol fonts keep their glyphs in the private-use block.
        // GDI draws at most 8192 characters per call; the cap also bounds a hostile record's cost.
        QString str = QString::fromUtf16(chars.data(), qsizetype(std::min<size_t>(chars.size(), 8192)));
        // Character set 2 is the symbol set; 0xF041 becomes 0x0041.
        if (lf.CharSet == 2)
            for (QChar& c : str)
                if (c.unicode() >= 0xF020 && c.unicode() <= 0xF0FF)
                    c = QChar(c.unicode() - 0xF000);

        // Escapement counts tenths of a degree counter-clockwise, while QPainter turns clockwise
        // for positive angles, so 900 becomes -90.
        double angle = -lf.Escapement / 10.0;
        // In the advanced graphics mode text follows the world transform's rotation.
        if (emf_ && t.GraphicsMode == 2)
            angle += std::atan2(tf.m12(), tf.m11()) * 180.0 / M_PI;

        // With TA_UPDATECP the text starts at the current position and the record's own reference
        // point is ignored.
        QPointF ref = (s_.textAlign & TA_UPDATECP) ? s_.cur : QPointF(t.Reference);
        QPointF origin = tf.map(ref);
        std::vector<double> adv;  // device advance of each character
        double width = 0;
        // Characters beyond the end of the advance list get 0, which makes them join the character
        // before them below. adv ends up with one entry for each character of str, and the drawing
        // loop indexes it that way.
        if (!t.Dx.empty()) {
            for (size_t i = 0; i < size_t(str.size()); ++i) {
                double a = i < t.Dx.size() ? t.Dx[i] * xs : 0;
                adv.push_back(a);
                width += a;
            }
        } else {
            width = fm.horizontalAdvance(str);
        }
        double dx = 0, dy = 0;
        switch (s_.textAlign & TA_HMASK) {
        case TA_RIGHT: dx = -width; break;
        case TA_CENTER: dx = -width / 2; break;
        default: break;
        }
        // dy is the distance from the reference point to the baseline, with y pointing down: none
        // for baseline alignment, up by the descent for bottom, down by the ascent for top.
        switch (s_.textAlign & TA_VMASK) {
        case TA_BASELINE: break;
        case TA_BOTTOM: dy = -fm.descent(); break;
        default: dy = fm.ascent(); break;
        }

        // A rectangle of zero width counts as not given, so the text is not clipped away entirely.
        bool clipped = (t.Options & ETO_CLIPPED) && t.Rect.right() != t.Rect.left();
        // The record's own background rectangle lies in logical units, so it is filled under the
        // full mapping, before the clip and the text's rotation come in.
        if ((t.Options & ETO_OPAQUE) && t.Rect.right() != t.Rect.left()) {
            p_.setTransform(tf * baseTransform_);
            p_.fillRect(boxF(t.Rect), s_.bkColor);
        }
        p_.save();
        if (clipped) {
            p_.setTransform(tf * baseTransform_);
            // Narrows the current clip instead of replacing it; the restore after drawing brings
            // the earlier one back.
            p_.setClipRect(boxF(t.Rect), Qt::IntersectClip);
        }
        // The font size and the advances are already in target pixels, so the logical mapping is
        // left out here; applying it would scale the text twice.
        p_.setTransform(baseTransform_);
        p_.translate(origin);
        p_.rotate(angle);
        // In opaque mode without a rectangle of its own, the text gets a background exactly as
        // wide as its advances and as high as its cell.
        if (s_.bkMode == OPAQUE && !(t.Options & ETO_OPAQUE))
            p_.fillRect(QRectF(dx, dy - fm.ascent(), width, fm.ascent() + fm.descent()), s_.bkColor);
        p_.setFont(font);
        p_.setPen(s_.textColor);
        if (adv.empty()) {
            p_.drawText(QPointF(dx, dy), str);
        } else {
            double x = dx;
            // Characters with no advance of their own (the second half of a ligature, combining
            // marks, low surrogates) are drawn together with the character before them.
            for (qsizetype i = 0; i < str.size();) {
                // Advances of 10, 0 and 8 draw the first two characters together at x and the
                // third at x + 10.
                qsizetype n = 1;
                while (i + n < str.size() && (str[i + n].isLowSurrogate() || adv[size_t(i + n)] == 0))
                    ++n;
                p_.drawText(QPointF(x, dy), str.mid(i, n));
                for (qsizetype k = 0; k < n; ++k)
                    x += adv[size_t(i + k)];
                i += n;
            }
        }
        p_.restore();
        // Moves the current position along the baseline by the width of the text. The step is made
        // in target pixels and mapped back, which works only when the mapping can be inverted;
        // otherwise the position stays.
        if (s_.textAlign & TA_UPDATECP) {
            bool ok = false;
            QTransform inv = tf.inverted(&ok);
            if (ok)
                s_.cur = inv.map(origin + QPointF(width * std::cos(angle * M_PI / 180), width * std::sin(angle * M_PI / 180)));
        }
    }

    // ---- Bitmaps ----------------------------------------------------------------------------

    void fillRop(const QRectF& dest, uint32_t rop)
    {
        // Carries out a block transfer that has no source bitmap, with dest in logical units.
        // Operations not listed paint the rectangle with the current brush.
        p_.setTransform(full() * baseTransform_);
        switch (rop) {
        case 0x00000042: p_.fillRect(dest, Qt::black); break;                // BLACKNESS
        case 0x00FF0062: p_.fillRect(dest, Qt::white); break;                // WHITENESS
        case 0x00550009:                                                     // DSTINVERT
            p_.setCompositionMode(QPainter::RasterOp_NotDestination);
            p_.fillRect(dest, Qt::white);
            break;
        case 0x005A0049:                                                     // PATINVERT
            p_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p_.fillRect(dest, qbrush());
            break;
        case 0x00AA0029: break;                                              // destination kept
        default:
            if (s_.brush.kind != 0)
                p_.fillRect(dest, qbrush());
            break;
        }
        p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // Draws the src part of img (image pixels, from the top left) into dest (logical units). The
    // arguments are copies because mirroring and inverting change them.
    void blit(QRectF dest, QImage img, QRectF src, uint32_t rop)
    {
        // A null image, as DecodeDib gives for JPEG and PNG bits, draws nothing.
        if (img.isNull() || dest.width() == 0 || dest.height() == 0)
            return;
        // A source with no area, or with a negative size, means the whole image.
        if (src.width() <= 0 || src.height() <= 0)
            src = img.rect();
        // Some writers record only the part of the source that is used, with the source
        // position still that of the original bitmap.
        if (!QRectF(img.rect()).contains(src) && src.size() == QSizeF(img.size()))
            src = img.rect();
        bool fx = dest.width() < 0, fy = dest.height() < 0;
        if (fx || fy) {
            // Negative extents mirror the picture.
            img = img.mirrored(fx, fy);
            // Mirroring moves the wanted part to the other side: in an image 100 wide, a source
            // from 10 to 30 is found at 70 to 90 afterwards.
            if (fx)
                src.moveLeft(img.width() - src.right());
            if (fy)
                src.moveTop(img.height() - src.bottom());
            dest = dest.normalized();
        }
        p_.setTransform(full() * baseTransform_);
        switch (rop) {
        case 0x00EE0086: p_.setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;   // SRCPAINT
        case 0x008800C6: p_.setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;  // SRCAND
        case 0x00660046: p_.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;  // SRCINVERT
        // Inverts the local copy and then draws it as a plain copy.
        case 0x00330008: img.invertPixels(); break;                                                // NOTSRCCOPY
        // Keeps the destination; leaving here is fine because this case has not changed the
        // composition mode.
        case 0x00AA0029: return;
        default: break;
        }
        p_.drawImage(dest, img, src);
        p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // ---- EMF --------------------------------------------------------------------------------

    void emfRecord(const TMfRecord& r)
    {
        using namespace emr;
        // EMF fields start at byte 8, after the type and size. The accessors raise EMetafileError
        // when a field lies outside the record, and types that are not handled are skipped.
        switch (r.Type) {
        case POLYBEZIER: case POLYBEZIER16: polyBezier(EmfPolyPoints(r, r.Type == POLYBEZIER16), false); break;
        case POLYGON: case POLYGON16: polyline(EmfPolyPoints(r, r.Type == POLYGON16), true); break;
        case POLYLINE: case POLYLINE16: {
            auto pts = EmfPolyPoints(r, r.Type == POLYLINE16);
            if (inPath_ && !pts.empty()) {
                path_.moveTo(pts[0]);
                for (size_t i = 1; i < pts.size(); ++i)
                    path_.lineTo(pts[i]);
            } else {
                polyline(pts, false);
            }
            break;
        }
        case POLYBEZIERTO: case POLYBEZIERTO16: polyBezier(EmfPolyPoints(r, r.Type == POLYBEZIERTO16), true); break;
        case POLYLINETO: case POLYLINETO16: polylineTo(EmfPolyPoints(r, r.Type == POLYLINETO16)); break;
        case POLYPOLYLINE: case POLYPOLYLINE16: polyPoly(EmfPolyPolyPoints(r, r.Type == POLYPOLYLINE16), false); break;
        case POLYPOLYGON: case POLYPOLYGON16: polyPoly(EmfPolyPolyPoints(r, r.Type == POLYPOLYGON16), true); break;
        case POLYDRAW: case POLYDRAW16: {
            std::vector<QPoint> pts;
            std::vector<uint8_t> types;
            EmfPolyDraw(r, r.Type == POLYDRAW16, pts, types);
            polyDraw(pts, types);
            break;
        }
        case SETWINDOWEXTEX: s_.winExt = QSizeF(r.SizeL(8)); break;
        case SETWINDOWORGEX: s_.winOrg = QPointF(r.PointL(8)); break;
        case SETVIEWPORTEXTEX: s_.vpExt = QSizeF(r.SizeL(8)); break;
        case SETVIEWPORTORGEX: s_.vpOrg = QPointF(r.PointL(8)); break;
        case SCALEVIEWPORTEXTEX:
        case SCALEWINDOWEXTEX: {
            int32_t xn = r.I32(8), xd = r.I32(12), yn = r.I32(16), yd = r.I32(20);
            // A zero divisor leaves the extent unchanged. Otherwise a width of 100 scaled by 3
            // over 2 becomes 150.
            if (!xd || !yd)
                break;
            QSizeF& e = r.Type == SCALEVIEWPORTEXTEX ? s_.vpExt : s_.winExt;
            e = QSizeF(e.width() * xn / xd, e.height() * yn / yd);
            break;
        }
        case SETPIXELV: {
            // The pixel is filled as one target pixel under the starting transform, so it neither
            // grows nor disappears with the scale.
            QPointF d = full().map(QPointF(r.PointL(8)));
            p_.setTransform(baseTransform_);
            p_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), colorRef(r.U32(16)));
            break;
        }
        case SETMAPMODE: s_.mapMode = int(r.U32(8)); break;
        case SETBKMODE: s_.bkMode = int(r.U32(8)); break;
        case SETPOLYFILLMODE: s_.fillMode = int(r.U32(8)); break;
        case SETROP2: s_.rop2 = int(r.U32(8)); break;
        case SETTEXTALIGN: s_.textAlign = int(r.U32(8)); break;
        case SETTEXTCOLOR: s_.textColor = colorRef(r.U32(8)); break;
        case SETBKCOLOR: s_.bkColor = colorRef(r.U32(8)); break;
        case SETARCDIRECTION: s_.arcDir = int(r.U32(8)); break;
        case OFFSETCLIPRGN:
            if (s_.clipOn) {
                QTransform t = full();
                // The offset is a distance, not a position. Subtracting the mapped origin removes
                // the mapping's translation, which would otherwise shift the clip as well.
                s_.clip.translate(clampPoint(t.map(QPointF(r.PointL(8))) - t.map(QPointF(0, 0))));
                applyClip();
            }
            break;
        case MOVETOEX: moveTo(r.PointL(8)); break;
        case EXCLUDECLIPRECT: case INTERSECTCLIPRECT: {
            QPainterPath path;
            path.addRect(boxF(r.RectL(8)));
            combineClip(mapped(path), r.Type == EXCLUDECLIPRECT ? RGN_DIFF : RGN_AND);
            break;
        }
        case SAVEDC: saveDc(); break;
        case RESTOREDC: restoreDc(r.I32(8)); break;
        case SETWORLDTRANSFORM: s_.world = EmfXForm(r, 8).ToQTransform(); break;
        case MODIFYWORLDTRANSFORM: {
            QTransform x = EmfXForm(r, 8).ToQTransform();
            // The matrix fills bytes 8 to 31 and the mode follows. Qt applies the left factor
            // first, so mode 2 puts the new transform before the existing one and mode 3 after it.
            switch (r.U32(32)) {
            case 1: s_.world = QTransform(); break;
            case 2: s_.world = x * s_.world; break;
            case 3: s_.world = s_.world * x; break;
            case 4: s_.world = x; break;
            default: break;
            }
            break;
        }
        case SELECTOBJECT: select(r.U32(8)); break;
        case CREATEPEN: {
            Object o;
            o.kind = Object::PenK;
            o.pen = makePen(EmfCreatePen(r), false);
            store(r.U32(8), o);
            break;
        }
        case EXTCREATEPEN: {
            Object o;
            o.kind = Object::PenK;
            o.pen = makePen(EmfExtCreatePen(r), true);
            store(r.U32(8), o);
            break;
        }
        case CREATEBRUSHINDIRECT: {
            Object o;
            o.kind = Object::BrushK;
            o.brush = makeBrush(EmfCreateBrush(r));
            store(r.U32(8), o);
            break;
        }
        case CREATEDIBPATTERNBRUSHPT: case CREATEMONOBRUSH: {
            Object o;
            o.kind = Object::BrushK;
            o.brush = makeBrush(EmfCreateDibBrush(r));
            store(r.U32(8), o);
            break;
        }
        case EXTCREATEFONTINDIRECTW: {
            Object o;
            o.kind = Object::FontK;
            o.font = EmfCreateFont(r);
            store(r.U32(8), o);
            break;
        }
        // A palette is not used for drawing but still takes its slot, so an older object with that
        // index can no longer be selected.
        case CREATEPALETTE: store(r.U32(8), Object()); break;
        case DELETEOBJECT: {
            uint32_t i = r.U32(8);
            // Only the slot is emptied. Whatever was selected from it lives on as a copy in the
            // state.
            if (i < objects_.size())
                objects_[i].reset();
            break;
        }
        case ANGLEARC: {
            QPointF c = r.PointL(8);
            double rad = r.U32(16);
            double start = r.F32(20), sweep = r.F32(24);
            // Non-finite or absurd angles are dropped before they reach the path; a sweep beyond
            // one turn is cut to a full circle below.
            if (!std::isfinite(start) || !std::isfinite(sweep) || std::abs(sweep) > 1e6)
                break;
            QRectF box(c.x() - rad, c.y() - rad, 2 * rad, 2 * rad);
            QPainterPath path;
            path.moveTo(s_.cur);
            // arcTo adds the line from the current position to the start of the arc by itself.
            path.arcTo(box, start, std::clamp(double(sweep), -360.0, 360.0));
            s_.cur = path.currentPosition();
            if (inPath_)
                continueFigure(path);
            else
                paint(path, false, true);
            break;
        }
        case ELLIPSE: {
            QPainterPath path;
            path.addEllipse(gdiBox(r.RectL(8)));
            shape(path, true);
            break;
        }
        case RECTANGLE: {
            QPainterPath path;
            path.addRect(gdiBox(r.RectL(8)));
            shape(path, true);
            break;
        }
        case ROUNDRECT: {
            QPainterPath path;
            QSize c = r.SizeL(24);
            // The record gives the full width and height of the corner ellipse and Qt wants radii:
            // 20 by 10 becomes 10 and 5.
            path.addRoundedRect(gdiBox(r.RectL(8)), std::abs(double(c.width())) / 2.0, std::abs(double(c.height())) / 2.0);
            shape(path, true);
            break;
        }
        case ARC: arc(r.RectL(8), r.PointL(24), r.PointL(32), ArcOpen); break;
        case CHORD: arc(r.RectL(8), r.PointL(24), r.PointL(32), ArcChord); break;
        case PIE: arc(r.RectL(8), r.PointL(24), r.PointL(32), ArcPie); break;
        case ARCTO: arc(r.RectL(8), r.PointL(24), r.PointL(32), ArcOpen, true); break;
        case LINETO: lineTo(r.PointL(8)); break;
        case BEGINPATH:
            inPath_ = true;
            path_ = QPainterPath();
            // The path starts at the current position, so a line or curve that follows without a
            // move has a starting point.
            path_.moveTo(s_.cur);
            break;
        // Only the bracket ends; the path is kept for the fill, stroke or clip record that
        // follows.
        case ENDPATH: inPath_ = false; break;
        case ABORTPATH:
            inPath_ = false;
            path_ = QPainterPath();
            break;
        case CLOSEFIGURE:
            if (inPath_)
                path_.closeSubpath();
            break;
        case FILLPATH: case STROKEANDFILLPATH: case STROKEPATH:
            // Fills and strokes use the path up: it is painted with the state as it is now, not as
            // it was while the path was built, and then cleared.
            inPath_ = false;
            paint(path_, r.Type != STROKEPATH, r.Type != FILLPATH);
            path_ = QPainterPath();
            break;
        // Curves can stay in the path, because filling, stroking and clipping accept them as they
        // are.
        case FLATTENPATH: break;
        case WIDENPATH: {
            QPainterPathStroker st(qpen(full()));
            // Replaces the path with the outline of its stroke. The width is in logical units and
            // at least 1, since a cosmetic pen has width 0 and would leave no outline.
            st.setWidth(std::clamp(s_.pen.width, 1.0, 32000.0));
            path_ = st.createStroke(path_);
            break;
        }
        case SELECTCLIPPATH:
            inPath_ = false;
            // The path is mapped with the transform in force now and becomes a pixel region, so
            // later mapping changes do not move the clip.
            combineClip(mapped(path_), int(r.U32(8)));
            path_ = QPainterPath();
            break;
        case EXTSELECTCLIPRGN: {
            uint32_t cb = r.U32(8);
            int mode = int(r.U32(12));
            // Without room for the 32-byte region header there is no region. In copy mode that
            // means removing the clip; in the other modes the record does nothing.
            if (cb == 0 || !r.Has(16, 32)) {
                if (mode == RGN_COPY) {
                    s_.clipOn = false;
                    s_.clip = QRegion();
                    applyClip();
                }
                break;
            }
            // EMF regions are in reference-device pixels, so the world and page transforms are
            // left out. The byte count is held to what the record has left after byte 16.
            combineClip(rectsRegion(RegionRects(r, 16, std::min<uint32_t>(cb, r.Size - 16)), deviceToTarget_), mode);
            break;
        }
        case FILLRGN: case PAINTRGN: case INVERTRGN: case FRAMERGN: {
            uint32_t cb = r.U32(24);
            // The region data follows the fixed fields: FILLRGN has a brush index before it,
            // FRAMERGN a brush index and a frame size, and the other two neither.
            uint32_t at = r.Type == FILLRGN ? 32 : r.Type == FRAMERGN ? 40 : 28;
            QPainterPath region;
            // The region is already in target pixels here, which is why the painter needs only the
            // starting transform.
            region.addRegion(rectsRegion(RegionRects(r, at, cb), deviceToTarget_));
            p_.setTransform(baseTransform_);
            if (r.Type == INVERTRGN) {
                p_.setCompositionMode(QPainter::RasterOp_NotDestination);
                p_.fillPath(region, Qt::white);
                p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
            } else {
                // qbrush() reads the brush from the state, so the record's brush is put there for
                // the moment and the selected one goes back afterwards.
                Brush saved = s_.brush;
                if (r.Type != PAINTRGN) {
                    Object* o = objectAt(r.U32(28));
                    if (r.U32(28) & kStockBit)
                        selectStock(r.U32(28) & ~kStockBit);
                    else if (o && o->kind == Object::BrushK)
                        s_.brush = o->brush;
                }
                if (r.Type == FRAMERGN)
                    p_.strokePath(region, QPen(qbrush(), 1));
                else if (s_.brush.kind != 0)
                    p_.fillPath(region, qbrush());
                s_.brush = saved;
            }
            break;
        }
        case BITBLT: case STRETCHBLT: case ALPHABLEND: case TRANSPARENTBLT: {
            QRectF dest(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
            // The meaning of this field depends on the record: a raster operation for BITBLT and
            // STRETCHBLT, the blend settings for ALPHABLEND, the transparent colour for
            // TRANSPARENTBLT.
            uint32_t rop = r.U32(40);
            TMfDib dib = EmfDib(r, 84);
            if (!dib.Present()) {
                if (r.Type == BITBLT || r.Type == STRETCHBLT)
                    fillRop(dest, rop);
                break;
            }
            // The lowest bit of the top byte says that the bitmap carries its own alpha; DecodeDib
            // then keeps the fourth byte of 32-bit pixels.
            bool alpha = r.Type == ALPHABLEND && ((rop >> 24) & 1);
            QImage img = DecodeDib(dib, alpha);
            // BITBLT does not scale and has no source size of its own, so it takes the size of the
            // destination.
            int sw = r.Type == BITBLT ? int(dest.width()) : r.I32(100);
            int sh = r.Type == BITBLT ? int(dest.height()) : r.I32(104);
            QRectF src(r.I32(44), r.I32(48), sw, sh);
            if (r.Type == ALPHABLEND) {
                img = img.convertToFormat(QImage::Format_ARGB32);
                // The constant alpha is the third byte: 0x01800000 gives 128 / 255, about half. It
                // is set back to 1 right after the drawing because later records share the
                // painter.
                p_.setOpacity(((rop >> 16) & 0xFF) / 255.0);
                blit(dest, img, src, 0x00CC0020);
                p_.setOpacity(1);
            } else if (r.Type == TRANSPARENTBLT) {
                img = img.convertToFormat(QImage::Format_ARGB32);
                // The key is converted to QRgb byte order so that it can be compared with the
                // pixels. Both sides get full alpha for the comparison, and matching pixels become
                // fully transparent.
                QRgb key = colorRef(rop).rgb();
                for (int y = 0; y < img.height(); ++y) {
                    QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                    for (int x = 0; x < img.width(); ++x)
                        if ((line[x] | 0xFF000000u) == (key | 0xFF000000u))
                            line[x] = 0;
                }
                blit(dest, img, src, 0x00CC0020);
            } else {
                blit(dest, img, src, rop);
            }
            break;
        }
        case STRETCHDIBITS: {
            TMfDib dib = EmfDib(r, 48);
            if (!dib.Present())
                break;
            QImage img = DecodeDib(dib);
            QRectF dest(r.I32(24), r.I32(28), r.I32(72), r.I32(76));
            // The record counts its source rectangle from the lower-left corner of a bottom-up
            // bitmap; DibSource turns that into the top-left position blit expects.
            blit(dest, img, DibSource(dib, img, r.I32(32), r.I32(36), r.I32(40), r.I32(44)), r.U32(68));
            break;
        }
        case SETDIBITSTODEVICE: {
            TMfDib dib = EmfDib(r, 48);
            if (!dib.Present())
                break;
            QImage img = DecodeDib(dib);
            int cx = r.I32(40), cy = r.I32(44);
            // Source and destination share one size here, so the bitmap is copied without scaling
            // in logical units.
            QRectF dest(r.I32(24), r.I32(28), cx, cy);
            blit(dest, img, DibSource(dib, img, r.I32(32), r.I32(36), cx, cy), 0x00CC0020);
            break;
        }
        case EXTTEXTOUTA: case EXTTEXTOUTW: text(EmfText(r)); break;
        case POLYTEXTOUTA: case POLYTEXTOUTW:
            for (const TMfText& t : EmfPolyText(r))
                text(t);
            break;
        case GRADIENTFILL: gradient(r); break;
        default: break;
        }
    }

    void gradient(const TMfRecord& r)
    {
        uint32_t nv = r.U32(24), nt = r.U32(28), mode = r.U32(32);
        // The count is compared by division first, so a huge value is refused before any vertex is
        // stored; the exact check then uses 64-bit arithmetic.
        if (nv > r.Size / 16 || !r.Has(36, uint64_t(nv) * 16))
            throw EMetafileError("Metafile: gradient vertex count does not fit the record");
        struct V { QPointF p; QColor c; };
        std::vector<V> v;
        for (uint32_t i = 0; i < nv; ++i) {
            uint32_t at = 36 + i * 16;
            // A vertex is 16 bytes: x, y and 16-bit colour channels. The high byte of each channel
            // is kept, so 0xFF00 becomes 255, and the last two bytes are not read.
            v.push_back({QPointF(r.I32(at), r.I32(at + 4)), QColor(r.U16(at + 8) >> 8, r.U16(at + 10) >> 8, r.U16(at + 12) >> 8)});
        }
        uint64_t at = 36 + uint64_t(nv) * 16;
        // A triangle names three vertices of 4 bytes each, a rectangle two opposite corners.
        uint32_t each = mode == 2 ? 12 : 8;
        if (nt > r.Size / each || !r.Has(at, uint64_t(nt) * each))
            throw EMetafileError("Metafile: gradient mesh count does not fit the record");
        p_.setTransform(full() * baseTransform_);
        p_.setPen(Qt::NoPen);
        for (uint32_t i = 0; i < nt; ++i) {
            uint32_t a = r.U32(uint32_t(at + i * each)), b = r.U32(uint32_t(at + i * each + 4));
            // An entry that names a vertex outside the list is skipped and the rest of the mesh is
            // still drawn.
            if (a >= nv || b >= nv)
                continue;
            if (mode == 2) {
                uint32_t c = r.U32(uint32_t(at + i * each + 8));
                if (c >= nv)
                    continue;
                // Triangles take the mean colour of their corners.
                QColor m((v[a].c.red() + v[b].c.red() + v[c].c.red()) / 3,
                         (v[a].c.green() + v[b].c.green() + v[c].c.green()) / 3,
                         (v[a].c.blue() + v[b].c.blue() + v[c].c.blue()) / 3);
                p_.setBrush(m);
                p_.drawPolygon(QPolygonF() << v[a].p << v[b].p << v[c].p);
            } else {
                QRectF box = QRectF(v[a].p, v[b].p).normalized();
                // Mode 0 runs the colours along x, other modes along y. The gradient goes from the
                // first corner to the second even when the second lies to the left or above,
                // because only the filled box is put in order.
                QLinearGradient g(v[a].p, mode == 0 ? QPointF(v[b].p.x(), v[a].p.y()) : QPointF(v[a].p.x(), v[b].p.y()));
                g.setColorAt(0, v[a].c);
                g.setColorAt(1, v[b].c);
                p_.fillRect(box, g);
            }
        }
    }

    // ---- WMF --------------------------------------------------------------------------------

    // WMF boxes are stored bottom, right, top, left.
    static QRect wmfBox(const TMfRecord& r, uint32_t first)
    {
        // first is the index of the bottom word. The words 50, 40, 20, 10 give left 10, top 20,
        // right 40 and bottom 50.
        return RectFromLTRB(r.Param(first + 3), r.Param(first + 2), r.Param(first + 1), r.Param(first));
    }

    void wmfRecord(const TMfRecord& r)
    {
        using namespace wmr;
        // WMF parameters are 16-bit words in the reverse order of the GDI call, so y comes before
        // x and a box comes after the values that follow it in the call.
        switch (r.Type) {
        case SETBKCOLOR: s_.bkColor = colorRef(r.U32(6)); break;
        case SETTEXTCOLOR: s_.textColor = colorRef(r.U32(6)); break;
        case SETBKMODE: s_.bkMode = r.UParam(0); break;
        // Kept in the state only; page() maps a WMF by its window and does not look at the mode.
        case SETMAPMODE: s_.mapMode = r.UParam(0); break;
        case SETROP2: s_.rop2 = r.UParam(0); break;
        case SETPOLYFILLMODE: s_.fillMode = r.UParam(0); break;
        case SETTEXTALIGN: s_.textAlign = r.UParam(0); break;
        case SETWINDOWORG: s_.winOrg = QPointF(r.Param(1), r.Param(0)); break;
        case SETWINDOWEXT: s_.winExt = QSizeF(r.Param(1), r.Param(0)); break;
        case OFFSETWINDOWORG: s_.winOrg += QPointF(r.Param(1), r.Param(0)); break;
        case SCALEWINDOWEXT: {
            // The order is y before x and divisor before multiplier, the reverse of the EMF
            // record.
            int yd = r.Param(0), yn = r.Param(1), xd = r.Param(2), xn = r.Param(3);
            if (xd && yd)
                s_.winExt = QSizeF(s_.winExt.width() * xn / xd, s_.winExt.height() * yn / yd);
            break;
        }
        // The viewport is the target picture; the file's own viewport records do not move it.
        case SETVIEWPORTORG: case SETVIEWPORTEXT: case OFFSETVIEWPORTORG: case SCALEVIEWPORTEXT: break;
        case LINETO: lineTo(QPointF(r.Param(1), r.Param(0))); break;
        case MOVETO: moveTo(QPointF(r.Param(1), r.Param(0))); break;
        case EXCLUDECLIPRECT: case INTERSECTCLIPRECT: {
            QPainterPath path;
            path.addRect(boxF(wmfBox(r, 0)));
            combineClip(mapped(path), r.Type == EXCLUDECLIPRECT ? RGN_DIFF : RGN_AND);
            break;
        }
        case OFFSETCLIPRGN:
            if (s_.clipOn) {
                QTransform t = full();
                s_.clip.translate(clampPoint(t.map(QPointF(r.Param(1), r.Param(0))) - t.map(QPointF(0, 0))));
                applyClip();
            }
            break;
        case ARC: case PIE: case CHORD:
            // Words 0 and 1 are the end point, 2 and 3 the start point, and the box begins at word
            // 4.
            arc(wmfBox(r, 4), QPointF(r.Param(3), r.Param(2)), QPointF(r.Param(1), r.Param(0)),
                r.Type == ARC ? ArcOpen : r.Type == PIE ? ArcPie : ArcChord);
            break;
        case ELLIPSE: {
            QPainterPath path;
            path.addEllipse(gdiBox(wmfBox(r, 0)));
            shape(path, true);
            break;
        }
        case RECTANGLE: {
            QPainterPath path;
            path.addRect(gdiBox(wmfBox(r, 0)));
            shape(path, true);
            break;
        }
        case ROUNDRECT: {
            QPainterPath path;
            path.addRoundedRect(gdiBox(wmfBox(r, 2)), std::abs(r.Param(1)) / 2.0, std::abs(r.Param(0)) / 2.0);
            shape(path, true);
            break;
        }
        case PATBLT:
            // Position and size are turned into corners; boxF puts them in order, so a negative
            // width or height still gives a proper box. The raster operation takes the first two
            // words.
            fillRop(boxF(RectFromLTRB(r.Param(5), r.Param(4), r.Param(5) + r.Param(3), r.Param(4) + r.Param(2))),
                    r.U32(6));
            break;
        case SAVEDC: saveDc(); break;
        case RESTOREDC: restoreDc(r.Param(0)); break;
        case SETPIXEL: {
            QPointF d = full().map(QPointF(r.Param(3), r.Param(2)));
            p_.setTransform(baseTransform_);
            p_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), colorRef(r.U32(6)));
            break;
        }
        case TEXTOUT: text(WmfTextOut(r)); break;
        case EXTTEXTOUT: text(WmfExtTextOut(r)); break;
        case POLYGON: polyline(WmfPolyPoints(r), true); break;
        case POLYLINE: polyline(WmfPolyPoints(r), false); break;
        case POLYPOLYGON: polyPoly(WmfPolyPolyPoints(r), true); break;
        case SELECTOBJECT: select(r.UParam(0)); break;
        case SELECTCLIPREGION: {
            Object* o = objectAt(r.UParam(0));
            // WMF regions are in logical units and are mapped at the moment they are selected. An
            // empty slot removes the clip, while an object of another kind leaves it unchanged.
            if (o && o->kind == Object::RegionK) {
                combineClip(rectsRegion(o->region, full()), RGN_COPY);
            } else if (!o) {
                s_.clipOn = false;
                applyClip();
            }
            break;
        }
        case DELETEOBJECT: {
            uint32_t i = r.UParam(0);
            if (i < objects_.size())
                objects_[i].reset();
            break;
        }
        case CREATEPENINDIRECT: {
            Object o;
            o.kind = Object::PenK;
            o.pen = makePen(WmfCreatePen(r), false);
            storeWmf(o);
            break;
        }
        case CREATEBRUSHINDIRECT: {
            Object o;
            o.kind = Object::BrushK;
            o.brush = makeBrush(WmfCreateBrush(r));
            storeWmf(o);
            break;
        }
        case DIBCREATEPATTERNBRUSH: {
            Object o;
            o.kind = Object::BrushK;
            o.brush = makeBrush(WmfCreateDibBrush(r));
            storeWmf(o);
            break;
        }
        case CREATEFONTINDIRECT: {
            Object o;
            o.kind = Object::FontK;
            o.font = WmfCreateFont(r);
            storeWmf(o);
            break;
        }
        case CREATEREGION: {
            Object o;
            o.kind = Object::RegionK;
            o.region = WmfRegionRects(r);
            storeWmf(o);
            break;
        }
        // Objects that are not drawn with still have to take a slot. Without them each later
        // object would get a lower number than the file's select records expect.
        case CREATEPALETTE: case CREATEPATTERNBRUSH: storeWmf(Object()); break;
        case FILLREGION: case PAINTREGION: case FRAMEREGION: case INVERTREGION: {
            Object* rg = objectAt(r.UParam(0));
            // Word 0 must name a region; otherwise the record is skipped. The state has not been
            // touched at this point, nor when the brush is missing below, so nothing has to be put
            // back.
            if (!rg || rg->kind != Object::RegionK)
                break;
            Brush saved = s_.brush;
            if (r.Type == FILLREGION || r.Type == FRAMEREGION) {
                Object* b = objectAt(r.UParam(1));
                if (!b || b->kind != Object::BrushK)
                    break;
                s_.brush = b->brush;
            }
            if (r.Type == INVERTREGION) {
                p_.setTransform(full() * baseTransform_);
                p_.setCompositionMode(QPainter::RasterOp_NotDestination);
                p_.fillPath(regionPath(rg->region), Qt::white);
                p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
            } else if (r.Type == FRAMEREGION) {
                p_.setTransform(full() * baseTransform_);
                // A pen of width 0 draws the frame one pixel wide at every scale, in the colour or
                // pattern of the record's brush.
                QPen pen(qbrush(), 0);
                p_.strokePath(regionPath(rg->region), pen);
            } else {
                paint(regionPath(rg->region), true, false);
            }
            s_.brush = saved;
            break;
        }
        case DIBBITBLT: case DIBSTRETCHBLT: case STRETCHDIB: case SETDIBTODEV: case BITBLT: case STRETCHBLT:
            wmfBlit(r);
            break;
        default: break;
        }
    }

    void wmfBlit(const TMfRecord& r)
    {
        using namespace wmr;
        // Read before the record type is looked at; SETDIBTODEV has other fields in these words
        // and copies plainly without using the value.
        uint32_t rop = r.U32(6);
        // Records without a bitmap have one parameter word more than their function's high byte says.
        bool noBitmap = r.Size / 2 == uint32_t((r.Type >> 8) + 3);
        switch (r.Type) {
        case DIBBITBLT: case BITBLT: {
            // Function 0x0940 without a bitmap has 9 + 3 = 12 words, 24 bytes. The extra word
            // comes before the destination fields, so each of them is one index higher than in the
            // form with a bitmap.
            if (noBitmap) {
                fillRop(QRectF(r.Param(8), r.Param(7), r.Param(6), r.Param(5)), rop);
                return;
            }
            if (r.Type == BITBLT)
                return;  // device-dependent bitmaps are not played
            // Eight parameter words after the 6-byte head put the bitmap at byte 22; the longer
            // records below follow the same sum, 26 for ten words and 28 for eleven.
            TMfDib dib = WmfDib(r, 22);
            QImage img = DecodeDib(dib);
            QRectF dest(r.Param(7), r.Param(6), r.Param(5), r.Param(4));
            // The source position goes to blit as it stands, counted from the top of the image;
            // the STRETCHDIB and SETDIBTODEV records go through DibSource.
            blit(dest, img, QRectF(r.Param(3), r.Param(2), r.Param(5), r.Param(4)), rop);
            return;
        }
        case DIBSTRETCHBLT: case STRETCHBLT: {
            if (noBitmap) {
                fillRop(QRectF(r.Param(10), r.Param(9), r.Param(8), r.Param(7)), rop);
                return;
            }
            if (r.Type == STRETCHBLT)
                return;
            TMfDib dib = WmfDib(r, 26);
            QImage img = DecodeDib(dib);
            QRectF dest(r.Param(9), r.Param(8), r.Param(7), r.Param(6));
            blit(dest, img, QRectF(r.Param(5), r.Param(4), r.Param(3), r.Param(2)), rop);
            return;
        }
        case STRETCHDIB: {
            TMfDib dib = WmfDib(r, 28);
            QImage img = DecodeDib(dib);
            QRectF dest(r.Param(10), r.Param(9), r.Param(8), r.Param(7));
            blit(dest, img, DibSource(dib, img, r.Param(6), r.Param(5), r.Param(4), r.Param(3)), rop);
            return;
        }
        case SETDIBTODEV: {
            TMfDib dib = WmfDib(r, 24);
            QImage img = DecodeDib(dib);
            int w = r.Param(6), h = r.Param(5);
            QRectF dest(r.Param(8), r.Param(7), w, h);
            // One size serves both rectangles, so the bitmap is not scaled in logical units.
            blit(dest, img, DibSource(dib, img, r.Param(4), r.Param(3), w, h), 0x00CC0020);
            return;
        }
        default: return;
        }
    }

    QPainter& p_;
    TMetafileReader& rd_;
    // Refers to the header inside the reader.
    const TMetafileHeader& hdr_;
    QRectF target_;
    bool emf_ = true;
    TEmfReferenceDevice device_;
    // Set for EMF files only; a WMF is mapped by page() alone.
    QTransform deviceToTarget_;
    // Holds the caller's transform from the start of run(), so drawing before that would miss it.
    QTransform baseTransform_;
    State s_;
    // The oldest save is at index 0, which RESTOREDC calls number 1.
    std::vector<State> stack_;
    // An empty optional is a free slot, which storeWmf looks for.
    std::vector<std::optional<Object>> objects_;
    bool inPath_ = false;
    // In logical units, and kept after the bracket closes until a record uses it or a new bracket
    // begins.
    QPainterPath path_;
};

}  // namespace

// Chooses the face without a size; the caller sets one. GlyphIndexText and text() both use it, so
// glyph numbers are looked up in the same face the text is drawn with.
QFont MetafileFace(const TMfLogFont& font)
{
    QFont face;
    if (!font.FaceName.empty())
        face.setFamily(QString::fromStdString(font.FaceName));
    // The low two bits give the pitch, and 1 means fixed. The hint matters when the named family
    // is missing and Qt has to choose a substitute.
    face.setStyleHint((font.PitchAndFamily & 3) == 1 ? QFont::Monospace : QFont::SansSerif);
    // A weight of 0 means no preference and becomes 400; other values are held to 100 to 900.
    face.setWeight(QFont::Weight(std::clamp(font.Weight ? font.Weight : 400, 100, 900)));
    face.setItalic(font.Italic);
    return face;
}

// Turns glyph numbers back into characters so that they can be drawn as ordinary text. Each glyph
// gives exactly one character, which keeps the record's list of advances in step.
std::optional<std::u16string> GlyphIndexText(const TMfLogFont& font, const std::u16string& glyphs)
{
    // The face's map read backwards once per face: glyph index to the lowest printable character
    // that selects it. A file naming many faces keeps the cache small by starting it over.
    using TGlyphMap = std::vector<char16_t>;
    static std::mutex mutex;
    // The maps are shared pointers, so a caller can go on using one after another thread has
    // cleared the cache.
    static std::map<std::tuple<std::string, int, bool, int>, std::shared_ptr<const TGlyphMap>> cache;
    // The key holds the font fields MetafileFace depends on. A field added there belongs here too,
    // or two different faces would share one map.
    const auto key = std::make_tuple(font.FaceName, font.Weight, bool(font.Italic), font.PitchAndFamily & 3);
    std::shared_ptr<const TGlyphMap> map;
    {
        std::lock_guard lock(mutex);
        auto it = cache.find(key);
        if (it != cache.end())
            map = it->second;
    }
    // The map is built without holding the lock, so other threads are not held up. Two threads may
    // build the same face at once; the later result replaces the earlier one in the cache.
    if (!map) {
        auto built = std::make_shared<TGlyphMap>();
        const QRawFont raw = QRawFont::fromFont(MetafileFace(font));
        if (raw.isValid()) {
            // Position equals character code, so ids[c] below is the glyph of character c.
            // Controls and surrogates stay null and are passed over.
            std::vector<QChar> chars(0x10000);
            for (size_t c = 0x20; c < chars.size(); ++c)
                if (!(c >= 0x7F && c < 0xA0) && !(c >= 0xD800 && c < 0xE000))
                    chars[c] = QChar(char16_t(c));
            std::vector<quint32> ids(chars.size());
            int count = int(ids.size());
            if (raw.glyphIndexesForChars(chars.data(), int(chars.size()), ids.data(), &count) &&
                count == int(chars.size()))
                for (size_t c = 0x20; c < chars.size(); ++c) {
                    const quint32 g = ids[c];
                    if (chars[c].isNull() || g == 0 || g > 0xFFFF)
                        continue;
                    if (g >= built->size())
                        built->resize(g + 1, 0);
                    // Codes are visited in rising order, so the first one to claim a glyph is the
                    // lowest and is kept.
                    if (!(*built)[g])
                        (*built)[g] = char16_t(c);
                }
        }
        std::lock_guard lock(mutex);
        if (cache.size() >= 64)
            cache.clear();
        // A face that gave no usable glyphs is stored too, as an empty map, so the lookup is not
        // repeated for each record.
        cache[key] = built;
        map = built;
    }
    std::u16string text;
    bool any = false;
    for (char16_t g : glyphs) {
        // A glyph with no known character becomes a space, which holds its place in the text.
        const char16_t c = g < map->size() ? (*map)[g] : 0;
        any = any || c;
        text += c ? c : u' ';
    }
    // If no glyph at all could be matched, the caller is told so and can skip the text instead of
    // drawing a row of spaces.
    if (!any)
        return std::nullopt;
    return text;
}

void TMetafilePlayer::Play(QPainter& painter, std::span<const uint8_t> data, const QRectF& target)
{
    TMetafileReader reader(data);
    Play(painter, reader, target);
}

void TMetafilePlayer::Play(QPainter& painter, TMetafileReader& reader, const QRectF& target)
{
    // The reader may already have been walked by the caller, and playback must begin with the
    // first record after the header.
    reader.Rewind();
    Player(painter, reader, target).run();
}

// Renders onto a white picture. An empty or invalid size takes the one from the header, which is
// in pixels at 96 dpi.
QImage RenderMetafile(std::span<const uint8_t> data, QSize size)
{
    TMetafileReader reader(data);
    if (!size.isValid() || size.isEmpty())
        size = QSize(reader.Header().Width, reader.Header().Height);
    if (size.width() <= 0 || size.height() <= 0)
        throw EMetafileError("Metafile: picture has no size");
    // The side limit alone would still allow 32767 * 32767 * 4 bytes, about 4.3 billion, so the
    // total is checked as well, in 64 bits because that product does not fit an int.
    if (size.width() > kMaxMetafileSide || size.height() > kMaxMetafileSide ||
        int64_t(size.width()) * size.height() * 4 > int64_t(kMaxPictureBytes))
        throw EMetafileError("Metafile: picture size too large");
    QImage img(size, QImage::Format_RGB32);
    if (img.isNull())
        throw EMetafileError("Metafile: out of memory for the picture");
    // A new QImage has undefined contents, so the background must be filled before playback, which
    // draws only what the file contains.
    img.fill(Qt::white);
    QPainter painter(&img);
    TMetafilePlayer::Play(painter, reader, QRectF(0, 0, size.width(), size.height()));
    // Ends painting before the image is returned, so that nothing is still drawing on it.
    painter.end();
    return img;
}
