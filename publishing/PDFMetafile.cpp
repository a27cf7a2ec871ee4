// Metafile records to PDF page operations.
//
// The drawing state mirrors what a GDI device context keeps while the records play: the object
// table, the selected pen, brush and font, the saved levels with their world transforms, colours,
// fill mode, arc direction, text alignment, the path bracket, the open text object and one pushed
// clip state. Coordinates are mapped to page device units by one affine transform, times s (page
// resolution over the 96 pixels per inch the metafile was drawn at). Enhanced metafiles map as the
// player plays them: world transform (rotation and shear included), then the map mode's window
// and viewport, then the reference device (its pixels per millimetre) onto the header's frame.
// The page's boxes, ellipses and arcs are axis-aligned: under a rotated or sheared transform those
// shapes are built in logical units and mapped point by point.
#include "publishing/PDFMetafile.h"

#include "imaging/MetafilePlayer.h"

#include <QChar>
#include <QPainterPath>

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

namespace {

// fill() masks colours to 24 bits before comparing, so this value equals no real colour and the
// first fill is sure to be written to the page.
constexpr uint32_t kNoColor = 0xFFFFFFFF;
constexpr uint32_t kGlyphIndex = 0x10;  // ETO_GLYPH_INDEX

// The low four bits hold the line style and 5 is PS_NULL, the invisible pen. The higher bits of an
// extended pen's style carry caps, joins and the pen type, and are masked off.
bool penVisibleStyle(uint32_t style) { return (style & 0xF) != 5; }

// Each string is a PDF dash array with its phase: lengths on and off in turn. Solid, null and any
// other style fall to the empty array, which PDF draws as an unbroken line. Only the low four bits
// count, as in penVisibleStyle.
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
    // Unicode gives Arabic letters a direction class of their own, apart from Hebrew's, so both
    // have to be tested.
    auto rightToLeft = [](QChar::Direction d) { return d == QChar::DirR || d == QChar::DirAL; };
    const size_t n = text.size();
    std::vector<QChar::Direction> dir(n);
    bool anyRtl = false;
    for (size_t i = 0; i < n; ++i) {
        dir[i] = QChar::direction(char32_t(text[i]));
        anyRtl = anyRtl || rightToLeft(dir[i]);
    }
    // Text without a right-to-left letter goes back untouched. Past this point the text is known
    // to be non-empty and to hold at least one strong letter, which the search for the base
    // direction and the maximum further down rely on.
    if (!anyRtl)
        return text;
    int base = 0;
    // The first strong letter sets the direction of the line. Digits and punctuation ahead of it
    // are passed over.
    for (QChar::Direction d : dir)
        if (d == QChar::DirL || rightToLeft(d)) {
            base = rightToLeft(d) ? 1 : 0;
            break;
        }
    // Strong and number levels first; -1 marks neutrals.
    std::vector<int> level(n, -1);
    // Holds the level last given to a letter. A number that follows a right-to-left letter gets
    // level 2, so that it keeps reading left to right inside the reversed run.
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
        // Levels of equal parity run the same way. Between 0 and 2 the gap takes 0, between two 2s
        // it takes 2, between two 1s it takes 1. Between 1 and 2 the parities differ and the
        // line's own level is used.
        int fill = (before & 1) == (after & 1) ? ((before & 1) ? 1 : std::min(before, after)) : base;
        for (size_t k = i; k < j; ++k)
            level[k] = fill;
        i = j;
    }
    std::u16string out = text;
    // Only odd levels read right to left, so only there does an opening bracket have to become a
    // closing one.
    for (size_t i = 0; i < n; ++i)
        if (level[i] & 1)
            out[i] = char16_t(QChar::mirroredChar(char32_t(out[i])));
    int top = *std::max_element(level.begin(), level.end());
    // With A and B standing for right-to-left letters, "AB 12" has the levels 1 1 1 2 2. The pass
    // for level 2 turns 12 into 21, and the pass for level 1 reverses the whole line, giving "12
    // BA": the digits are turned twice and read correctly again.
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
            // The levels move with their characters, so the next lower pass still finds each level
            // beside the character it belongs to.
            std::reverse(level.begin() + std::ptrdiff_t(i), level.begin() + std::ptrdiff_t(j));
            i = j;
        }
    return out;
}

// Returns the bytes the page font is shown with. Set 2 is the symbol set, which has no code page:
// the low byte of each unit is the glyph code, so 0xF041 and 0x41 both give 0x41.
std::string encodeText(const std::u16string& text, int charset)
{
    std::string out;
    if (charset == 2) {
        for (char16_t c : text)
            out += char(uint8_t(c));
        return out;
    }
    iconv_t cd = iconv_open(CodePageName(CodePageOfCharset(charset)).c_str(), "UTF-16LE");
    // Without a converter for the code page, characters below 256 are kept as single bytes and the
    // others become question marks.
    if (cd == iconv_t(-1)) {
        for (char16_t c : text)
            out += c < 256 ? char(c) : '?';
        return out;
    }
    // One character at a time so that an unmappable one becomes '?' and the rest survive.
    for (char16_t c : text) {
        // The bytes are laid out low first whatever the machine's own order, to match the UTF-16LE
        // named when the converter was opened.
        char in[2] = {char(c & 0xFF), char(c >> 8)};
        char buf[8];
        char* ip = in;
        char* op = buf;
        size_t il = 2, ol = sizeof buf;
        // The second call flushes what a stateful encoding holds back, such as a shift sequence,
        // so that each character's bytes are complete on their own. A result too long for the
        // buffer also counts as a failure and gives a question mark.
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || iconv(cd, nullptr, nullptr, &op, &ol) == size_t(-1)) {
            // Puts the converter back in its initial state, so that a failed character cannot
            // affect the one after it.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out += '?';
        } else {
            out.append(buf, size_t(op - buf));
        }
    }
    iconv_close(cd);
    return out;
}

// std::clamp lets NaN through and std::lround has no defined result for it, so values are filtered
// here before they are clamped and rounded.
double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

// Everything a playback needs, in two layers: what the records have selected (pen, brush, font,
// transform) and what was last written to the page (lastFill, strokeWritten, widthWritten, the
// selected font). The second layer saves repeated operators, and it has to be set back whenever a
// "Q" undoes them on the page.
struct TEMWParser::State {
    // One entry of the object table. Only the member that Kind names carries data; the others keep
    // their defaults.
    struct Object {
        int Kind = 0;  // 0 pen, 1 font, 2 brush
        TMfLogPen Pen;
        TMfLogBrush Brush;
        TMfLogFont Font;
    };
    // What the reference context keeps per saved level.
    struct Dc {
        TMfXForm XForm;
        // Window and viewport extents (1 x 1 until set, as GDI starts them): their ratio scales
        // the page space in the scalable map modes; the origins move it in every mode.
        QSize WinExt{1, 1}, VpExt{1, 1};
        QPoint WinOrg, VpOrg;
        // Mode 1 is MM_TEXT, GDI's starting mode, in which one logical unit is one device pixel.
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
        // These are the values the page really had, not the ones selected. FontSelections is a
        // counter: if it has moved on by the time of the "Q", some other font was selected in
        // between.
        uint32_t Fill = kNoColor, Stroke = 0;
        double Width = 0;
        std::string Dash;
        int FontSelections = 0;
    };

