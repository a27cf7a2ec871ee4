// Metafile records to PDF page operations.
//
// The drawing state mirrors what a GDI device context keeps while the records play: the object
// table, the selected pen, brush and font, the saved levels with their world transforms, colours,
// fill mode, arc direction, text alignment, the path bracket, the open text object and one pushed
// clip state. Coordinates are mapped to page device units by the x/y scales and offsets of the
// transform, times s (page resolution over the 96 pixels per inch the metafile was drawn at).
// Enhanced metafiles map as GDI plays them: world transform, then the map mode's window and
// viewport, then the reference device (its pixels per millimetre) onto the header's frame.
#include "publishing/PDFMetafile.h"

#include <QChar>

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

namespace {

constexpr uint32_t kNoColor = 0xFFFFFFFF;

bool penVisibleStyle(uint32_t style) { return (style & 0xF) != 5; }

std::string dashFor(uint32_t style)
{
    switch (style & 0xF) {
    case 1: return "[8 8] 0";
    case 2: return "[2 2] 0";
    case 3: return "[8 2 2 2] 0";
    case 4: return "[8 2 2 2 2 2] 0";
    default: return "[] 0";
    }
}

// The records keep text in reading order; GDI lays right-to-left scripts out from the right. The
// page shows one line in that visual order: the resolved levels of a single-line bidirectional
// layout (strong letters, numbers next to their letters, neutrals between like runs), each run
// of a level and above reversed from the highest level down, brackets mirrored right-to-left.
std::u16string visualOrder(const std::u16string& text)
{
    auto rightToLeft = [](QChar::Direction d) { return d == QChar::DirR || d == QChar::DirAL; };
    const size_t n = text.size();
    std::vector<QChar::Direction> dir(n);
    bool anyRtl = false;
    for (size_t i = 0; i < n; ++i) {
        dir[i] = QChar::direction(char32_t(text[i]));
        anyRtl = anyRtl || rightToLeft(dir[i]);
    }
    if (!anyRtl)
        return text;
    int base = 0;
    for (QChar::Direction d : dir)
        if (d == QChar::DirL || rightToLeft(d)) {
            base = rightToLeft(d) ? 1 : 0;
            break;
        }
    // Strong and number levels first; -1 marks neutrals.
    std::vector<int> level(n, -1);
    int lastStrong = base;
    for (size_t i = 0; i < n; ++i) {
        if (rightToLeft(dir[i]))
            level[i] = lastStrong = 1;
        else if (dir[i] == QChar::DirL)
            level[i] = lastStrong = base == 1 ? 2 : 0;
        else if (dir[i] == QChar::DirEN || dir[i] == QChar::DirAN)
            level[i] = base == 1 || lastStrong == 1 ? 2 : 0;
    }
    for (size_t i = 0; i < n;) {
        if (level[i] >= 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && level[j] < 0)
            ++j;
        // Neutrals between two runs of one direction take it; otherwise the line's.
        int before = i > 0 ? level[i - 1] : base, after = j < n ? level[j] : base;
        int fill = (before & 1) == (after & 1) ? ((before & 1) ? 1 : std::min(before, after)) : base;
        for (size_t k = i; k < j; ++k)
            level[k] = fill;
        i = j;
    }
    std::u16string out = text;
    for (size_t i = 0; i < n; ++i)
        if (level[i] & 1)
            out[i] = char16_t(QChar::mirroredChar(char32_t(out[i])));
    int top = *std::max_element(level.begin(), level.end());
    for (int l = top; l >= 1; --l)
        for (size_t i = 0; i < n;) {
            if (level[i] < l) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < n && level[j] >= l)
                ++j;
            std::reverse(out.begin() + std::ptrdiff_t(i), out.begin() + std::ptrdiff_t(j));
            std::reverse(level.begin() + std::ptrdiff_t(i), level.begin() + std::ptrdiff_t(j));
            i = j;
        }
    return out;
}

std::string encodeText(const std::u16string& text, int charset)
{
    std::string out;
    if (charset == 2) {
        for (char16_t c : text)
            out += char(uint8_t(c));
        return out;
    }
    iconv_t cd = iconv_open(CodePageName(CodePageOfCharset(charset)).c_str(), "UTF-16LE");
    if (cd == iconv_t(-1)) {
        for (char16_t c : text)
            out += c < 256 ? char(c) : '?';
        return out;
    }
    // One character at a time so that an unmappable one becomes '?' and the rest survive.
    for (char16_t c : text) {
        char in[2] = {char(c & 0xFF), char(c >> 8)};
        char buf[8];
        char* ip = in;
        char* op = buf;
        size_t il = 2, ol = sizeof buf;
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || iconv(cd, nullptr, nullptr, &op, &ol) == size_t(-1)) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out += '?';
        } else {
            out.append(buf, size_t(op - buf));
        }
    }
    iconv_close(cd);
    return out;
}

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

struct TEMWParser::State {
    struct Object {
        int Kind = 0;  // 0 pen, 1 font, 2 brush
        TMfLogPen Pen;
        TMfLogBrush Brush;
        TMfLogFont Font;
    };
    // What the reference context keeps per saved level.
    struct Dc {
        TMfXForm XForm;
        // Window and viewport extents (0 until set): their ratio scales the page space in the
        // scalable map modes; the origins move it in every mode.
        QSize WinExt, VpExt;
        QPoint WinOrg, VpOrg;
        uint32_t MapMode = 1;
        std::optional<Object> Pen, Brush, Font;
    };
    static Object penObject(TMfLogPen p)
    {
        Object o;
        o.Kind = 0;
        o.Pen = std::move(p);
        return o;
    }
    static Object fontObject(TMfLogFont f)
    {
        Object o;
        o.Kind = 1;
        o.Font = std::move(f);
        return o;
    }
    static Object brushObject(TMfLogBrush b)
    {
        Object o;
        o.Kind = 2;
        o.Brush = std::move(b);
        return o;
    }
    // Cached page state at a "q", put back after the matching "Q".
    struct Snapshot {
        uint32_t Fill = kNoColor, Stroke = 0;
        double Width = 0;
        std::string Dash;
        int FontSelections = 0;
    };

    explicit State(TPDFPage& p) : page(p) {}

    TPDFPage& page;
    std::vector<uint8_t> data;
    std::optional<TMetafileReader> reader;
    double s = 1;
    double xscale = 1, yscale = 1, xoff = 0, yoff = 0;
    // Reference-device pixels to 96-dpi picture pixels (enhanced metafiles).
    double dsx = 1, dsy = 1, dox = 0, doy = 0;
    double pxPerMmX = 96 / 25.4, pxPerMmY = 96 / 25.4;
    QPoint cur;
    uint32_t penColor = 0, penStyle = 0;
    double penWidth = 0;
    uint32_t brushColor = 0xFFFFFF;
    bool nullBrush = false;
    uint32_t textColor = 0, bkColor = 0xFFFFFF;
    bool evenOdd = true, clockwise = false;
    int vAlign = 0, hAlign = 0;
    TMfLogFont font;
    bool fontChanged = true;
    int fontSelections = 0, selectedCharset = 0;
    std::vector<int> widths = std::vector<int>(256, 0);
    double fontSize = 12;
    uint32_t lastFill = kNoColor, strokeWritten = 0;
    double widthWritten = 0;
    bool inPath = false, inText = false, clipPushed = false;
    Snapshot clipSnap;
    std::map<uint32_t, Object> objects;
    Dc dc;
    std::vector<Dc> saved;
    std::map<std::pair<std::string, int>, bool> trueType;
    // WMF: objects take the lowest free slot.
    bool wmf = false;

    // ---- mapping --------------------------------------------------------------------------
    double X(double x) const { return x * xscale * s + xoff; }
    double Y(double y) const { return y * yscale * s + yoff; }
    double W(double w) const { return w * std::abs(xscale) * s; }
    double H(double h) const { return h * std::abs(yscale) * s; }

    // The world transform's scales and translations, then the map mode's page space, then the
    // reference device: the extents and origins count in whichever order their records come, and
    // survive a restored transform.
    void readTransform()
    {
        if (wmf) {
            // The window is mapped onto the picture's pixels.
            const TMetafileHeader& h = reader->Header();
            xscale = dc.WinExt.width() ? double(h.Width) / dc.WinExt.width() : 1;
            yscale = dc.WinExt.height() ? double(h.Height) / dc.WinExt.height() : 1;
            xoff = -dc.WinOrg.x() * xscale * s;
            yoff = -dc.WinOrg.y() * yscale * s;
            return;
        }
        // Logical units to page space, by map mode: metric modes count y upwards.
        double px = 1, py = 1;
        switch (dc.MapMode) {
        case 2: case 3: case 4: case 5: case 6: {
            static const double kMmPerUnit[] = {0.1, 0.01, 0.254, 0.0254, 25.4 / 1440};
            double mm = kMmPerUnit[dc.MapMode - 2];
            px = mm * pxPerMmX;
            py = -mm * pxPerMmY;
            break;
        }
        case 7: case 8:
            if (dc.WinExt.width() && dc.VpExt.width())
                px = double(dc.VpExt.width()) / dc.WinExt.width();
            if (dc.WinExt.height() && dc.VpExt.height())
                py = double(dc.VpExt.height()) / dc.WinExt.height();
            if (dc.MapMode == 7) {
                double m = std::min(std::abs(px), std::abs(py));
                px = std::copysign(m, px);
                py = std::copysign(m, py);
            }
            break;
        default: break;
        }
        double pox = dc.VpOrg.x() - dc.WinOrg.x() * px, poy = dc.VpOrg.y() - dc.WinOrg.y() * py;
        double wx = finiteOr(dc.XForm.M11, 1), wy = finiteOr(dc.XForm.M22, 1);
        double wdx = finiteOr(dc.XForm.Dx, 0), wdy = finiteOr(dc.XForm.Dy, 0);
        xscale = finiteOr(wx * px * dsx, 0);
        yscale = finiteOr(wy * py * dsy, 0);
        xoff = finiteOr(((wdx * px + pox) * dsx + dox) * s, 0);
        yoff = finiteOr(((wdy * py + poy) * dsy + doy) * s, 0);
    }

    // The reference device's pixels per millimetre, and its frame (0.01 mm) laid onto the picture's
    // 96-dpi size, as the player lays it onto its target; the bounds when the frame is empty.
    void setupDevice()
    {
        dsx = dsy = 1;
        dox = doy = 0;
        if (wmf)
            return;
        const TMetafileHeader& h = reader->Header();
        const TEmfReferenceDevice d = EmfReferenceDevice(h);
        pxPerMmX = d.PxPerMmX;
        pxPerMmY = d.PxPerMmY;
        const double l = d.Frame.left(), t = d.Frame.top(), w = d.Frame.width(), hh = d.Frame.height();
        dsx = h.Width > 0 ? h.Width / w : 1;
        dsy = h.Height > 0 ? h.Height / hh : 1;
        dox = -l * dsx;
        doy = -t * dsy;
    }

    // ---- colours --------------------------------------------------------------------------
    static double comp(uint32_t c, int shift) { return double((c >> shift) & 0xFF) / 255.0; }
    void fill(uint32_t c)
    {
        c &= 0xFFFFFF;
        if (c == lastFill)
            return;
        lastFill = c;
        page.SetRGBFillColor(comp(c, 0), comp(c, 8), comp(c, 16));
    }
    void stroke(uint32_t c)
    {
        c &= 0xFFFFFF;
        strokeWritten = c;
        page.SetRGBStrokeColor(comp(c, 0), comp(c, 8), comp(c, 16));
    }
    void lineWidth(double w)
    {
        widthWritten = w;
        page.SetLineWidth(w * s);
    }

    // ---- clip states ----------------------------------------------------------------------
    Snapshot snapshot() const { return {lastFill, strokeWritten, widthWritten, currentDash(), fontSelections}; }
    std::string currentDash() const { return dashFor(penStyle); }
    // After a "Q" the page's colours, width, dash and font are those of the "q".
    void restored(const Snapshot& at)
    {
        lastFill = at.Fill;
        strokeWritten = at.Stroke;
        if (penColor != at.Stroke)
            stroke(penColor);
        widthWritten = at.Width;
        if (penWidth != at.Width)
            lineWidth(penWidth);
        if (currentDash() != at.Dash) {
            // The page still believes the current pattern is in force: say the old one first.
            page.SetDash(at.Dash);
            page.SetDash(currentDash());
        }
        if (fontSelections != at.FontSelections)
            fontChanged = true;
    }
    void pushClip()
    {
        clipSnap = snapshot();
        clipPushed = true;
        page.GSave();
    }
    void popClip()
    {
        if (!clipPushed)
            return;
        bool text = inText;
        if (text)
            page.EndText();
        page.GRestore();
        clipPushed = false;
        restored(clipSnap);
        if (text) {
            page.BeginText();
            fill(textColor);
        }
    }

    // ---- text batch -----------------------------------------------------------------------
    // A changed font is selected by the next text itself, which knows the characters it needs.
    void openText()
    {
        page.BeginText();
        inText = true;
        fill(textColor);
    }
    void closeText()
    {
        if (!inText)
            return;
        page.EndText();
        inText = false;
        fill(brushColor);
    }

    // An installed face, or one fontconfig substitutes for the character set.
    bool isTrueType(const std::string& face, int charset)
    {
        auto it = trueType.find({face, charset});
        if (it != trueType.end())
            return it->second;
        int style = 0, matched = charset;
        std::string full;
        bool found = !face.empty() && MatchTrueTypeFont(face, style, matched, full);
        trueType[{face, charset}] = found;
        return found;
    }