    explicit State(TPDFPage& p) : page(p) {}

    TPDFPage& page;
    // The reader is built over a span of these bytes, so they have to stay in place as long as it
    // is in use. LoadMetafile drops the reader before it replaces them.
    std::vector<uint8_t> data;
    std::optional<TMetafileReader> reader;
    // Page units per metafile pixel: at a page resolution of 72 it is 72 / 96 = 0.75.
    double s = 1;
    // Logical units to page device units.
    QTransform m;
    // Reference-device pixels to 96-dpi picture pixels (enhanced metafiles).
    TEmfReferenceDevice device;
    QTransform deviceToPicture;
    QPoint cur;
    uint32_t penColor = 0, penStyle = 0;
    // In 96-dpi pixels rather than page units; lineWidth() multiplies by s on the way out.
    // widthWritten uses the same unit, so the two can be compared directly.
    double penWidth = 0;
    // Colours are kept as the records store them, with red in the lowest byte and blue in the
    // third.
    uint32_t brushColor = 0xFFFFFF;
    bool nullBrush = false;
    uint32_t textColor = 0, bkColor = 0xFFFFFF;
    bool evenOdd = true, clockwise = false;
    // vAlign is 0 for top, 1 for middle and 2 for the foot of the text; hAlign is 0 for left, 1
    // for centre and 2 for right.
    int vAlign = 0, hAlign = 0;
    TMfLogFont font;
    // Set when the selected font and the page's font may differ. The page's font is changed only
    // when the next text is drawn, so fonts selected and replaced without drawing cost nothing.
    bool fontChanged = true;
    int fontSelections = 0, selectedCharset = 0;
    // Advance widths by byte code for the font last selected, in thousandths of a page unit;
    // text() divides their sum by 1000.
    std::vector<int> widths = std::vector<int>(256, 0);
    double fontSize = 12;
    // The transform's y scale the font was sized for.
    double fontScale = 0;
    uint32_t lastFill = kNoColor, strokeWritten = 0;
    double widthWritten = 0;
    bool inPath = false, inText = false, clipPushed = false;
    // Meaningful only while clipPushed is set. There is room for one snapshot, so clip states of
    // this kind do not nest.
    Snapshot clipSnap;
    std::map<uint32_t, Object> objects;
    Dc dc;
    std::vector<Dc> saved;
    std::map<std::pair<std::string, int>, bool> trueType;
    // WMF: objects take the lowest free slot.
    bool wmf = false;

    // ---- mapping --------------------------------------------------------------------------
    QPointF map(QPointF p) const { return m.map(p); }
    // Whether the transform keeps the axes, so that the page's own boxes and arcs fit.
    bool axes() const { return m.m12() == 0 && m.m21() == 0; }
    // Page device units per logical unit along the logical x and y axes.
    double xs() const { return std::hypot(m.m11(), m.m12()); }
    // The length of the mapped unit vector, so it stays positive for a mirrored axis and is
    // correct under rotation. A plain y scale of -2 gives 2.
    double ys() const { return std::hypot(m.m21(), m.m22()); }

    // The world transform, then the map mode's page space, then the reference device, as the
    // player maps them: the extents and origins count in whichever order their records come, and
    // survive a restored transform.
    void readTransform()
    {
        if (wmf) {
            // The window is mapped onto the picture's pixels.
            const TMetafileHeader& h = reader->Header();
            // With a picture 200 pixels wide and a window 1000 units wide sx is 0.2. At s = 0.75
            // and origin 0, logical x 500 lands at 500 * 0.2 * 0.75 = 75. A negative extent flips
            // its axis, and an extent of zero falls back to a scale of 1 instead of dividing by
            // zero.
            const double sx = dc.WinExt.width() ? double(h.Width) / dc.WinExt.width() : 1;
            const double sy = dc.WinExt.height() ? double(h.Height) / dc.WinExt.height() : 1;
            m = QTransform(sx * s, 0, 0, sy * s, -dc.WinOrg.x() * sx * s, -dc.WinOrg.y() * sy * s);
            return;
        }
        const QTransform pageSpace =
            EmfPageTransform(int(dc.MapMode), dc.WinOrg, dc.WinExt, dc.VpOrg, dc.VpExt, device);
        // Qt multiplies points from the left, so the factors apply in reading order: world, page
        // space, device to picture, and page resolution last.
        m = SaneTransform(dc.XForm.ToQTransform() * pageSpace * deviceToPicture) * QTransform::fromScale(s, s);
    }

    // The reference device's pixels per millimetre, and its frame (0.01 mm) laid onto the picture's
    // 96-dpi size, as the player lays it onto its target; the bounds when the frame is empty.
    void setupDevice()
    {
        // Both are reset first, so that nothing from an earlier metafile remains. Windows
        // metafiles do not use them, and an enhanced one with an empty picture size keeps the
        // identity transform.
        device = TEmfReferenceDevice{};
        deviceToPicture = QTransform();
        if (wmf)
            return;
        const TMetafileHeader& h = reader->Header();
        device = EmfReferenceDevice(h);
        if (h.Width > 0 && h.Height > 0)
            deviceToPicture = EmfDeviceTransform(device, QRectF(0, 0, h.Width, h.Height));
    }

    // ---- colours --------------------------------------------------------------------------
    static double comp(uint32_t c, int shift) { return double((c >> shift) & 0xFF) / 255.0; }
    void fill(uint32_t c)
    {
        // Drops the top byte, which holds flags in a GDI colour value and would make equal colours
        // compare as different.
        c &= 0xFFFFFF;
        if (c == lastFill)
            return;
        // Text, backgrounds and brushes share this one fill colour. Each painter therefore calls
        // fill() just before it paints instead of relying on what was set earlier.
        lastFill = c;
        page.SetRGBFillColor(comp(c, 0), comp(c, 8), comp(c, 16));
    }
    // Writes without comparing, unlike fill(); the callers test for a change themselves.
    // strokeWritten may differ from penColor for a moment while pixel() borrows the stroke colour.
    void stroke(uint32_t c)
    {
        c &= 0xFFFFFF;
        strokeWritten = c;
        page.SetRGBStrokeColor(comp(c, 0), comp(c, 8), comp(c, 16));
    }
    void lineWidth(double w)
    {
        // Stored unscaled, so that it can be compared with penWidth.
        widthWritten = w;
        page.SetLineWidth(w * s);
    }