    // The logical font's character set, or the one given for text it cannot carry.
    void selectFont(int charset = -1)
    {
        if (charset < 0)
            charset = font.CharSet;
        selectedCharset = charset == 1 ? 0 : charset;
        fontChanged = false;
        ++fontSelections;
        int style = (font.Italic ? 2 : 0) | (font.Weight >= 600 ? 1 : 0) | (font.StrikeOut ? 8 : 0) |
                    (font.Underline ? 4 : 0);
        // Cell heights (positive) and character heights (negative) both give the size.
        double size = std::abs(double(int64_t(font.Height) * 72 / 96) * yscale);
        if (!std::isfinite(size) || size < 0.5)
            size = font.Height == 0 ? 12 : 0.5;
        size = std::min(size, 10000.0);
        std::string upper = font.FaceName;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        std::string face = font.FaceName;
        if (!(upper == "ZAPFDINGBATS" || upper == "SYMBOL" || isTrueType(face, charset)))
            face = "Arial";
        try {
            page.SetActiveFont(face, style, size, charset);
        } catch (const TPDFException&) {
            page.SetActiveFont("Arial", style, size, charset);
        }
        fontSize = size;
        TPDFFont* f = page.Document().Fonts().CurrentFont();
        for (int c = 0; c < 256; ++c)
            widths[size_t(c)] = f ? int(std::lround(f->CharWidth(uint8_t(c)) * size * page.Scale())) : 0;
    }

    static int charsetCarrying(const std::u16string& text)
    {
        const auto unknown = std::count(text.begin(), text.end(), u'?');
        auto carries = [&](int charset) {
            std::string bytes = encodeText(text, charset);
            return std::count(bytes.begin(), bytes.end(), '?') == unknown;
        };
        if (carries(0))
            return 0;
        for (int charset : {238, 204, 161, 162, 186, 177, 178, 163, 222, 128, 134, 129, 136})
            if (carries(charset))
                return charset;
        return 0;
    }

    bool cjk()
    {
        TPDFFont* f = page.Document().Fonts().CurrentFont();
        return f && f->CJK;
    }

    // ---- painting -------------------------------------------------------------------------
    // A pen of width 0 is GDI's thinnest line, drawn as PDF's (width 0) too.
    bool penVisible() const { return penVisibleStyle(penStyle); }
    void paintOpen()
    {
        if (inPath)
            return;
        if (penVisible())
            page.Stroke();
        else
            page.NewPath();
    }
    void paintClosed()
    {
        if (inPath)
            return;
        if (nullBrush) {
            paintOpen();
            return;
        }
        fill(brushColor);
        if (penVisible())
            evenOdd ? page.EoFillAndStroke() : page.FillAndStroke();
        else
            evenOdd ? page.EoFill() : page.Fill();
    }
    void newPath()
    {
        if (!inPath)
            page.NewPath();
    }
    void moveTo(QPoint p) { page.MoveTo(X(p.x()), Y(p.y())); }
    void lineTo(QPoint p) { page.LineTo(X(p.x()), Y(p.y())); }
    void curveTo(QPoint a, QPoint b, QPoint c) { page.CurveTo(X(a.x()), Y(a.y()), X(b.x()), Y(b.y()), X(c.x()), Y(c.y())); }
    // The *TO records continue the figure inside a path bracket and start one outside.
    void startAtCurrent()
    {
        if (!inPath) {
            page.NewPath();
            moveTo(cur);
        }
    }

    // ---- objects --------------------------------------------------------------------------
    void applyPen(const TMfLogPen& p)
    {
        uint32_t color = p.Color & 0xFFFFFF;
        if (color != penColor) {
            penColor = color;
            stroke(color);
        }
        if ((p.Style & 0xF) != (penStyle & 0xF)) {
            penStyle = p.Style;
            page.SetDash(dashFor(penStyle));
        }
        penStyle = p.Style;
        double w = std::abs(double(p.Width) * xscale);
        if (!std::isfinite(w))
            w = 0;
        if (w != penWidth) {
            penWidth = w;
            lineWidth(w);
        }
    }
    void applyBrush(const TMfLogBrush& b)
    {
        // A BS_NULL brush from the object table paints nothing, as the stock null brush.
        nullBrush = b.Style == 1;
        uint32_t color = b.Color & 0xFFFFFF;
        if (color != brushColor) {
            brushColor = color;
            if (!inText)
                fill(color);
        }
    }
    void applyFont(const TMfLogFont& f)
    {
        if (f.FaceName != font.FaceName || f.Weight != font.Weight || f.Italic != font.Italic ||
            f.Underline != font.Underline || f.StrikeOut != font.StrikeOut || f.CharSet != font.CharSet ||
            f.Height != font.Height || f.Escapement != font.Escapement) {
            font = f;
            fontChanged = true;
        }
    }
    void apply(const Object& o)
    {
        if (o.Kind == 0)
            applyPen(o.Pen);
        else if (o.Kind == 2)
            applyBrush(o.Brush);
        else
            applyFont(o.Font);
    }
    void selectStock(uint32_t n)
    {
        Object o;
        switch (n) {
        case 0: case 1: case 2: case 3: case 4: {
            static const uint32_t kGreys[] = {0xFFFFFF, 0xAAAAAA, 0x808080, 0x404040, 0x000000};
            o.Kind = 2;
            o.Brush.Color = kGreys[n];
            dc.Brush = o;
            nullBrush = false;
            applyBrush(o.Brush);
            break;
        }
        case 5:
            o.Kind = 2;
            o.Brush.Style = 1;
            o.Brush.Color = 0xFFFFFF;
            dc.Brush = o;
            applyBrush(o.Brush);
            break;
        case 6: case 7:
            o.Pen.Color = n == 6 ? 0xFFFFFF : 0;
            o.Pen.Width = penWidth != 0 && xscale != 0 ? int32_t(std::clamp(penWidth / std::abs(xscale), 0.0, 1e6)) : 1;
            dc.Pen = o;
            applyPen(o.Pen);
            break;
        case 8:
            o.Pen.Style = 5;
            o.Pen.Color = penColor;
            o.Pen.Width = 0;
            dc.Pen = o;
            penStyle = 5;
            break;
        case 10: case 11: case 12: case 13: case 16: case 17: {
            o.Kind = 1;
            o.Font = font;
            o.Font.FaceName = "Arial";
            dc.Font = o;
            font.FaceName = "Arial";
            fontChanged = true;
            break;
        }
        default: break;
        }
    }
    void select(uint32_t index)
    {
        if (index & 0x80000000u) {
            selectStock(index & 0x7FFFFFFFu);
            return;
        }
        auto it = objects.find(index);
        if (it == objects.end())
            return;
        const Object& o = it->second;
        (o.Kind == 0 ? dc.Pen : o.Kind == 1 ? dc.Font : dc.Brush) = o;
        apply(o);
    }
    void store(uint32_t index, Object o)
    {
        if (objects.size() >= 65536 && !objects.count(index))
            return;  // a hostile table stays bounded
        objects[index] = std::move(o);
    }
    uint32_t wmfSlot() const
    {
        uint32_t i = 0;
        while (objects.count(i))
            ++i;
        return i;
    }

    void saveDc()
    {
        if (saved.size() < 4096)
            saved.push_back(dc);
    }
    void restoreDc(int32_t n)
    {
        int64_t target = n < 0 ? int64_t(saved.size()) + n : int64_t(n) - 1;
        if (target < 0 || target >= int64_t(saved.size()))
            return;
        dc = saved[size_t(target)];
        saved.resize(size_t(target));
        readTransform();
        popClip();
        if (dc.Pen)
            applyPen(dc.Pen->Pen);
        if (dc.Brush)
            applyBrush(dc.Brush->Brush);
        if (dc.Font)
            applyFont(dc.Font->Font);
    }

    // ---- shapes ---------------------------------------------------------------------------
    void poly(const std::vector<QPoint>& pts, bool closed)
    {
        if (pts.empty())
            return;
        newPath();
        moveTo(pts[0]);
        for (size_t i = 1; i < pts.size(); ++i)
            lineTo(pts[i]);
        if (closed) {
            if (!inPath)
                page.ClosePath();
            paintClosed();
        } else {
            paintOpen();
        }
    }
    void polyPoly(const std::vector<std::vector<QPoint>>& polys, bool closed)
    {
        newPath();
        for (const auto& pts : polys) {
            if (pts.empty())
                continue;
            moveTo(pts[0]);
            for (size_t i = 1; i < pts.size(); ++i)
                lineTo(pts[i]);
            if (closed)
                lineTo(pts[0]);
        }
        closed ? paintClosed() : paintOpen();
    }
    void bezier(const std::vector<QPoint>& pts)
    {
        if (pts.size() < 4)
            return;
        moveTo(pts[0]);
        for (size_t i = 1; i + 2 < pts.size(); i += 3)
            curveTo(pts[i], pts[i + 1], pts[i + 2]);
        paintOpen();
    }
    void bezierTo(const std::vector<QPoint>& pts)
    {
        if (pts.size() < 3)
            return;
        startAtCurrent();
        for (size_t i = 0; i + 2 < pts.size(); i += 3) {
            curveTo(pts[i], pts[i + 1], pts[i + 2]);
            cur = pts[i + 2];
        }
        paintOpen();
    }
    void lineTos(const std::vector<QPoint>& pts)
    {
        if (pts.empty())
            return;
        startAtCurrent();
        for (QPoint p : pts)
            lineTo(p);
        cur = pts.back();
        paintOpen();
    }
    void rectangle(const QRect& r)
    {
        page.Rectangle(X(r.left()), Y(r.top()), X(double(r.right()) - 1), Y(double(r.bottom()) - 1));
        paintClosed();
    }
    void ellipse(const QRect& r)
    {
        page.Ellipse(X(r.left()), Y(r.top()), X(r.right()), Y(r.bottom()));
        paintClosed();
    }
    void roundRect(const QRect& r, QSize corner)
    {
        page.RoundRect(std::round(X(r.left())), std::round(Y(r.top())), std::round(X(r.right())),
                       std::round(Y(r.bottom())), std::round(W(corner.width())), std::round(H(corner.height())));
        paintClosed();
    }
    // Point on the ellipse inscribed in r along the ray from its centre towards p.
    static QPointF onEllipse(const QRect& r, QPoint p)
    {
        double cx = (double(r.left()) + r.right()) / 2, cy = (double(r.top()) + r.bottom()) / 2;
        double a = std::abs(double(r.right()) - r.left()) / 2, b = std::abs(double(r.bottom()) - r.top()) / 2;
        if (a == 0 || b == 0)
            return QPointF(cx, cy);
        double t = std::atan2((p.y() - cy) / b, (p.x() - cx) / a);
        return QPointF(cx + a * std::cos(t), cy + b * std::sin(t));
    }
    enum ArcKind { kArc, kChord, kPie };
    void arc(const QRect& r, QPoint start, QPoint end, ArcKind kind)
    {
        if (clockwise)
            std::swap(start, end);
        double x1 = X(r.left()), y1 = Y(r.top()), x2 = X(r.right()), y2 = Y(r.bottom());
        if (kind == kPie) {
            page.Pie(x1, y1, x2, y2, X(start.x()), Y(start.y()), X(end.x()), Y(end.y()));
            paintClosed();
            return;
        }
        auto first = page.Arc(x1, y1, x2, y2, X(start.x()), Y(start.y()), X(end.x()), Y(end.y()));
        if (kind == kChord) {
            page.LineTo(first.first, first.second);
            paintClosed();
        } else {
            paintOpen();
        }
    }
    void arcTo(const QRect& r, QPoint start, QPoint end)
    {
        QPoint s0 = start, e0 = end;
        startAtCurrent();
        if (clockwise)
            std::swap(start, end);
        QPointF a = onEllipse(r, clockwise ? e0 : s0);
        page.LineTo(X(a.x()), Y(a.y()));
        page.Arc(X(r.left()), Y(r.top()), X(r.right()), Y(r.bottom()), X(start.x()), Y(start.y()), X(end.x()), Y(end.y()));
        QPointF b = onEllipse(r, clockwise ? s0 : e0);
        cur = QPoint(int(std::lround(std::clamp(b.x(), -2e9, 2e9))), int(std::lround(std::clamp(b.y(), -2e9, 2e9))));
        paintOpen();
    }
    void angleArc(QPoint centre, uint32_t radius, float startDeg, float sweepDeg)
    {
        double rad = std::min<double>(radius, 1e9);
        double st = finiteOr(startDeg, 0), sw = finiteOr(sweepDeg, 0);
        auto at = [&](double deg) {
            double t = deg * std::numbers::pi / 180;
            return QPointF(centre.x() + rad * std::cos(t), centre.y() - rad * std::sin(t));
        };
        startAtCurrent();
        QPointF a = at(st);
        page.LineTo(X(a.x()), Y(a.y()));
        double x1 = X(centre.x() - rad), y1 = Y(centre.y() - rad), x2 = X(centre.x() + rad), y2 = Y(centre.y() + rad);
        if (std::abs(sw) >= 360)
            page.Ellipse(x1, y1, x2, y2);
        else
            page.ArcByAngles(x1, y1, x2, y2, st, st + sw);
        QPointF b = at(st + sw);
        cur = QPoint(int(std::lround(std::clamp(b.x(), -2e9, 2e9))), int(std::lround(std::clamp(b.y(), -2e9, 2e9))));
        paintOpen();
    }
    void polyDraw(const std::vector<QPoint>& pts, const std::vector<uint8_t>& types)
    {
        newPath();
        if (!inPath)
            moveTo(cur);
        QPoint figure = cur;
        for (size_t i = 0; i < pts.size(); ++i) {
            uint8_t t = types[i];
            if ((t & ~1) == 6) {
                moveTo(pts[i]);
                figure = cur = pts[i];
                continue;
            }
            if (t & 4) {
                if (i + 2 >= pts.size())
                    break;
                curveTo(pts[i], pts[i + 1], pts[i + 2]);
                i += 2;
                t = types[i];
            } else if (t & 2) {
                lineTo(pts[i]);
            } else {
                continue;
            }
            cur = pts[i];
            if (t & 1) {
                lineTo(figure);
                cur = figure;
            }
        }
        paintOpen();
    }
    void pixel(QPoint p, uint32_t color)
    {
        if (inPath)
            return;
        color &= 0xFFFFFF;
        page.NewPath();
        bool colorChanged = color != penColor, widthChanged = penWidth != 1;
        if (colorChanged)
            stroke(color);
        if (widthChanged)
            lineWidth(1 / s);
        double x = X(p.x()), y = Y(p.y());
        page.MoveTo(x, y);
        page.LineTo(x + 0.01, y + 0.01);
        page.Stroke();
        if (widthChanged)
            lineWidth(penWidth);
        if (colorChanged)
            stroke(penColor);
    }