    // ---- clip states ----------------------------------------------------------------------
    Snapshot snapshot() const { return {lastFill, strokeWritten, widthWritten, currentDash(), fontSelections}; }
    std::string currentDash() const { return dashFor(penStyle); }
    // After a "Q" the page's colours, width, dash and font are those of the "q".
    void restored(const Snapshot& at)
    {
        // The fill colour is only noted here, because the next painter's fill() compares against
        // it and writes when needed. Stroke colour, width and dash are written at once, since
        // paintOpen() strokes without checking them.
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
        // The "Q" has brought back the font of the "q" while the fields here describe a later one,
        // so the next text has to select again.
        if (fontSelections != at.FontSelections)
            fontChanged = true;
    }
    // The snapshot is taken before the "q" and overwrites the last one, so callers run popClip()
    // first to keep "q" and "Q" in pairs.
    void pushClip()
    {
        clipSnap = snapshot();
        clipPushed = true;
        page.GSave();
    }
    // Does nothing when no clip is pushed, so callers need not test. PDF does not allow "Q" inside
    // a text object, so an open one is ended first and begun again afterwards.
    void popClip()
    {
        if (!clipPushed)
            return;
        bool text = inText;
        if (text)
            page.EndText();
        page.GRestore();
        clipPushed = false;
        // Has to follow GRestore(), because it writes the operators that bring the page from the
        // state of the "q" to the pen now selected.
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
    // Gives the fill colour back to the brush, because applyBrush() holds its colour back while a
    // text object is open. Calling it with no text open is harmless.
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
        // Answers are kept per face and character set, so the font search runs once for each pair
        // however many texts use it.
        auto it = trueType.find({face, charset});
        if (it != trueType.end())
            return it->second;
        int style = 0, matched = charset;
        std::string full;
        // An empty face name counts as not found without a search. The style, character set and
        // full name the match fills in are dropped, as only the yes or no is wanted here.
        bool found = !face.empty() && MatchTrueTypeFont(face, style, matched, full);
        trueType[{face, charset}] = found;
        return found;
    }

    // The logical font's character set, or the one given for text it cannot carry.
    void selectFont(int charset = -1)
    {
        if (charset < 0)
            charset = font.CharSet;
        // The default set 1 is recorded as 0, just as text() folds it before comparing. Otherwise
        // text in the default set would select its font again each time.
        selectedCharset = charset == 1 ? 0 : charset;
        fontChanged = false;
        // Remembered so that text() can tell when the transform has changed the size the same
        // logical font needs on the page.
        fontScale = ys();
        ++fontSelections;
        // The style bits are 1 for bold, 2 for italic, 4 for underline and 8 for strike-out.
        // Semi-bold, weight 600, already counts as bold.
        int style = (font.Italic ? 2 : 0) | (font.Weight >= 600 ? 1 : 0) | (font.StrikeOut ? 8 : 0) |
                    (font.Underline ? 4 : 0);
        // Cell heights (positive) and character heights (negative) both give the size.
        double size = std::abs(double(int64_t(font.Height) * 72 / 96) * ys() / s);
        // Height -16 at a transform scale equal to s gives 16 * 72 / 96 = 12 points; the division
        // is in whole numbers, so -13 gives 9. Height 0 asks for the default size and becomes 12,
        // while other sizes too small or not finite become 0.5.
        if (!std::isfinite(size) || size < 0.5)
            size = font.Height == 0 ? 12 : 0.5;
        size = std::min(size, 10000.0);
        std::string upper = font.FaceName;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        std::string face = font.FaceName;
        // Symbol and ZapfDingbats are standard PDF fonts and need no installed face. Other names
        // that match nothing are replaced by Arial.
        if (!(upper == "ZAPFDINGBATS" || upper == "SYMBOL" || isTrueType(face, charset)))
            face = "Arial";
        // A face that was matched may still be refused by the page, so Arial is tried in its
        // place. If that fails as well, the exception ends the playback through run().
        try {
            page.SetActiveFont(face, style, size, charset);
        } catch (const TPDFException&) {
            page.SetActiveFont("Arial", style, size, charset);
        }
        fontSize = size;
        // Measured from the font the page really took, which may be the Arial fallback. Without a
        // current font the widths are zero.
        TPDFFont* f = page.Document().Fonts().CurrentFont();
        for (int c = 0; c < 256; ++c)
            widths[size_t(c)] = f ? int(std::lround(f->CharWidth(uint8_t(c)) * size * page.Scale())) : 0;
    }

    // Tries Windows Latin first and then the other sets in the order listed; the first that loses
    // nothing wins, so the order decides for text several sets can carry. When none carries it all
    // the result is 0, and the characters it lacks print as question marks.
    static int charsetCarrying(const std::u16string& text)
    {
        // Question marks of the text's own are counted so that they do not look like failures. For
        // "a?ж" the count is 1; set 0 gives two question marks and is refused, while set 204,
        // Cyrillic, gives one and is accepted.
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
        // Asks about the font the page has selected now, so the answer is only useful after
        // selectFont() has run for the text.
        TPDFFont* f = page.Document().Fonts().CurrentFont();
        return f && f->CJK;
    }