    // ---- images ---------------------------------------------------------------------------
    void image(const QImage& decoded, QRectF srcF, double x, double y, double w, double h, int kind)
    {
        if (decoded.isNull() || !(srcF.width() > 0 && srcF.height() > 0))
            return;
        QRect src = srcF.intersected(QRectF(decoded.rect())).toAlignedRect();
        QImage part = decoded.copy(src.intersected(decoded.rect()));
        if (part.isNull() || part.width() <= 0 || part.height() <= 0)
            return;
        if (w < 0) {
            part = part.mirrored(true, false);
            x += w;
            w = -w;
        }
        if (h < 0) {
            part = part.mirrored(false, true);
            y += h;
            h = -h;
        }
        if (!std::isfinite(x + y + w + h) || w == 0 || h == 0)
            return;
        TBitmap bitmap;
        bitmap.FromQImage(part.convertToFormat(QImage::Format_RGB888));
        int index = page.Document().AddImage(bitmap, kind);
        bool text = inText;
        closeText();
        page.ShowImage(index, x, y, w, h);
        if (text)
            openText();
    }

    // A blit without a source paints its rectangle with the brush.
    void fillBox(double x1, double y1, double x2, double y2)
    {
        bool text = inText;
        closeText();
        fill(brushColor);
        page.NewPath();
        page.Rectangle(x1, y1, x2, y2);
        page.Fill();
        if (text)
            openText();
    }
    void clipRect(const QRect& c)
    {
        popClip();
        pushClip();
        page.NewPath();
        page.Rectangle(X(c.left()), Y(c.top()), X(c.right()), Y(c.bottom()));
        page.Clip();
        page.NewPath();
    }

    // ---- text -----------------------------------------------------------------------------
    void text(const TMfText& t, bool wide)
    {
        size_t n = t.Text.size();
        if (n == 0)
            return;
        bool clip = (t.Options & 4) != 0, opaque = (t.Options & 2) != 0;
        double rx1 = X(t.Rect.left()), ry1 = Y(t.Rect.top()), rx2 = X(t.Rect.right()), ry2 = Y(t.Rect.bottom());
        Snapshot snap;
        if (!inPath && (clip || opaque)) {
            page.EndText();
            if (clip) {
                snap = snapshot();
                page.GSave();
                page.NewPath();
                page.Rectangle(rx1, ry1, rx2, ry2);
                page.Clip();
                page.NewPath();
            }
            if (opaque) {
                fill(bkColor);
                page.NewPath();
                page.Rectangle(rx1, ry1, rx2, ry2);
                page.Fill();
            }
            page.BeginText();
        }
        if (!inPath)
            fill(textColor);
        // Text in the default or Windows Latin set that Windows Latin cannot carry (GDI picks a
        // face by the characters): the first set whose code page carries it all.
        int charset = font.CharSet == 1 ? 0 : font.CharSet;
        if (wide && charset == 0)
            charset = charsetCarrying(t.Text);
        if (fontChanged || charset != selectedCharset)
            selectFont(charset);
        std::string bytes;
        if (wide) {
            // The code page of the set the page font was matched in, which its encoding names.
            TPDFFont* f = page.Document().Fonts().CurrentFont();
            bytes = encodeText(visualOrder(t.Text), font.CharSet == 2 || !f ? font.CharSet : f->Charset);
        } else {
            for (char16_t c : t.Text)
                bytes += char(uint8_t(c));
        }
        double tw = 0;
        for (unsigned char c : bytes)
            tw += widths[c];
        tw /= 1000;
        double th = H(std::abs(double(font.Height)));
        if (th == 0)
            th = fontSize * page.Scale();
        double refX = X(t.Reference.x()), refY = Y(t.Reference.y());
        double angle = font.Escapement / 10.0;
        double x, y;
        if (cjk()) {
            page.SetCharacterSpacing(-0.6);
            x = refX;
            y = refY;
        } else {
            if (!t.Dx.empty()) {
                double sum = 0;
                for (int32_t d : t.Dx)
                    sum += d;
                double spacing = (std::abs(xscale) * s * sum - 1 - tw) / double(n);
                if (std::isfinite(spacing))
                    page.SetCharacterSpacing(spacing);
            } else {
                page.SetCharacterSpacing(0);
            }
            // Aligned at the reference point along the text's own direction (writers fill the
            // record's bounds in differing units): the baseline's start, less the font size that
            // TextOut moves it down by before turning.
            double width = page.TextWidth(bytes);
            double along = hAlign == 1 ? -width / 2 : hAlign == 2 ? -width : 0;
            double down = vAlign == 1 ? th / 2 : vAlign == 2 ? 0 : th;
            double rad = angle * std::numbers::pi / 180, c = std::cos(rad), sn = std::sin(rad);
            x = refX + along * c + down * sn;
            y = refY - along * sn + down * c - fontSize * page.Scale();
        }
        if (std::isfinite(x) && std::isfinite(y))
            page.TextOut(x, y, angle, bytes);
        if (!inPath && clip) {
            page.EndText();
            page.GRestore();
            restored(snap);
            page.BeginText();
            fill(textColor);
        }
    }

    void setTextAlign(uint32_t a)
    {
        // Baseline and bottom both place the text's foot at the reference; centre before right.
        vAlign = (a & 24) ? 1 : 0;
        if (a & 8)
            vAlign = 2;
        hAlign = (a & 6) == 6 ? 1 : (a & 6) == 2 ? 2 : 0;
    }

    void emfRecord(const TMfRecord& r);
    void wmfRecord(const TMfRecord& r);
    void wmfBlit(const TMfRecord& r);
    void run();
};

namespace {

bool keepsText(uint32_t type)
{
    switch (type) {
    case emr::SETBKMODE: case emr::SETTEXTALIGN: case emr::SETTEXTCOLOR: case emr::SETBKCOLOR:
    case emr::MOVETOEX: case emr::SAVEDC: case emr::RESTOREDC: case emr::SELECTOBJECT:
    case emr::CREATEPEN: case emr::CREATEBRUSHINDIRECT: case emr::DELETEOBJECT: case emr::BITBLT:
    case emr::EXTCREATEFONTINDIRECTW: case emr::EXTTEXTOUTA: case emr::EXTTEXTOUTW:
        return true;
    default:
        return false;
    }
}

bool keepsWmfText(uint32_t type)
{
    switch (type) {
    case wmr::SETBKMODE: case wmr::SETTEXTALIGN: case wmr::SETTEXTCOLOR: case wmr::SETBKCOLOR:
    case wmr::MOVETO: case wmr::SAVEDC: case wmr::RESTOREDC: case wmr::SELECTOBJECT:
    case wmr::CREATEPENINDIRECT: case wmr::CREATEBRUSHINDIRECT: case wmr::CREATEFONTINDIRECT:
    case wmr::DELETEOBJECT: case wmr::TEXTOUT: case wmr::EXTTEXTOUT:
        return true;
    default:
        return false;
    }
}

}  // namespace

void TEMWParser::State::emfRecord(const TMfRecord& r)
{
    switch (r.Type) {
    case emr::POLYBEZIER: case emr::POLYBEZIER16:
        bezier(EmfPolyPoints(r, r.Type == emr::POLYBEZIER16));
        break;
    case emr::POLYGON: case emr::POLYGON16:
        poly(EmfPolyPoints(r, r.Type == emr::POLYGON16), true);
        break;
    case emr::POLYLINE: case emr::POLYLINE16:
        poly(EmfPolyPoints(r, r.Type == emr::POLYLINE16), false);
        break;
    case emr::POLYBEZIERTO: case emr::POLYBEZIERTO16:
        bezierTo(EmfPolyPoints(r, r.Type == emr::POLYBEZIERTO16));
        break;
    case emr::POLYLINETO: case emr::POLYLINETO16:
        lineTos(EmfPolyPoints(r, r.Type == emr::POLYLINETO16));
        break;
    case emr::POLYPOLYLINE: case emr::POLYPOLYLINE16:
        polyPoly(EmfPolyPolyPoints(r, r.Type == emr::POLYPOLYLINE16), false);
        break;
    case emr::POLYPOLYGON: case emr::POLYPOLYGON16:
        polyPoly(EmfPolyPolyPoints(r, r.Type == emr::POLYPOLYGON16), true);
        break;
    case emr::SETWINDOWEXTEX:
        dc.WinExt = r.SizeL(8);
        readTransform();
        break;
    case emr::SETVIEWPORTEXTEX:
        dc.VpExt = r.SizeL(8);
        readTransform();
        break;
    case emr::SETWINDOWORGEX:
        dc.WinOrg = r.PointL(8);
        readTransform();
        break;
    case emr::SETVIEWPORTORGEX:
        dc.VpOrg = r.PointL(8);
        readTransform();
        break;
    case emr::SETMAPMODE:
        dc.MapMode = r.U32(8);
        readTransform();
        break;
    case emr::SCALEVIEWPORTEXTEX: case emr::SCALEWINDOWEXTEX: {
        int64_t xn = r.I32(8), xd = r.I32(12), yn = r.I32(16), yd = r.I32(20);
        if (!xd || !yd)
            break;
        QSize& e = r.Type == emr::SCALEVIEWPORTEXTEX ? dc.VpExt : dc.WinExt;
        auto scaled = [](int64_t v, int64_t n, int64_t d) { return int(std::clamp<int64_t>(v * n / d, INT32_MIN, INT32_MAX)); };
        e = QSize(scaled(e.width(), xn, xd), scaled(e.height(), yn, yd));
        readTransform();
        break;
    }
    case emr::SETPIXELV:
        pixel(r.PointL(8), r.U32(16));
        break;
    case emr::SETPOLYFILLMODE: {
        uint32_t m = r.U32(8);
        if (m == 1 || m == 2)
            evenOdd = m == 1;
        break;
    }
    case emr::SETTEXTALIGN:
        setTextAlign(r.U32(8));
        break;
    case emr::SETTEXTCOLOR:
        textColor = r.U32(8) & 0xFFFFFF;
        if (inText)
            fill(textColor);
        break;
    case emr::SETBKCOLOR:
        bkColor = r.U32(8) & 0xFFFFFF;
        break;
    case emr::MOVETOEX:
        cur = r.PointL(8);
        if (inPath) {
            closeText();
            moveTo(cur);
        }
        break;
    case emr::EXCLUDECLIPRECT: case emr::EXTSELECTCLIPRGN:
        popClip();
        break;
    case emr::INTERSECTCLIPRECT:
        clipRect(r.RectL(8));
        break;
    case emr::SAVEDC:
        saveDc();
        break;
    case emr::RESTOREDC:
        restoreDc(r.I32(8));
        break;
    case emr::SETWORLDTRANSFORM:
        dc.XForm = EmfXForm(r, 8);
        readTransform();
        break;
    case emr::MODIFYWORLDTRANSFORM: {
        TMfXForm x = EmfXForm(r, 8);
        uint32_t mode = r.U32(32);
        auto from = [](const QTransform& t) {
            return TMfXForm{float(t.m11()), float(t.m12()), float(t.m21()), float(t.m22()), float(t.dx()), float(t.dy())};
        };
        if (mode == 1)
            dc.XForm = TMfXForm{};
        else if (mode == 2)
            dc.XForm = from(x.ToQTransform() * dc.XForm.ToQTransform());
        else if (mode == 3)
            dc.XForm = from(dc.XForm.ToQTransform() * x.ToQTransform());
        else
            dc.XForm = x;
        readTransform();
        break;
    }
    case emr::SELECTOBJECT:
        select(r.U32(8));
        break;
    case emr::CREATEPEN: case emr::EXTCREATEPEN:
        store(r.U32(8), penObject(r.Type == emr::CREATEPEN ? EmfCreatePen(r) : EmfExtCreatePen(r)));
        break;
    case emr::CREATEBRUSHINDIRECT:
        store(r.U32(8), brushObject(EmfCreateBrush(r)));
        break;
    case emr::EXTCREATEFONTINDIRECTW:
        store(r.U32(8), fontObject(EmfCreateFont(r)));
        break;
    case emr::DELETEOBJECT:
        objects.erase(r.U32(8));
        break;
    case emr::ANGLEARC:
        angleArc(r.PointL(8), r.U32(16), r.F32(20), r.F32(24));
        break;
    case emr::ELLIPSE:
        ellipse(r.RectL(8));
        break;
    case emr::RECTANGLE:
        rectangle(r.RectL(8));
        break;
    case emr::ROUNDRECT:
        roundRect(r.RectL(8), r.SizeL(24));
        break;
    case emr::ARC:
        arc(r.RectL(8), r.PointL(24), r.PointL(32), kArc);
        break;
    case emr::CHORD:
        arc(r.RectL(8), r.PointL(24), r.PointL(32), kChord);
        break;
    case emr::PIE:
        arc(r.RectL(8), r.PointL(24), r.PointL(32), kPie);
        break;
    case emr::LINETO: {
        QPoint p = r.PointL(8);
        if (!inPath)
            moveTo(cur);
        lineTo(p);
        cur = p;
        paintOpen();
        break;
    }
    case emr::ARCTO:
        arcTo(r.RectL(8), r.PointL(24), r.PointL(32));
        break;
    case emr::POLYDRAW: case emr::POLYDRAW16: {
        std::vector<QPoint> pts;
        std::vector<uint8_t> types;
        EmfPolyDraw(r, r.Type == emr::POLYDRAW16, pts, types);
        polyDraw(pts, types);
        break;
    }
    case emr::SETARCDIRECTION:
        clockwise = r.U32(8) != 1;
        break;
    case emr::BEGINPATH:
        inPath = true;
        page.NewPath();
        moveTo(cur);
        break;
    case emr::ENDPATH:
        inPath = false;
        break;
    case emr::CLOSEFIGURE:
        page.ClosePath();
        break;
    case emr::FILLPATH:
        inPath = false;
        if (nullBrush) {
            page.NewPath();
        } else {
            fill(brushColor);
            evenOdd ? page.EoFill() : page.Fill();
        }
        break;
    case emr::STROKEANDFILLPATH:
        inPath = false;
        paintClosed();
        break;
    case emr::STROKEPATH:
        inPath = false;
        paintOpen();
        break;
    case emr::SELECTCLIPPATH:
        popClip();
        pushClip();
        page.Clip();
        page.NewPath();
        inPath = false;
        break;
    case emr::ABORTPATH:
        page.NewPath();
        inPath = false;
        break;
    case emr::BITBLT: {
        QRect d(QPoint(r.I32(24), r.I32(28)), QSize(r.I32(32), r.I32(36)));
        TMfDib dib = r.Size >= 100 ? EmfDib(r, 84) : TMfDib{};
        if (dib.Present()) {
            QImage img = DecodeDib(dib);
            image(img, DibSource(dib, img, r.I32(44), r.I32(48), d.width(), d.height()), X(d.x()), Y(d.y()), W(d.width()),
                  H(d.height()), 0);
            break;
        }
        fillBox(X(d.x()), Y(d.y()), X(double(d.x()) + d.width()), Y(double(d.y()) + d.height()));
        break;
    }
    case emr::STRETCHBLT: {
        TMfDib dib = EmfDib(r, 84);
        if (!dib.Present())
            break;
        QImage img = DecodeDib(dib);
        image(img, DibSource(dib, img, r.I32(44), r.I32(48), r.I32(100), r.I32(104)), X(r.I32(24)), Y(r.I32(28)),
              r.I32(32) * xscale * s, r.I32(36) * yscale * s, 0);
        break;
    }
    case emr::SETDIBITSTODEVICE: {
        TMfDib dib = EmfDib(r, 48);
        if (!dib.Present())
            break;
        QImage img = DecodeDib(dib);
        int cx = r.I32(40), cy = r.I32(44);
        image(img, DibSource(dib, img, r.I32(32), r.I32(36), cx, cy), X(r.I32(24)), Y(r.I32(28)), cx * xscale * s,
              cy * yscale * s, 1);
        break;
    }
    case emr::STRETCHDIBITS: {
        TMfDib dib = EmfDib(r, 48);
        if (!dib.Present())
            break;
        QImage img = DecodeDib(dib);
        image(img, DibSource(dib, img, r.I32(32), r.I32(36), r.I32(40), r.I32(44)), X(r.I32(24)), Y(r.I32(28)),
              r.I32(72) * xscale * s, r.I32(76) * yscale * s, 1);
        break;
    }
    case emr::EXTTEXTOUTA: case emr::EXTTEXTOUTW:
        text(EmfText(r), r.Type == emr::EXTTEXTOUTW);
        break;
    default:
        break;
    }
}