    // ---- painting -------------------------------------------------------------------------
    // A pen of width 0 is GDI's thinnest line, drawn as PDF's (width 0) too.
    bool penVisible() const { return penVisibleStyle(penStyle); }
    void paintOpen()
    {
        // Inside a path bracket the shape's points simply stay in the page's path, to be painted
        // by the record that uses the bracket.
        if (inPath)
            return;
        // With an invisible pen the path still has to be dropped, or its points would become part
        // of the next shape.
        if (penVisible())
            page.Stroke();
        else
            page.NewPath();
    }
    void paintClosed()
    {
        if (inPath)
            return;
        // A null brush leaves only the outline, so a closed shape is painted like an open one.
        if (nullBrush) {
            paintOpen();
            return;
        }
        // Set here rather than when the brush was selected, because text or an opaque background
        // may have changed the fill colour since.
        fill(brushColor);
        if (penVisible())
            evenOdd ? page.EoFillAndStroke() : page.FillAndStroke();
        else
            evenOdd ? page.EoFill() : page.Fill();
    }
    void newPath()
    {
        // Starting a new path inside a bracket would throw away the figure collected so far.
        if (!inPath)
            page.NewPath();
    }
    void moveTo(QPointF p)
    {
        p = map(p);
        page.MoveTo(p.x(), p.y());
    }
    void lineTo(QPointF p)
    {
        p = map(p);
        page.LineTo(p.x(), p.y());
    }
    void curveTo(QPointF a, QPointF b, QPointF c)
    {
        a = map(a);
        b = map(b);
        c = map(c);
        page.CurveTo(a.x(), a.y(), b.x(), b.y(), c.x(), c.y());
    }
    // A shape built in logical units, from its element from on, mapped point by point.
    void outline(const QPainterPath& path, int from = 0)
    {
        // A Qt path stores a cubic curve as one CurveTo element followed by two data elements that
        // hold its second control point and end point. All three go to a single call, hence the
        // extra step of 2.
        for (int i = from; i < path.elementCount(); ++i) {
            const QPainterPath::Element& e = path.elementAt(i);
            if (e.isMoveTo()) {
                moveTo(e);
            } else if (e.isLineTo()) {
                lineTo(e);
            } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
                curveTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
                i += 2;
            }
        }
    }
    // A logical rectangle: the page's own box when the axes stay, otherwise its mapped corners.
    void box(const QRectF& r)
    {
        // axes() compares with exact zero, so a quarter turn also takes the other branch, although
        // the mapped box would be upright. Pure scaling and mirroring stay in this one.
        if (axes()) {
            const QPointF a = map(r.topLeft()), b = map(r.bottomRight());
            page.Rectangle(a.x(), a.y(), b.x(), b.y());
            return;
        }
        QPainterPath path;
        path.addRect(r.normalized());
        outline(path);
        page.ClosePath();
    }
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
        // Each of colour, dash and width is written to the page only when it differs from the pen
        // in force, so selecting the same pen again writes nothing.
        uint32_t color = p.Color & 0xFFFFFF;
        if (color != penColor) {
            penColor = color;
            stroke(color);
        }
        // Only the low bits choose a dash, so a change in the cap or join flags writes no pattern.
        if ((p.Style & 0xF) != (penStyle & 0xF)) {
            penStyle = p.Style;
            page.SetDash(dashFor(penStyle));
        }
        penStyle = p.Style;
        // Goes back from page units to 96-dpi pixels: width 4 at xs() = 1.5 and s = 0.75 gives 8,
        // which lineWidth() writes as 8 * 0.75 = 6, just 4 * 1.5. The scale is that of the moment
        // of selection.
        double w = std::abs(double(p.Width)) * xs() / s;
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
            // While a text object is open the fill colour belongs to the text. closeText() writes
            // the new brush colour later.
            if (!inText)
                fill(color);
        }
    }
    void applyFont(const TMfLogFont& f)
    {
        // Only the fields that affect the drawing here are compared. A font that differs in none
        // of them leaves the current one selected and saves a font change on the page.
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
        // The stock brushes run from white through three greys to black, and n indexes the table
        // directly.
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
            // Runs applyPen()'s width formula backwards, so the stock pen keeps the width in
            // force, cut to a whole logical unit: penWidth 8 at s = 0.75 and xs() = 1.5 gives 4. A
            // current width of 0, or a transform with no x scale, gives 1.
            o.Pen.Width = penWidth != 0 && xs() != 0 ? int32_t(std::clamp(penWidth * s / xs(), 0.0, 1e6)) : 1;
            dc.Pen = o;
            applyPen(o.Pen);
            break;
        case 8:
            o.Pen.Style = 5;
            o.Pen.Color = penColor;
            o.Pen.Width = 0;
            dc.Pen = o;
            // No dash is written, since nothing is stroked with a null pen. The next visible pen
            // differs from 5 in the low bits, so applyPen() writes its pattern then.
            penStyle = 5;
            break;
        case 10: case 11: case 12: case 13: case 16: case 17: {
            o.Kind = 1;
            // Stock fonts change the face only; size, weight, character set and rotation carry
            // over from the font in force.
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
        // The top bit marks a stock object, whose number is in the remaining bits and which does
        // not occupy a place in the table.
        if (index & 0x80000000u) {
            selectStock(index & 0x7FFFFFFFu);
            return;
        }
        auto it = objects.find(index);
        // An index with nothing stored behind it leaves the current selection as it is.
        if (it == objects.end())
            return;
        // dc receives a copy, so the selection and the saved levels stay valid when the object is
        // deleted from the table or its slot is used again.
        const Object& o = it->second;
        (o.Kind == 0 ? dc.Pen : o.Kind == 1 ? dc.Font : dc.Brush) = o;
        apply(o);
    }
    void store(uint32_t index, Object o)
    {
        // An index already in the table may still be redefined when the table is full.
        if (objects.size() >= 65536 && !objects.count(index))
            return;  // a hostile table stays bounded
        objects[index] = std::move(o);
    }
    // With slots 0, 1 and 2 in use and 1 deleted, the next object goes into 1. Windows metafiles
    // refer to objects by this numbering, so it has to follow the order of create and delete
    // records exactly.
    uint32_t wmfSlot() const
    {
        uint32_t i = 0;
        while (objects.count(i))
            ++i;
        return i;
    }

    void saveDc()
    {
        // Levels past the limit are not stored, which bounds the memory that a long run of save
        // records can take.
        if (saved.size() < 4096)
            saved.push_back(dc);
    }
    void restoreDc(int32_t n)
    {
        // Negative numbers count back from the newest level and positive ones name a level from 1.
        // With three levels saved, -1 and 3 both mean index 2, and -3 and 1 mean index 0. Zero and
        // levels that do not exist are ignored. The sum is done in 64 bits so that an extreme n
        // cannot overflow.
        int64_t target = n < 0 ? int64_t(saved.size()) + n : int64_t(n) - 1;
        if (target < 0 || target >= int64_t(saved.size()))
            return;
        dc = saved[size_t(target)];
        // The restored level goes together with those above it, as each level can be restored
        // once.
        saved.resize(size_t(target));
        // Comes before the pen, because applyPen() turns the logical width into page units with
        // the transform in force.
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
        // All figures go into one path and are painted by one operator, so that the fill rule sees
        // them together and inner figures can cut holes.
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
        // The first point is the start and each further three make a curve. With 7 points i takes
        // the values 1 and 4; with 6 the second round fails the test and the last two points are
        // left out.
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
            // The current position follows each curve, so that it rests on the end of the last
            // complete one when points are left over.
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
    static QRectF boxF(const QRect& r)
    {
        // Built from the four edges, not from QRect's width, which counts the right edge as part
        // of the box. Swapped edges are put in order, so the width and height are not negative.
        return QRectF(QPointF(r.left(), r.top()), QPointF(r.right(), r.bottom())).normalized();
    }
    static QPoint rounded(QPointF p)
    {
        // The limits lie inside the range of a 32-bit int, so a far-off or non-finite point still
        // gives a valid current position.
        return QPoint(int(std::lround(std::clamp(finiteOr(p.x(), 0), -2e9, 2e9))),
                      int(std::lround(std::clamp(finiteOr(p.y(), 0), -2e9, 2e9))));
    }
    // A closed shape built in logical units, for transforms the page's shapes do not fit.
    void closedOutline(const QPainterPath& path)
    {
        outline(path);
        page.ClosePath();
        paintClosed();
    }
    void rectangle(const QRect& r)
    {
        if (!axes()) {
            box(boxF(r));
            paintClosed();
            return;
        }
        // GDI's Rectangle leaves out the right and bottom edges, so a box from 0 to 10 is drawn
        // from 0 to 9. The subtraction is in doubles and cannot overflow.
        const QPointF a = map(QPointF(r.left(), r.top())), b = map(QPointF(double(r.right()) - 1, double(r.bottom()) - 1));
        page.Rectangle(a.x(), a.y(), b.x(), b.y());
        paintClosed();
    }
    void ellipse(const QRect& r)
    {
        if (!axes()) {
            QPainterPath path;
            path.addEllipse(boxF(r));
            closedOutline(path);
            return;
        }
        const QPointF a = map(QPointF(r.left(), r.top())), b = map(QPointF(r.right(), r.bottom()));
        page.Ellipse(a.x(), a.y(), b.x(), b.y());
        paintClosed();
    }
    void roundRect(const QRect& r, QSize corner)
    {
        if (!axes()) {
            QPainterPath path;
            // The record gives the full width and height of the corner ellipse, while Qt wants
            // radii, hence the halves.
            path.addRoundedRect(boxF(r), std::abs(double(corner.width())) / 2, std::abs(double(corner.height())) / 2);
            closedOutline(path);
            return;
        }
        const QPointF a = map(QPointF(r.left(), r.top())), b = map(QPointF(r.right(), r.bottom()));
        page.RoundRect(std::round(a.x()), std::round(a.y()), std::round(b.x()), std::round(b.y()),
                       std::round(corner.width() * xs()), std::round(corner.height() * ys()));
        paintClosed();
    }
    // Point on the ellipse inscribed in r along the ray from its centre towards p.
    static QPointF onEllipse(const QRect& r, QPoint p)
    {
        double cx = (double(r.left()) + r.right()) / 2, cy = (double(r.top()) + r.bottom()) / 2;
        double a = std::abs(double(r.right()) - r.left()) / 2, b = std::abs(double(r.bottom()) - r.top()) / 2;
        // A box without width or height has no ellipse to meet. Its centre stands in, and the
        // divisions below are avoided.
        if (a == 0 || b == 0)
            return QPointF(cx, cy);
        // Dividing by the radii turns the ellipse into a unit circle before the angle is taken. In
        // the box 0,0 to 200,100 the point (300, 250) gives atan2(4, 2), and the result lies about
        // (44.7, 44.7) from the centre: still on the 45 degree ray, which the plain angle would
        // miss.
        double t = std::atan2((p.y() - cy) / b, (p.x() - cx) / a);
        return QPointF(cx + a * std::cos(t), cy + b * std::sin(t));
    }
    enum ArcKind { kArc, kChord, kPie };
    // An arc built in logical units as the player builds it: from the current position (ARCTO),
    // from a pie's centre, or alone; nullopt for an empty box, which the player leaves out.
    std::optional<QPainterPath> logicalArc(const QRect& r, QPoint start, QPoint end, ArcKind kind, bool fromCurrent) const
    {
        const QRectF b = boxF(r);
        if (b.width() <= 0 || b.height() <= 0)
            return std::nullopt;
        const auto [a0, sweep] = ArcAngles(b, start, end, clockwise);
        QPainterPath path;
        if (fromCurrent) {
            // A scratch path, used only to find the point where the arc begins; the real path gets
            // a straight line from the current position to it.
            QPainterPath onArc;
            onArc.arcMoveTo(b, a0);
            path.moveTo(cur);
            path.lineTo(onArc.currentPosition());
        } else if (kind == kPie) {
            // From the centre, arcTo() adds the line to the start of the arc by itself. Closing
            // the path later draws the other straight side.
            path.moveTo(b.center());
        } else {
            path.arcMoveTo(b, a0);
        }
        path.arcTo(b, a0, sweep);
        return path;
    }
    void arc(const QRect& r, QPoint start, QPoint end, ArcKind kind)
    {
        if (!axes()) {
            std::optional<QPainterPath> path = logicalArc(r, start, end, kind, false);
            if (!path)
                return;
            if (kind == kArc) {
                outline(*path);
                paintOpen();
            } else {
                closedOutline(*path);
            }
            return;
        }
        // The page's arc calls take two end points but no direction, so the other direction is had
        // by exchanging the ends.
        if (clockwise)
            std::swap(start, end);
        const QPointF a = map(QPointF(r.left(), r.top())), b = map(QPointF(r.right(), r.bottom()));
        const QPointF from = map(start), to = map(end);
        if (kind == kPie) {
            page.Pie(a.x(), a.y(), b.x(), b.y(), from.x(), from.y(), to.x(), to.y());
            paintClosed();
            return;
        }
        auto first = page.Arc(a.x(), a.y(), b.x(), b.y(), from.x(), from.y(), to.x(), to.y());
        if (kind == kChord) {
            // The chord is the straight line back to the point that Arc() returned.
            page.LineTo(first.first, first.second);
            paintClosed();
        } else {
            paintOpen();
        }
    }
    // A figure from the current position on, built in logical units.
    void continueOutline(const QPainterPath& path)
    {
        startAtCurrent();
        // Element 0 is the move to the current position. It is left out because the page is
        // already there, and a second move would break the figure in two.
        outline(path, 1);
        cur = rounded(path.currentPosition());
        paintOpen();
    }
    void arcTo(const QRect& r, QPoint start, QPoint end)
    {
        if (!axes()) {
            if (std::optional<QPainterPath> path = logicalArc(r, start, end, kArc, true))
                continueOutline(*path);
            return;
        }
        QPoint s0 = start, e0 = end;
        startAtCurrent();
        if (clockwise)
            std::swap(start, end);
        lineTo(onEllipse(r, clockwise ? e0 : s0));
        const QPointF a = map(QPointF(r.left(), r.top())), b = map(QPointF(r.right(), r.bottom()));
        const QPointF from = map(start), to = map(end);
        page.Arc(a.x(), a.y(), b.x(), b.y(), from.x(), from.y(), to.x(), to.y());
        cur = rounded(onEllipse(r, clockwise ? s0 : e0));
        paintOpen();
    }
    void angleArc(QPoint centre, uint32_t radius, float startDeg, float sweepDeg)
    {
        // Keeps the box arithmetic below within a sensible range for any 32-bit radius.
        double rad = std::min<double>(radius, 1e9);
        double st = finiteOr(startDeg, 0), sw = finiteOr(sweepDeg, 0);
        if (!axes()) {
            QPainterPath path;
            path.moveTo(cur);
            // The sweep is cut to one full turn; the current position is then taken from where the
            // path ends.
            path.arcTo(QRectF(centre.x() - rad, centre.y() - rad, 2 * rad, 2 * rad), st, std::clamp(sw, -360.0, 360.0));
            continueOutline(path);
            return;
        }
        auto at = [&](double deg) {
            double t = deg * std::numbers::pi / 180;
            // The sine is subtracted because angles run anticlockwise while y grows downwards:
            // centre (100, 100), radius 50 and 90 degrees give (100, 50), the point above the
            // centre.
            return QPointF(centre.x() + rad * std::cos(t), centre.y() - rad * std::sin(t));
        };
        startAtCurrent();
        lineTo(at(st));
        const QPointF a = map(QPointF(centre.x() - rad, centre.y() - rad)), b = map(QPointF(centre.x() + rad, centre.y() + rad));
        // Start and end of a full turn coincide and could not be told from an empty arc, so the
        // whole ellipse is drawn.
        if (std::abs(sw) >= 360)
            page.Ellipse(a.x(), a.y(), b.x(), b.y());
        else
            page.ArcByAngles(a.x(), a.y(), b.x(), b.y(), st, st + sw);
        cur = rounded(at(st + sw));
        paintOpen();
    }
    // types needs an entry for each point. Each entry is 6 for a move, 4 for a curve point or 2
    // for a line, and bit 1 is added to close the figure after that point.
    void polyDraw(const std::vector<QPoint>& pts, const std::vector<uint8_t>& types)
    {
        newPath();
        if (!inPath)
            moveTo(cur);
        // The point a closing line returns to. It changes with each move, and until the first one
        // it is the position the record started from.
        QPoint figure = cur;
        for (size_t i = 0; i < pts.size(); ++i) {
            uint8_t t = types[i];
            // The close bit is masked off, so a move carrying it is still a move. This test has to
            // come first, because 6 contains the bits of both the curve and the line.
            if ((t & ~1) == 6) {
                moveTo(pts[i]);
                figure = cur = pts[i];
                continue;
            }
            if (t & 4) {
                // A curve needs three points; one cut short at the end of the list ends the
                // drawing, and what came before it is still painted.
                if (i + 2 >= pts.size())
                    break;
                curveTo(pts[i], pts[i + 1], pts[i + 2]);
                i += 2;
                // The close bit of a curve sits on its third point, so the type is read again
                // after stepping to it.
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
        // A pixel is no part of a path, and the NewPath() below would throw away the figure being
        // collected.
        if (inPath)
            return;
        color &= 0xFFFFFF;
        page.NewPath();
        bool colorChanged = color != penColor, widthChanged = penWidth != 1;
        if (colorChanged)
            stroke(color);
        if (widthChanged)
            lineWidth(1 / s);
        const QPointF d = map(p);
        const double x = d.x(), y = d.y();
        page.MoveTo(x, y);
        // The short step gives the stroke a length, as a segment of no length may not show.
        page.LineTo(x + 0.01, y + 0.01);
        page.Stroke();
        // Width and colour go back to the pen at once, because shapes stroke with whatever the
        // page holds.
        if (widthChanged)
            lineWidth(penWidth);
        if (colorChanged)
            stroke(penColor);
    }

    // ---- images ---------------------------------------------------------------------------
    // The source part of a picture on a logical destination (negative extents mirror it).
    void image(const QImage& decoded, QRectF srcF, const QRectF& dest, int kind)
    {
        // Written as a negated test so that sizes that are not a number are refused too.
        if (decoded.isNull() || !(srcF.width() > 0 && srcF.height() > 0))
            return;
        // Rounds outwards to whole pixels, so a part that covers only a fraction of a pixel still
        // keeps it.
        QRect src = srcF.intersected(QRectF(decoded.rect())).toAlignedRect();
        QImage part = decoded.copy(src.intersected(decoded.rect()));
        if (part.isNull() || part.width() <= 0 || part.height() <= 0)
            return;
        if (!axes()) {
            // The picture's corners follow the transform: rotated, sheared or mirrored.
            const QPointF a = map(dest.topLeft()), b = map(dest.topRight()), c = map(dest.bottomLeft());
            // The cross product of the two mapped edges, which is the signed area of the picture
            // on the page. Zero means it has collapsed to a line and cannot be placed.
            const double area = (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
            if (!std::isfinite(a.x() + a.y() + b.x() + b.y() + c.x() + c.y()) || area == 0)
                return;
            // The image is added only after the placement has passed its tests, so no picture is
            // stored in the document without being shown.
            const int index = addImage(part, kind);
            bool text = inText;
            // PDF does not allow an image to be painted inside a text object. The text is closed
            // around it and opened again, so that a run of text records can go on.
            closeText();
            page.ShowImageOn(index, a.x(), a.y(), b.x(), b.y(), c.x(), c.y());
            if (text)
                openText();
            return;
        }
        const QPointF at = map(dest.topLeft());
        double x = at.x(), y = at.y(), w = dest.width() * m.m11(), h = dest.height() * m.m22();
        // At x = 100 and w = -40 the picture is flipped left to right and placed at x = 60 with
        // width 40. The sign comes from the transform as well as from the record, so two negatives
        // cancel.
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
        // The sum is finite only if every term is, so one test covers all four values.
        if (!std::isfinite(x + y + w + h) || w == 0 || h == 0)
            return;
        const int index = addImage(part, kind);
        bool text = inText;
        closeText();
        page.ShowImage(index, x, y, w, h);
        if (text)
            openText();
    }

    int addImage(const QImage& part, int kind)
    {
        TBitmap bitmap;
        // Converting to 24-bit RGB leaves out any alpha channel the decoded picture had.
        bitmap.FromQImage(part.convertToFormat(QImage::Format_RGB888));
        return page.Document().AddImage(bitmap, kind);
    }

    // A blit without a source paints its (logical) rectangle with the brush.
    void fillBox(const QRectF& r)
    {
        // Path painting is not allowed inside a text object either, so an open one is interrupted
        // in the same way as for images.
        bool text = inText;
        closeText();
        fill(brushColor);
        page.NewPath();
        box(r);
        page.Fill();
        if (text)
            openText();
    }
    void clipRect(const QRect& c)
    {
        popClip();
        pushClip();
        page.NewPath();
        box(QRectF(QPointF(c.left(), c.top()), QPointF(c.right(), c.bottom())));
        // In PDF a clip takes effect with the operator that ends the path, so the NewPath() after
        // it completes the clip without painting the rectangle.
        page.Clip();
        page.NewPath();
    }

    // ---- text -----------------------------------------------------------------------------
    void text(const TMfText& t, bool wide)
    {
        // Glyph indices are the characters that select those glyphs in the face, as the player
        // shows them; text of a face without a character map is left out, as there.
        std::optional<std::u16string> glyphText;
        if (t.Options & kGlyphIndex) {
            glyphText = GlyphIndexText(font, t.Text);
            if (!glyphText)
                return;
            // After the translation the text holds real characters, so it takes the Unicode route
            // even when the record was the narrow kind.
            wide = true;
        }
        const std::u16string& chars = glyphText ? *glyphText : t.Text;
        size_t n = chars.size();
        if (n == 0)
            return;
        bool clip = (t.Options & 4) != 0, opaque = (t.Options & 2) != 0;
        const QRectF rect(QPointF(t.Rect.left(), t.Rect.top()), QPointF(t.Rect.right(), t.Rect.bottom()));
        // Separate from clipSnap: this clip lasts for one text only and sits inside any clip state
        // already pushed.
        Snapshot snap;
        // Inside a path bracket the rectangle is skipped, since drawing it would replace the
        // figure being collected.
        if (!inPath && (clip || opaque)) {
            // run() has a text object open when this is called. It has to end here, because
            // neither "q" nor path operators may stand inside one.
            page.EndText();
            if (clip) {
                snap = snapshot();
                page.GSave();
                page.NewPath();
                box(rect);
                page.Clip();
                page.NewPath();
            }
            if (opaque) {
                // The background is painted inside the clip, when there is one, and before the
                // glyphs, which then lie on top of it.
                fill(bkColor);
                page.NewPath();
                box(rect);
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
            charset = charsetCarrying(chars);
        // Three things call for a new selection: another logical font, a character set chosen for
        // these characters, or a transform with another y scale, because the size on the page
        // depends on it.
        if (fontChanged || charset != selectedCharset || ys() != fontScale)
            selectFont(charset);
        std::string bytes;
        if (wide) {
            // The code page of the set the page font was matched in, which its encoding names.
            TPDFFont* f = page.Document().Fonts().CurrentFont();
            bytes = encodeText(visualOrder(chars), font.CharSet == 2 || !f ? font.CharSet : f->Charset);
        } else {
            // Narrow text already holds the record's own bytes, one in each unit, so it is passed
            // on without conversion.
            for (char16_t c : chars)
                bytes += char(uint8_t(c));
        }
        double tw = 0;
        for (unsigned char c : bytes)
            tw += widths[c];
        tw /= 1000;
        // The cell height in page units, used for vertical alignment. Height 0 means the default
        // size, so the size actually selected is used.
        double th = std::abs(double(font.Height)) * ys();
        if (th == 0)
            th = fontSize * page.Scale();
        const QPointF ref = map(t.Reference);
        double refX = ref.x(), refY = ref.y();
        // Escapement is in tenths of a degree, so 900 stands for 90 degrees.
        double angle = font.Escapement / 10.0;
        // In the advanced graphics mode text turns with the transform, as the player draws it.
        if (!wmf && t.GraphicsMode == 2)
            angle -= std::atan2(m.m12(), m.m11()) * 180 / std::numbers::pi;
        double x, y;
        // Text in an East Asian font starts straight at the reference point: neither the record's
        // spacing nor its alignment enters into this branch.
        if (cjk()) {
            page.SetCharacterSpacing(-0.6);
            x = refX;
            y = refY;
        } else {
            if (!t.Dx.empty()) {
                double sum = 0;
                for (int32_t d : t.Dx)
                    sum += d;
                // Spreads the difference between the recorded and the natural width evenly over
                // the characters. Five advances of 10 at xs() = 0.75 make 37.5; with a natural
                // width of 32.5 the spacing is (37.5 - 1 - 32.5) / 5 = 0.8.
                double spacing = (xs() * sum - 1 - tw) / double(n);
                if (std::isfinite(spacing))
                    page.SetCharacterSpacing(spacing);
            } else {
                // Character spacing stays in force on the page, so it has to be cleared or the
                // last text's spacing would carry over.
                page.SetCharacterSpacing(0);
            }
            // Aligned at the reference point along the text's own direction (writers fill the
            // record's bounds in differing units): the baseline's start, less the font size that
            // TextOut moves it down by before turning.
            double width = page.TextWidth(bytes);
            // Measured once the spacing is set. The shift runs along the baseline, half the width
            // for centred text and all of it for right-aligned.
            double along = hAlign == 1 ? -width / 2 : hAlign == 2 ? -width : 0;
            double down = vAlign == 1 ? th / 2 : vAlign == 2 ? 0 : th;
            double rad = angle * std::numbers::pi / 180, c = std::cos(rad), sn = std::sin(rad);
            // Unrotated, this comes to refX + along and refY + down less the font size. For
            // baseline text down is 0, so TextOut's own move by the font size puts the baseline
            // exactly on refY. At 90 degrees down works along x and along works along y.
            x = refX + along * c + down * sn;
            y = refY - along * sn + down * c - fontSize * page.Scale();
        }
        if (std::isfinite(x) && std::isfinite(y))
            page.TextOut(x, y, angle, bytes);
        // The same condition that issued the "q" above, so the two stay paired. An opaque
        // background without a clip has nothing to undo.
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
        // Baseline is 24 and contains the 8 of bottom, so testing that bit catches both.
        if (a & 8)
            vAlign = 2;
        // Centre is 6 and contains the 2 of right, so both bits are compared together.
        hAlign = (a & 6) == 6 ? 1 : (a & 6) == 2 ? 2 : 0;
    }

    void emfRecord(const TMfRecord& r);
    void wmfRecord(const TMfRecord& r);
    void wmfBlit(const TMfRecord& r);
    void run();
};

namespace {

// Records that may come between two texts without ending the text object, so that runs of text
// share one. Most write nothing or only colours, dashes and widths, which PDF allows there. Those
// that can need more, such as a blit, a restore or a move inside a path bracket, close or
// interrupt the text themselves. A type added here has to do the same.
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

// The same list for Windows metafiles. Blits are not in it, so they end the text object before
// they are drawn.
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

// Offsets are in bytes from the start of the record, whose first 8 hold its type and size. Any
// change to the window, viewport, map mode or world transform rebuilds the whole mapping, so the
// records may come in any order.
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
        // A zero denominator makes the record ineffective; the extents stay as they were.
        if (!xd || !yd)
            break;
        QSize& e = r.Type == emr::SCALEVIEWPORTEXTEX ? dc.VpExt : dc.WinExt;
        // The product of two 32-bit values fits into 64 bits, and the quotient is then clamped
        // back: extent 100 scaled by 3/2 gives 150.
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
        // 1 is the alternate fill mode, which is PDF's even-odd rule, and 2 is winding. Other
        // values leave the mode unchanged.
        if (m == 1 || m == 2)
            evenOdd = m == 1;
        break;
    }
    case emr::SETTEXTALIGN:
        setTextAlign(r.U32(8));
        break;
    case emr::SETTEXTCOLOR:
        textColor = r.U32(8) & 0xFFFFFF;
        // Outside a text object the colour is only remembered; openText() writes it.
        if (inText)
            fill(textColor);
        break;
    case emr::SETBKCOLOR:
        bkColor = r.U32(8) & 0xFFFFFF;
        break;
    case emr::MOVETOEX:
        cur = r.PointL(8);
        // Outside a bracket only the position is noted, and the next drawing record starts from
        // it. Inside one the page's path itself has to begin a new figure, which is not allowed in
        // a text object.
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
        // Mode 1 resets to the identity, 2 applies the new transform before the current one and 3
        // after it, and any other mode replaces it. In Qt's order the left factor is applied
        // first.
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
        // Only the table entry goes; a pen, brush or font that is selected stays in force through
        // its copy in dc.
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
        // Outside a bracket each line is painted by itself and needs its own starting point.
        // Inside one the path goes on from where it is, and another move would split the figure.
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
        // 1 is GDI's anticlockwise direction, which is also the starting state.
        clockwise = r.U32(8) != 1;
        break;
    case emr::BEGINPATH:
        // From here on the shape functions only add to the page's path, as their painting steps
        // return early. The move gives a first LINETO or other continuing record a point to start
        // from.
        inPath = true;
        page.NewPath();
        moveTo(cur);
        break;
    case emr::ENDPATH:
        // The collected path is left on the page, waiting for the record that fills, strokes or
        // clips with it.
        inPath = false;
        break;
    case emr::CLOSEFIGURE:
        page.ClosePath();
        break;
    case emr::FILLPATH:
        inPath = false;
        // Without a brush the path is dropped, so that it does not become part of the next shape.
        if (nullBrush) {
            page.NewPath();
        } else {
            fill(brushColor);
            evenOdd ? page.EoFill() : page.Fill();
        }
        break;
    case emr::STROKEANDFILLPATH:
        // Has to be cleared before painting, because the paint functions do nothing while the flag
        // is set.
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
        // The fields describing the bitmap take 16 bytes from offset 84, so a record shorter than
        // 100 has none and is treated as a plain fill.
        TMfDib dib = r.Size >= 100 ? EmfDib(r, 84) : TMfDib{};
        if (dib.Present()) {
            QImage img = DecodeDib(dib);
            image(img, DibSource(dib, img, r.I32(44), r.I32(48), d.width(), d.height()), QRectF(d), 0);
            break;
        }
        fillBox(QRectF(d));
        break;
    }
    case emr::STRETCHBLT: {
        TMfDib dib = EmfDib(r, 84);
        if (!dib.Present())
            break;
        QImage img = DecodeDib(dib);
        image(img, DibSource(dib, img, r.I32(44), r.I32(48), r.I32(100), r.I32(104)),
              QRectF(r.I32(24), r.I32(28), r.I32(32), r.I32(36)), 0);
        break;
    }
    case emr::SETDIBITSTODEVICE: {
        TMfDib dib = EmfDib(r, 48);
        if (!dib.Present())
            break;
        QImage img = DecodeDib(dib);
        // This record has one size for source and destination, so the picture is not stretched in
        // logical units.
        int cx = r.I32(40), cy = r.I32(44);
        image(img, DibSource(dib, img, r.I32(32), r.I32(36), cx, cy), QRectF(r.I32(24), r.I32(28), cx, cy), 1);
        break;
    }
    case emr::STRETCHDIBITS: {
        TMfDib dib = EmfDib(r, 48);
        if (!dib.Present())
            break;
        QImage img = DecodeDib(dib);
        image(img, DibSource(dib, img, r.I32(32), r.I32(36), r.I32(40), r.I32(44)),
              QRectF(r.I32(24), r.I32(28), r.I32(72), r.I32(76)), 1);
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
    // Parameters 100, 200, 10, 20 give left 20, top 10, right 200 and bottom 100.
    return RectFromLTRB(r.Param(first + 3), r.Param(first + 2), r.Param(first + 1), r.Param(first));
}

void TEMWParser::State::wmfRecord(const TMfRecord& r)
{
    using namespace wmr;
    // Windows metafile records do not name the index of a new object; it follows from which slots
    // are free at that moment.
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
    // Parameters are stored in the reverse of the GDI call's order, so y comes before x here and
    // in the records below.
    case SETWINDOWORG: dc.WinOrg = QPoint(r.Param(1), r.Param(0)); readTransform(); break;
    case SETWINDOWEXT: dc.WinExt = QSize(r.Param(1), r.Param(0)); readTransform(); break;
    case OFFSETWINDOWORG: dc.WinOrg += QPoint(r.Param(1), r.Param(0)); readTransform(); break;
    case SCALEWINDOWEXT: {
        int yd = r.Param(0), yn = r.Param(1), xd = r.Param(2), xn = r.Param(3);
        if (xd && yd) {
            // Multiplied in 64 bits and clamped to 16 bits, the range in which this format stores
            // extents.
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
        fillBox(QRectF(x, y, r.Param(3), r.Param(2)));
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
        // If these were left out, objects created later would land in lower slots than the select
        // records expect.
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
    // The two records with device-independent bits pass true, and their source rectangle goes
    // through DibSource first. The blit records use theirs as it stands.
    auto show = [&](const TMfDib& dib, QRectF src, QRectF dest, bool fromBottom) {
        QImage img = DecodeDib(dib);
        if (fromBottom)
            src = DibSource(dib, img, src.x(), src.y(), src.width(), src.height());
        image(img, src, dest, 1);
    };
    auto box = [&](double x, double y, double w, double h) { fillBox(QRectF(x, y, w, h)); };
    // The extra word in a record without a bitmap moves the destination up by one place: for
    // DIBBITBLT the width is parameter 6 instead of 5, for DIBSTRETCHBLT it is 8 instead of 7.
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
        // The bitmap follows the parameters: 6 header bytes and 11 words of 2 bytes make 28. The
        // other offsets come about the same way, 22 after 8 words, 26 after 10 and 24 after 9.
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
    m = QTransform();
    nullBrush = false;
    inText = inPath = clipPushed = false;
    objects.clear();
    saved.clear();
    dc = Dc{};
    wmf = !reader->IsEmf();
    setupDevice();
    if (wmf) {
        // Until a record sets the window, it is the box from the file's header, so the picture is
        // filled even when no window records exist.
        const QRect& box = reader->Header().Box;
        dc.WinOrg = box.topLeft();
        dc.WinExt = QSize(box.right() - box.left(), box.bottom() - box.top());
    }
    // The mapping has to be in place before the first record, because the metafile need not
    // contain any record that would build it.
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
                // The text object is ended only when a record arrives that cannot stand inside it,
                // so consecutive texts share one.
                if (inText && !keepsText(r.Type))
                    closeText();
                // Opened before the record is handled, as text() expects to be inside a text
                // object.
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
        // The text object was begun after the "q", so it has to end before the "Q". Both flags are
        // cleared to match, and the exception then goes on to the caller.
        inText = false;
        if (clipPushed)
            page.GRestore();
        clipPushed = false;
        throw;
    }
    // The same order as in the error path: the text ends first, then the clip state that may
    // enclose it.
    closeText();
    if (clipPushed) {
        page.GRestore();
        clipPushed = false;
    }
}

TEMWParser::TEMWParser(TPDFPage& page) : st_(std::make_unique<State>(page))
{
    st_->s = page.Document().Resolution / double(kMetafileDpi);
    // The negated test catches zero, negative values and NaN alike. The fallback equals a page
    // resolution of 1.
    if (!(st_->s > 0))
        st_->s = 1.0 / kMetafileDpi;
}

TEMWParser::~TEMWParser() = default;

void TEMWParser::LoadMetafile(std::span<const uint8_t> metafile)
{
    // Dropped first, because it was built over the bytes about to be replaced. Empty input leaves
    // no reader, and the size query and Execute() then throw.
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
    // Rounded to whole page units and limited so that the conversion to int is in range: a picture
    // 801 pixels wide at s = 0.75 gives 600.75 and so 601.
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
    // The size is asked for before anything is drawn, so a picture that rounds to less than one
    // page unit either way leaves the page untouched. For empty data this call already throws.
    auto [w, h] = parser.GetMetafileSize();
    if (w < 1 || h < 1)
        return;
    parser.Execute();
}