// WMF boxes are stored bottom, right, top, left.
static QRect wmfBox(const TMfRecord& r, uint32_t first)
{
    return RectFromLTRB(r.Param(first + 3), r.Param(first + 2), r.Param(first + 1), r.Param(first));
}

void TEMWParser::State::wmfRecord(const TMfRecord& r)
{
    using namespace wmr;
    auto create = [&](Object o) { store(wmfSlot(), std::move(o)); };
    switch (r.Type) {
    case SETBKCOLOR: bkColor = r.U32(6) & 0xFFFFFF; break;
    case SETTEXTCOLOR:
        textColor = r.U32(6) & 0xFFFFFF;
        if (inText)
            fill(textColor);
        break;
    case SETPOLYFILLMODE: {
        uint16_t m = r.UParam(0);
        if (m == 1 || m == 2)
            evenOdd = m == 1;
        break;
    }
    case SETTEXTALIGN: setTextAlign(r.UParam(0)); break;
    case SETWINDOWORG: dc.WinOrg = QPoint(r.Param(1), r.Param(0)); readTransform(); break;
    case SETWINDOWEXT: dc.WinExt = QSize(r.Param(1), r.Param(0)); readTransform(); break;
    case OFFSETWINDOWORG: dc.WinOrg += QPoint(r.Param(1), r.Param(0)); readTransform(); break;
    case SCALEWINDOWEXT: {
        int yd = r.Param(0), yn = r.Param(1), xd = r.Param(2), xn = r.Param(3);
        if (xd && yd) {
            dc.WinExt = QSize(int(std::clamp<int64_t>(int64_t(dc.WinExt.width()) * xn / xd, -32768, 32767)),
                              int(std::clamp<int64_t>(int64_t(dc.WinExt.height()) * yn / yd, -32768, 32767)));
            readTransform();
        }
        break;
    }
    case MOVETO: cur = QPoint(r.Param(1), r.Param(0)); break;
    case LINETO: {
        QPoint p(r.Param(1), r.Param(0));
        page.NewPath();
        moveTo(cur);
        lineTo(p);
        cur = p;
        paintOpen();
        break;
    }
    case EXCLUDECLIPRECT: case SELECTCLIPREGION: popClip(); break;
    case INTERSECTCLIPRECT: clipRect(wmfBox(r, 0)); break;
    case ARC: case PIE: case CHORD:
        arc(wmfBox(r, 4), QPoint(r.Param(3), r.Param(2)), QPoint(r.Param(1), r.Param(0)),
            r.Type == ARC ? kArc : r.Type == PIE ? kPie : kChord);
        break;
    case ELLIPSE: page.NewPath(); ellipse(wmfBox(r, 0)); break;
    case RECTANGLE: page.NewPath(); rectangle(wmfBox(r, 0)); break;
    case ROUNDRECT: page.NewPath(); roundRect(wmfBox(r, 2), QSize(r.Param(1), r.Param(0))); break;
    case PATBLT: {
        double x = r.Param(5), y = r.Param(4);
        fillBox(X(x), Y(y), X(x + r.Param(3)), Y(y + r.Param(2)));
        break;
    }
    case SAVEDC: saveDc(); break;
    case RESTOREDC: restoreDc(r.Param(0)); break;
    case SETPIXEL: pixel(QPoint(r.Param(3), r.Param(2)), r.U32(6)); break;
    case TEXTOUT: text(WmfTextOut(r), false); break;
    case EXTTEXTOUT: text(WmfExtTextOut(r), false); break;
    case POLYGON: poly(WmfPolyPoints(r), true); break;
    case POLYLINE: poly(WmfPolyPoints(r), false); break;
    case POLYPOLYGON: polyPoly(WmfPolyPolyPoints(r), true); break;
    case SELECTOBJECT: select(r.UParam(0)); break;
    case DELETEOBJECT: objects.erase(r.UParam(0)); break;
    case CREATEPENINDIRECT: create(penObject(WmfCreatePen(r))); break;
    case CREATEBRUSHINDIRECT: create(brushObject(WmfCreateBrush(r))); break;
    case CREATEFONTINDIRECT: create(fontObject(WmfCreateFont(r))); break;
    // Objects not drawn here still take their slot in the table.
    case DIBCREATEPATTERNBRUSH: case CREATEPATTERNBRUSH: case CREATEREGION: case CREATEPALETTE: {
        Object o;
        o.Kind = 3;
        create(std::move(o));
        break;
    }
    case DIBBITBLT: case DIBSTRETCHBLT: case STRETCHDIB: case SETDIBTODEV: case BITBLT: case STRETCHBLT:
        wmfBlit(r);
        break;
    default: break;
    }
}

void TEMWParser::State::wmfBlit(const TMfRecord& r)
{
    using namespace wmr;
    // Records without a bitmap have one parameter word more than their function's high byte says.
    bool noBitmap = r.Size / 2 == uint32_t((r.Type >> 8) + 3);
    auto show = [&](const TMfDib& dib, QRectF src, QRectF dest, bool fromBottom) {
        QImage img = DecodeDib(dib);
        if (fromBottom)
            src = DibSource(dib, img, src.x(), src.y(), src.width(), src.height());
        image(img, src, X(dest.x()), Y(dest.y()), dest.width() * xscale * s, dest.height() * yscale * s, 1);
    };
    auto box = [&](double x, double y, double w, double h) { fillBox(X(x), Y(y), X(x + w), Y(y + h)); };
    switch (r.Type) {
    case DIBBITBLT: case BITBLT:
        if (noBitmap)
            box(r.Param(8), r.Param(7), r.Param(6), r.Param(5));
        else if (r.Type == DIBBITBLT)
            show(WmfDib(r, 22), QRectF(r.Param(3), r.Param(2), r.Param(5), r.Param(4)),
                 QRectF(r.Param(7), r.Param(6), r.Param(5), r.Param(4)), false);
        break;
    case DIBSTRETCHBLT: case STRETCHBLT:
        if (noBitmap)
            box(r.Param(10), r.Param(9), r.Param(8), r.Param(7));
        else if (r.Type == DIBSTRETCHBLT)
            show(WmfDib(r, 26), QRectF(r.Param(5), r.Param(4), r.Param(3), r.Param(2)),
                 QRectF(r.Param(9), r.Param(8), r.Param(7), r.Param(6)), false);
        break;
    case STRETCHDIB:
        show(WmfDib(r, 28), QRectF(r.Param(6), r.Param(5), r.Param(4), r.Param(3)),
             QRectF(r.Param(10), r.Param(9), r.Param(8), r.Param(7)), true);
        break;
    case SETDIBTODEV:
        show(WmfDib(r, 24), QRectF(r.Param(4), r.Param(3), r.Param(6), r.Param(5)),
             QRectF(r.Param(8), r.Param(7), r.Param(6), r.Param(5)), true);
        break;
    default: break;
    }
}

void TEMWParser::State::run()
{
    xscale = yscale = 1;
    xoff = yoff = 0;
    nullBrush = false;
    inText = inPath = clipPushed = false;
    objects.clear();
    saved.clear();
    dc = Dc{};
    wmf = !reader->IsEmf();
    setupDevice();
    if (wmf) {
        const QRect& box = reader->Header().Box;
        dc.WinOrg = box.topLeft();
        dc.WinExt = QSize(box.right() - box.left(), box.bottom() - box.top());
    }
    readTransform();
    // GDI starts with the black pen of width 0; the page's own width is 1 point.
    penWidth = 0;
    lineWidth(0);
    reader->Rewind();
    TMfRecord r;
    try {
        while (reader->Next(r)) {
            if (reader->IsEmf()) {
                if (r.Type == emr::EOF_)
                    break;
                if (inText && !keepsText(r.Type))
                    closeText();
                if ((r.Type == emr::EXTTEXTOUTA || r.Type == emr::EXTTEXTOUTW) && !inText)
                    openText();
                emfRecord(r);
            } else {
                if (inText && !keepsWmfText(r.Type))
                    closeText();
                if ((r.Type == wmr::TEXTOUT || r.Type == wmr::EXTTEXTOUT) && !inText)
                    openText();
                wmfRecord(r);
            }
        }
    } catch (...) {
        // Leave the page usable: no open text object, no clip state of ours.
        if (inText)
            page.EndText();
        inText = false;
        if (clipPushed)
            page.GRestore();
        clipPushed = false;
        throw;
    }
    closeText();
    if (clipPushed) {
        page.GRestore();
        clipPushed = false;
    }
}

TEMWParser::TEMWParser(TPDFPage& page) : st_(std::make_unique<State>(page))
{
    st_->s = page.Document().Resolution / double(kMetafileDpi);
    if (!(st_->s > 0))
        st_->s = 1.0 / kMetafileDpi;
}

TEMWParser::~TEMWParser() = default;

void TEMWParser::LoadMetafile(std::span<const uint8_t> metafile)
{
    st_->reader.reset();
    st_->data.assign(metafile.begin(), metafile.end());
    if (!st_->data.empty())
        st_->reader.emplace(std::span<const uint8_t>(st_->data));
}

std::pair<int, int> TEMWParser::GetMetafileSize()
{
    if (!st_->reader)
        throw TPDFException("Metafile not loaded");
    const TMetafileHeader& h = st_->reader->Header();
    // The picture's size as the player shows it: an enhanced metafile's frame, a Windows
    // metafile's box (its bounds would leave out the margin and the reference device).
    double w = h.Width, hh = h.Height;
    auto clampInt = [](double v) { return int(std::clamp(std::round(v), -1e9, 1e9)); };
    return {clampInt(w * st_->s), clampInt(hh * st_->s)};
}

void TEMWParser::Execute()
{
    if (!st_->reader)
        throw TPDFException("Metafile not loaded");
    st_->run();
}

void ConvertMetafileToPage(TPDFPage& page, std::span<const uint8_t> metafile)
{
    TEMWParser parser(page);
    parser.LoadMetafile(metafile);
    auto [w, h] = parser.GetMetafileSize();
    if (w < 1 || h < 1)
        return;
    parser.Execute();
}
