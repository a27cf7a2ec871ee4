// A PDF page: its content stream as operator lines, drawn in device units and written in points;
// and its link annotations.
#include "publishing/PDF.h"

#include "imaging/Metafile.h"
#include "publishing/PDFMetafile.h"

#include <zlib.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kKappa = 0.5522847498;  // control-point distance of a quarter ellipse

std::string fmt(double v) { return FormatPDFFloat(v); }

// Device units as a whole number of pixels for the canvas, whatever the caller passed.
int canvasUnits(double v) { return std::isfinite(v) ? int(std::clamp(v, -1e9, 1e9)) : 0; }

// Builds one content-stream line with the operands first and the operator last, as PDF expects. A
// space follows each number, so op is appended without a separator.
std::string join(std::initializer_list<double> values, const char* op)
{
    std::string s;
    for (double v : values) {
        s += fmt(v);
        s += ' ';
    }
    return s + op;
}

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

bool startsWithNoCase(std::string_view text, size_t pos, std::string_view prefix)
{
    // Keeps the loop below inside the text when fewer characters remain than the prefix has.
    if (pos + prefix.size() > text.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(uint8_t(text[pos + i])) != prefix[i])
            return false;
    return true;
}

}  // namespace

// CloseCanvas draws through this hook, and an empty function there makes it drop the canvas. Only
// EMetafileError is swallowed; other exceptions pass on to the caller of CloseCanvas.
std::function<void(TPDFPage& page, std::span<const uint8_t> metafile)> TPDFPage::MetafileConverter =
    [](TPDFPage& page, std::span<const uint8_t> metafile) {
        // Records the canvas was given that the reader rejects drop the rest of the drawing only.
        try {
            ConvertMetafileToPage(page, metafile);
        } catch (const EMetafileError&) {
        }
    };

TPDFPage::TPDFPage(TPDFDocument& document) : document_(document)
{
    // The page's own number is reserved now, ahead of the resource and content numbers that Save
    // takes.
    objNumber_ = document_.NextObjectNumber();
    // This outer save is closed by the last Q in Save. GRestore stops at depth 1 so that it does
    // not close it early.
    line("q");
}

TPDFPage::~TPDFPage() = default;

// Device units per point: at Resolution 144 it is 2, so 100 units become 50 points.
double TPDFPage::Scale() const
{
    // A resolution below 1 would divide by zero: such a page is measured in points.
    return document_.Resolution >= 1 ? document_.Resolution / 72.0 : 1.0 / 72.0;
}

// Converting a coordinate also marks the page as begun, after which SetWidth and SetHeight throw.
// Widths and distances are therefore divided by Scale() directly where no position is meant.
double TPDFPage::XToPDF(double x)
{
    begun_ = true;
    return x / Scale();
}

// Device y grows downwards from the top, PDF y upwards from the bottom. With height_ 800 and a
// scale of 2, y = 100 gives 750. Coordinates already written depend on height_, which is why the
// height is locked once one has been converted.
double TPDFPage::YToPDF(double y)
{
    begun_ = true;
    return height_ - y / Scale();
}

// Takes device units but stores whole points: at a scale of 2, 1001 units are 500.5 points and
// become 501. An open canvas is resized with the device value, not the points.
void TPDFPage::SetWidth(double value)
{
    if (begun_)
        throw TPDFException("Page in progress");
    int points = int(std::lround(value / Scale()));
    if (points == width_)
        return;
    width_ = points;
    if (canvas_)
        canvas_->Width = canvasUnits(value);
}

// Works as SetWidth does. The lock matters more here, because YToPDF measures from height_ and a
// later change would shift new output against old.
void TPDFPage::SetHeight(double value)
{
    if (begun_)
        throw TPDFException("Page in progress");
    int points = int(std::lround(value / Scale()));
    if (points == height_)
        return;
    height_ = points;
    if (canvas_)
        canvas_->Height = canvasUnits(value);
}

// Path operators are not allowed between BT and ET, so the path methods call this first and throw
// before writing anything.
void TPDFPage::pathOp()
{
    if (inText_)
        throw TPDFException("Text object inited");
}

void TPDFPage::GSave()
{
    line("q");
    ++depth_;
}

// A restore without a matching GSave is ignored; writing it would pop the state saved by the
// constructor and leave Save's final Q unmatched.
void TPDFPage::GRestore()
{
    if (depth_ <= 1)
        return;
    line("Q");
    --depth_;
}

// curX_ and curY_ hold the current point in PDF points, not in device units.
void TPDFPage::MoveTo(double x, double y)
{
    pathOp();
    curX_ = XToPDF(x);
    curY_ = YToPDF(y);
    line(join({curX_, curY_}, "m"));
}

void TPDFPage::LineTo(double x, double y)
{
    pathOp();
    curX_ = XToPDF(x);
    curY_ = YToPDF(y);
    line(join({curX_, curY_}, "l"));
}

// The first two pairs are control points and the third is the end point, which becomes the current
// point.
void TPDFPage::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    pathOp();
    double a = XToPDF(x1), b = YToPDF(y1), c = XToPDF(x2), d = YToPDF(y2);
    curX_ = XToPDF(x3);
    curY_ = YToPDF(y3);
    line(join({a, b, c, d, curX_, curY_}, "c"));
}

// Sorting the corners makes (x1, y1) the top left on the page, so the height has to be negative to
// reach downwards. At a scale of 2, (10, 20) to (110, 60) gives a width of 50 and a height of -20.
void TPDFPage::Rectangle(double x1, double y1, double x2, double y2)
{
    pathOp();
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    const double s = Scale();
    curX_ = XToPDF(x1);
    curY_ = YToPDF(y1);
    line(join({curX_, curY_, (x2 - x1) / s, -(y2 - y1) / s}, "re"));
}

void TPDFPage::ClosePath() { pathOp(); line("h"); }
void TPDFPage::NewPath() { pathOp(); line("n"); }
// Ends the path without painting it. After Clip this is the way to set a clip region and leave no
// mark.
void TPDFPage::Fill() { pathOp(); line("f"); }
// The starred operators fill by the even-odd rule, the plain ones by nonzero winding; the two
// differ where subpaths overlap or nest.
void TPDFPage::EoFill() { pathOp(); line("f*"); }
void TPDFPage::Stroke() { pathOp(); line("S"); }
void TPDFPage::FillAndStroke() { pathOp(); line("B"); }
void TPDFPage::EoFillAndStroke() { pathOp(); line("B*"); }
// W takes effect only with the painting operator that follows, so Clip goes after the path is
// built and before Fill, Stroke or NewPath.
void TPDFPage::Clip() { line("W"); }

// The width is a distance in device units, so it is scaled without marking the page as begun.
void TPDFPage::SetLineWidth(double w) { line(fmt(w / Scale()) + " w"); }

// The pattern is the whole operand text, dash array and phase, as in NoDash. It is compared with
// the last one set, and a repeat writes nothing.
void TPDFPage::SetDash(const std::string& pattern)
{
    if (pattern == dash_)
        return;
    dash_ = pattern;
    line(pattern + " d");
}

void TPDFPage::NoDash() { SetDash("[] 0"); }

// Components are written as given; PDF expects them from 0 to 1, not 0 to 255.
void TPDFPage::SetRGBFillColor(double r, double g, double b) { line(join({r, g, b}, "rg")); }
void TPDFPage::SetRGBStrokeColor(double r, double g, double b) { line(join({r, g, b}, "RG")); }

// Four quarter curves run counter-clockwise from the rightmost point over the top, the left and
// the bottom back to the start. The absolute half axes make the order of the corners irrelevant.
// Painting is left to the caller.
void TPDFPage::Ellipse(double x1, double y1, double x2, double y2)
{
    pathOp();
    double l = XToPDF(x1), r = XToPDF(x2), t = YToPDF(y1), b = YToPDF(y2);
    double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::abs(r - l) / 2, ry = std::abs(t - b) / 2;
    // Control points lie this far from the ends of the quarter along the tangent: for a half axis
    // of 100 it is about 55.2.
    double kx = kKappa * rx, ky = kKappa * ry;
    line(join({cx + rx, cy}, "m"));
    line(join({cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry}, "c"));
    line(join({cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy}, "c"));
    line(join({cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry}, "c"));
    line(join({cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy}, "c"));
    curX_ = cx + rx;
    curY_ = cy;
}

// w and h are the full width and height of the corner ellipse, hence the halving. The outline
// starts after the top left corner and goes clockwise on the page, in device units, which MoveTo,
// LineTo and CurveTo convert.
void TPDFPage::RoundRect(double x1, double y1, double x2, double y2, double w, double h)
{
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    const double rx = w / 2, ry = h / 2, kx = kKappa * rx, ky = kKappa * ry;
    MoveTo(x1 + rx, y1);
    LineTo(x2 - rx, y1);
    CurveTo(x2 - rx + kx, y1, x2, y1 + ry - ky, x2, y1 + ry);
    LineTo(x2, y2 - ry);
    CurveTo(x2, y2 - ry + ky, x2 - rx + kx, y2, x2 - rx, y2);
    LineTo(x1 + rx, y2);
    CurveTo(x1 + rx - kx, y2, x1, y2 - ry + ky, x1, y2 - ry);
    LineTo(x1, y1 + ry);
    CurveTo(x1, y1 + ry - ky, x1 + rx - kx, y1, x1 + rx, y1);
    ClosePath();
}

// Writes the clockwise arc from angle fromDeg over sweepDeg degrees on the ellipse (cx, cy, a, b),
// in points, in pieces of at most 90 degrees; with first, a move to its first point precedes it.
void TPDFPage::curvePoints(double cx, double cy, double a, double b, double fromDeg, double sweepDeg, bool first)
{
    // ArcByAngles repeats this shift in the point it returns; both have to change together, or
    // that point no longer meets the start of the curve.
    constexpr double shift = -0.0001;
    auto px = [&](double t) { return cx + a * std::cos(t) + shift; };
    auto py = [&](double t) { return cy + b * std::sin(t) + shift; };
    double t0 = radians(fromDeg);
    if (first)
        line(join({px(t0), py(t0)}, "m"));
    // A sweep of 200 degrees gives 3 pieces of 66.7 each. The small subtraction keeps rounding
    // noise just above a multiple of 90 from adding a piece. A sweep of 0 gives none, so at most
    // the move is written.
    int pieces = sweepDeg > 0 ? int(std::ceil(sweepDeg / 90.0 - 1e-9)) : 0;
    double phi = pieces ? radians(sweepDeg) / pieces : 0;
    // Length of the control arms relative to the half axes for a piece of angle phi; for 90
    // degrees it is 0.5523, the same as kKappa.
    double k = 4.0 / 3.0 * std::tan(phi / 4);
    for (int i = 0; i < pieces; ++i) {
        // PDF's y axis points up, so going clockwise means a falling angle.
        double t1 = t0 - phi;
        // Moving clockwise the tangent is minus the derivative (-a sin t, b cos t).
        double c1x = px(t0) + k * a * std::sin(t0), c1y = py(t0) - k * b * std::cos(t0);
        // The second control point steps back from the end of the piece along its tangent, so the
        // signs are the reverse of the first one's.
        double c2x = px(t1) - k * a * std::sin(t1), c2y = py(t1) + k * b * std::cos(t1);
        line(join({c1x, c1y, c2x, c2y, px(t1), py(t1)}, "c"));
        curX_ = px(t1);
        curY_ = py(t1);
        t0 = t1;
    }
}

// Angles are in degrees, counter-clockwise on the page. The arc is written backwards, from
// endAngle clockwise to startAngle: with 0 and 90 it starts at the top and ends at the right. The
// result is that first written point in device units, which Pie needs to draw its second radius.
std::pair<double, double> TPDFPage::ArcByAngles(double x1, double y1, double x2, double y2, double startAngle,
                                                double endAngle)
{
    pathOp();
    double l = XToPDF(x1), r = XToPDF(x2), t = YToPDF(y1), b = YToPDF(y2);
    // The half axes come from the box less one point, so a box 101 points wide gives 50; boxes
    // under a point wide end at 0 rather than negative. Arc repeats this formula to measure its
    // angles on the same ellipse.
    double a = std::max(0.0, (std::abs(r - l) - 1) / 2), bb = std::max(0.0, (std::abs(t - b) - 1) / 2);
    double cx = (l + r) / 2, cy = (t + b) / 2;
    double sweep = endAngle - startAngle;
    // An arc may cross the zero angle: from 350 to 10 the difference is -340 and the sweep becomes
    // 20.
    if (sweep < 0)
        sweep += 360;
    // Larger sweeps lose their whole turns, so 450 becomes 90, while exactly 360 stays a full
    // ellipse. A sweep that is not finite becomes 0, which keeps the piece count in curvePoints
    // small.
    if (!std::isfinite(sweep) || sweep > 360)
        sweep = std::isfinite(sweep) ? std::fmod(sweep, 360.0) : 0;
    double t0 = radians(endAngle);
    double fx = cx + a * std::cos(t0) - 0.0001, fy = cy + bb * std::sin(t0) - 0.0001;
    curvePoints(cx, cy, a, bb, endAngle, sweep, true);
    const double s = Scale();
    // Undoes XToPDF and YToPDF, so the caller can hand the point straight back to MoveTo.
    return {fx * s, (height_ - fy) * s};
}

std::pair<double, double> TPDFPage::Arc(double x1, double y1, double x2, double y2, double x3, double y3,
                                        double x4, double y4)
{
    // Angles of the rays on the ellipse scaled to a circle, counter-clockwise as seen on the page.
    double l = XToPDF(x1), r = XToPDF(x2), t = YToPDF(y1), b = YToPDF(y2);
    double a = std::max(0.0, (std::abs(r - l) - 1) / 2), bb = std::max(0.0, (std::abs(t - b) - 1) / 2);
    double cx = (l + r) / 2, cy = (t + b) / 2;
    // Dividing by the half axes turns the ellipse into a circle: with a = 100 and bb = 50, a ray
    // to (100, 50) from the centre is at 45 degrees. A zero half axis keeps the raw distance to
    // avoid dividing by zero. Results run from -180 to 180, and ArcByAngles corrects a negative
    // difference.
    auto angle = [&](double x, double y) {
        double dx = XToPDF(x) - cx, dy = YToPDF(y) - cy;
        return std::atan2(bb > 0 ? dy / bb : dy, a > 0 ? dx / a : dx) * 180 / std::numbers::pi;
    };
    return ArcByAngles(x1, y1, x2, y2, angle(x3, y3), angle(x4, y4));
}

// Arc leaves the current point at the arc's far end, so the first LineTo draws that radius. The
// second radius is a subpath of its own, from the arc's first point to the centre. A fill closes
// the first subpath along the same line.
void TPDFPage::Pie(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4)
{
    auto [fx, fy] = Arc(x1, y1, x2, y2, x3, y3, x4, y4);
    double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    LineTo(cx, cy);
    MoveTo(fx, fy);
    LineTo(cx, cy);
}

// Tm replaces the text matrix instead of multiplying it, so TextShow can use this to return to the
// start of the text after a new BT.
void TPDFPage::writeMatrix()
{
    line(join({matrix_[0], matrix_[1], matrix_[2], matrix_[3], matrix_[4], matrix_[5]}, "Tm"));
}

static const double kShear = 0.12278456090290459;  // tan 7 degrees

// The text matrix from scratch: the simulated italic's shear in glyph space, then the angle, then
// the position; set per text show, so that nothing accumulates from one show to the next.
void TPDFPage::setTextMatrix()
{
    // At angle 0 with the simulated italic the matrix is 1 0 0.1228 1 x y: the baseline stays
    // level and the glyphs lean right.
    const double t = radians(textAngle_), c = std::cos(t), s = std::sin(t);
    const double shear = fontChosen_ && simItalic_ ? kShear : 0;
    // [1 0 shear 1] x [c s -s c], in PDF's row-vector convention.
    const double m[6] = {c, s, shear * c - s, shear * s + c, textX_, textY_};
    std::copy(m, m + 6, matrix_);
    writeMatrix();
}

// BT resets the viewer's text matrix to identity, and the fields follow it. With a simulated
// italic the slant is written at once, so that a TextShow without a preceding TextOut leans too.
void TPDFPage::BeginText()
{
    if (inText_)
        throw TPDFException("Cannot begin text object twice");
    line("BT");
    inText_ = true;
    textX_ = textY_ = textAngle_ = 0;
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    std::copy(identity, identity + 6, matrix_);
    if (fontChosen_ && simItalic_)
        setTextMatrix();
}

void TPDFPage::EndText()
{
    // An unmatched end would leave the content stream unreadable.
    if (!inText_)
        return;
    line("ET");
    inText_ = false;
}

// Style bits are 1 bold, 2 italic, 4 underline and 8 strike-out. The size is in points and is not
// scaled by the resolution.
void TPDFPage::SetActiveFont(const std::string& faceName, int style, double size, int charset)
{
    int index = document_.Fonts().SelectFont(faceName, style, charset);
    TPDFFont& font = document_.Fonts().FontAt(index);
    // The list becomes the page's /Font dictionary in Save, where a font must appear once however
    // often it is chosen.
    if (std::find(fonts_.begin(), fonts_.end(), index) == fonts_.end())
        fonts_.push_back(index);
    fontIndex_ = index;
    fontChosen_ = true;
    fontSize_ = size;
    underline_ = style & 4;
    strikeOut_ = style & 8;
    simBold_ = simItalic_ = false;
    // Bold and italic are simulated only where the selected font lacks them: style 3 on a font
    // with Style 1 gives just the simulated italic. Standard and CJK fonts are not simulated.
    if (!font.Standard && !font.CJK) {
        simBold_ = (style & 1) && !(font.Style & 1);
        simItalic_ = (style & 2) && !(font.Style & 2);
    }
    // Outside a text object the operator gets an empty BT/ET pair of its own. The font belongs to
    // the graphics state, so it outlasts the ET and applies to the next text object.
    bool wrap = !inText_;
    if (wrap)
        line("BT");
    line("/" + font.ResourceName + " " + fmt(size) + " Tf");
    if (wrap)
        line("ET");
}

// The spacing arrives in device units and is kept in points, the unit in which TextWidth adds it
// up.
void TPDFPage::SetCharacterSpacing(double spacing)
{
    charSpace_ = spacing / Scale();
    bool wrap = !inText_;
    if (wrap)
        line("BT");
    line(fmt(charSpace_) + " Tc");
    if (wrap)
        line("ET");
}

void TPDFPage::TextOut(double x, double y, double angle, const std::string& text)
{
    if (!inText_)
        throw TPDFException("Text object not inited");
    if (!fontChosen_)
        throw TPDFException("Active font not setting");
    textX_ = XToPDF(x);
    // y is the top of the text, while PDF places the baseline, one font size lower. With height_
    // 800, a scale of 2, y = 100 and size 12, the baseline is at 738.
    textY_ = YToPDF(y) - fontSize_;
    textAngle_ = angle;
    setTextMatrix();
    TextShow(text);
    // The link box is upright, so rotated text gets no links.
    if (document_.AutoCreateURL && textAngle_ == 0)
        addURLLinks(x, y, text);
}

// Shows the text at the current matrix; position and angle have to be set before, normally by
// TextOut.
void TPDFPage::TextShow(const std::string& text)
{
    if (!inText_)
        throw TPDFException("Text object not inited");
    if (!fontChosen_)
        throw TPDFException("Active font not setting");
    std::string show = "(";
    show += EscapePDFText(text);
    show += ") Tj";
    line(show);
    if (simBold_) {
        // TD moves from the start of the line, not the end of the text, and the moves add up. The
        // four copies lie at (0, 0), (-0.02, -0.02), (0, -0.02) and (-0.02, 0), which thickens the
        // strokes.
        for (const char* move : {"-0.02 -0.02 TD", "0.02 0 TD", "-0.02 0.02 TD"}) {
            line(move);
            line(show);
        }
    }
    if (!underline_ && !strikeOut_)
        return;
    // The bars are paths, which may not stand inside a text object. The object is closed and
    // reopened directly, so inText_ stays true for the caller.
    line("ET");
    const double length = TextWidth(text) / Scale(), thickness = 0.05 * fontSize_;
    const double t = radians(textAngle_), c = std::cos(t), s = std::sin(t);
    // Fills a thin rectangle from (ox, oy), with u along the baseline and v at right angles to it,
    // so the bar turns with the text. It takes the fill colour, as the glyphs do.
    auto bar = [&](double ox, double oy) {
        auto corner = [&](double u, double v, const char* op) {
            line(join({ox + u * c - v * s, oy + u * s + v * c}, op));
        };
        corner(0, 0, "m");
        corner(length, 0, "l");
        corner(length, thickness, "l");
        corner(0, thickness, "l");
        line("f");
    };
    // At angle 0 this is 3 points below the baseline.
    if (underline_)
        bar(textX_ + 3 * s, textY_ - 3 * c);
    // A quarter of the font size above the baseline: 3 points for size 12.
    if (strikeOut_)
        bar(textX_ - s * fontSize_ / 4, textY_ + c * fontSize_ / 4);
    line("BT");
    // The new BT has reset the matrix, so it is written again for whatever is shown next.
    writeMatrix();
}

// Glyph widths are in thousandths of the font size, the result in device units. Spacing counts
// between glyphs only, so the one after the last is taken off: size 10, widths 500 and 600 and
// spacing 1 give 12 points, or 24 units at a scale of 2. CJK fonts yield 0.
double TPDFPage::TextWidth(const std::string& text)
{
    if (!fontChosen_)
        throw TPDFException("Active font not setting");
    TPDFFont& font = document_.Fonts().FontAt(fontIndex_);
    if (font.CJK)
        return 0;
    double sum = 0;
    for (char ch : text) {
        int w = font.CharWidth(uint8_t(ch));
        sum += w * fontSize_ / 1000.0;
        if (w > 0)
            sum += charSpace_;
    }
    return (sum - charSpace_) * Scale();
}

// Adds at most one link per prefix, for its first occurrence in the text. The occurrence counts
// only at the start of the text or after a space or control character, and the link runs to the
// next such character.
void TPDFPage::addURLLinks(double x, double y, const std::string& text)
{
    for (std::string_view prefix : {"http://", "mailto:", "ftp://"}) {
        size_t pos = 0;
        while (pos < text.size() && !startsWithNoCase(text, pos, prefix))
            ++pos;
        if (pos >= text.size() || (pos > 0 && uint8_t(text[pos - 1]) > 32))
            continue;
        size_t end = pos;
        while (end < text.size() && uint8_t(text[end]) > 32)
            ++end;
        const std::string link = text.substr(pos, end - pos);
        // The width of the text before the link gives its left edge, so font and spacing must
        // still be those the text was shown with.
        double left = x + TextWidth(text.substr(0, pos));
        double right = left + TextWidth(link);
        auto action = std::make_unique<TPDFURLAction>();
        action->SetURL(link);
        TPDFActionAnnotation& annotation = TPDFActionAnnotation::Create(this);
        annotation.SetBox(std::round(left), std::round(y + 0.33 * fontSize_), std::round(right),
                          std::round(y + fontSize_));
        annotation.Border = "[]";
        annotation.SetAction(std::move(action));
    }
}

// Called before anything is written, so a bad index throws without leaving an unmatched q in the
// content.
void TPDFPage::checkImage(int imageIndex)
{
    if (imageIndex < 0 || imageIndex >= document_.Images().Count())
        throw TPDFException("Out of range");
}

// Expects the caller to have written q and the placing matrix, and closes that q itself. The index
// is noted once, for SaveImages and the /XObject dictionary.
void TPDFPage::drawImage(int imageIndex)
{
    line("/" + document_.Images().ImageAt(imageIndex).ResourceName + " Do");
    line("Q");
    if (std::find(images_.begin(), images_.end(), imageIndex) == images_.end())
        images_.push_back(imageIndex);
}

void TPDFPage::ShowImage(int imageIndex, double x, double y, double w, double h, double angle)
{
    checkImage(imageIndex);
    const double s = Scale();
    // An image fills the unit square from its bottom left corner, so yp is the top edge less the
    // height.
    double wp = w / s, hp = h / s, xp = XToPDF(x), yp = YToPDF(y) - hp;
    line("q");
    line(join({1, 0, 0, 1, xp, yp}, "cm"));
    if (std::abs(angle) > 0.001) {
        double t = radians(angle);
        line(join({std::cos(t), std::sin(t), -std::sin(t), std::cos(t), 0, 0}, "cm"));
    }
    // The matrix written last applies first: the unit square is scaled, then turned about its
    // bottom left corner, then moved into place.
    line(join({wp, 0, 0, hp, 0, 0}, "cm"));
    drawImage(imageIndex);
}

// The three points are the picture's top left, top right and bottom left corners. The fourth
// follows from them, so the picture may be turned, mirrored or sheared.
void TPDFPage::ShowImageOn(int imageIndex, double x0, double y0, double x1, double y1, double x2, double y2)
{
    checkImage(imageIndex);
    const double ax = XToPDF(x0), ay = YToPDF(y0), bx = XToPDF(x1), by = YToPDF(y1), cx = XToPDF(x2), cy = YToPDF(y2);
    // The unit square's x runs along the picture's top edge, its y up the left edge from the
    // bottom-left corner, where the picture's last row lies.
    line("q");
    line(join({bx - ax, by - ay, ax - cx, ay - cy, cx, cy}, "cm"));
    drawImage(imageIndex);
}

// The page size in points is turned back into device units, since the canvas is drawn in those.
void TPDFPage::CreateCanvas()
{
    if (canvas_)
        throw TPDFException("Canvas for this page already created");
    canvas_ = std::make_unique<TPDFCanvas>();
    canvas_->Width = canvasUnits(std::round(width_ * Scale()));
    canvas_->Height = canvasUnits(std::round(height_ * Scale()));
}

void TPDFPage::CloseCanvas()
{
    if (!canvas_)
        return;
    // Taking the canvas out first leaves canvas_ empty even if the conversion throws, so
    // CreateCanvas can be called again.
    std::unique_ptr<TPDFCanvas> canvas = std::move(canvas_);
    if (canvas->Records.empty() || !MetafileConverter || canvas->Width < 1 || canvas->Height < 1)
        return;
    TEmfWriter writer(QSize(canvas->Width, canvas->Height));
    for (auto& [type, params] : canvas->Records)
        writer.Add(type, params);
    std::vector<uint8_t> metafile = writer.Finish();
    // The canvas drawing lies beneath what the page drew directly.
    std::vector<std::string> earlier = std::move(content_);
    // A moved-from vector has no guaranteed content, and the converter must start with an empty
    // one.
    content_.clear();
    MetafileConverter(*this, metafile);
    content_.emplace_back();
    content_.insert(content_.end(), std::make_move_iterator(earlier.begin()), std::make_move_iterator(earlier.end()));
}

void TPDFPage::SaveImages()
{
    for (int index : images_)
        document_.Images().ImageAt(index).Save(document_);
}

// Finishes the content, then writes images, annotations, resources, content and page as separate
// objects, since objects cannot nest. A canvas still open is not converted here, so CloseCanvas
// has to come first.
void TPDFPage::Save()
{
    // Images go first because the resource dictionary below cites their object numbers.
    SaveImages();
    // Text has to end before the restores: a Q may not stand inside a text object.
    EndText();
    while (depth_ > 1)
        GRestore();
    resourcesNumber_ = document_.NextObjectNumber();
    contentNumber_ = document_.NextObjectNumber();
    line("Q");
    for (auto& annotation : annotations_)
        annotation->Save(document_);

    TPDFDocument& d = document_;
    d.BeginObj(resourcesNumber_);
    if (!fonts_.empty()) {
        d.WriteString(" /Font <<");
        for (int index : fonts_) {
            TPDFFont& font = d.Fonts().FontAt(index);
            d.WriteString("/" + font.ResourceName + " " + std::to_string(font.ObjNumber) + " 0 R");
        }
        d.WriteString(">>");
    }
    if (!images_.empty()) {
        d.WriteString(" /XObject <<");
        for (int index : images_) {
            TPDFImage& image = d.Images().ImageAt(index);
            d.WriteString("/" + image.ResourceName + " " + std::to_string(image.ObjNumber) + " 0 R");
        }
        d.WriteString(">>");
    }
    if (fonts_.empty() && images_.empty())
        d.WriteString("");
    d.EndDict();
    d.EndObj();

    std::string text;
    for (const std::string& l : content_) {
        text += l;
        text += "\r\n";
    }
    content_.clear();
    std::vector<uint8_t> data;
    d.BeginObj(contentNumber_);
    if (d.Compression == ctFlate) {
        // compressBound gives the largest possible output; compress2 then puts the real length
        // into size, and the buffer is cut to it.
        uLongf size = compressBound(uLong(text.size()));
        data.resize(size);
        if (compress2(data.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()),
                      Z_DEFAULT_COMPRESSION) != Z_OK)
            throw TPDFException("Cannot compress page content");
        data.resize(size);
        d.WriteString("/Length " + std::to_string(data.size()));
        d.WriteString("/Filter /FlateDecode");
    } else {
        data.assign(text.begin(), text.end());
        d.WriteString("/Length " + std::to_string(data.size()));
    }
    // Releases the memory, which clear() need not do, before the data is encrypted and written.
    std::string().swap(text);
    // The length is already written, so encryption must keep the size, as the RC4 in
    // EncryptPDFStream does. The number passed must be that of the object holding the stream,
    // because the key depends on it.
    d.EncryptStream(contentNumber_, data);
    d.EndDict();
    d.BeginStream();
    d.WriteBytes(data.data(), data.size());
    d.WriteString("");
    d.EndStream();
    d.EndObj();

    d.BeginObj(objNumber_);
    d.WriteString("/Type /Page");
    // Relies on the document giving its page tree object number 1.
    d.WriteString("/Parent 1 0 R");
    d.WriteString("/Resources " + std::to_string(resourcesNumber_) + " 0 R");
    d.WriteString("/Contents [" + std::to_string(contentNumber_) + " 0 R]");
    d.WriteString("/MediaBox [0 0 " + std::to_string(width_) + " " + std::to_string(height_) + "]");
    // -1 stands for no display duration, and the entry is left out.
    if (Duration != -1)
        d.WriteString("/Dur " + std::to_string(Duration));
    // Indexed directly by Transition; the null at 0 stands for no transition and is kept out by
    // the range check below.
    static const char* const transitions[] = {
        nullptr,
        "/Trans <</Type /Trans /S /Blinds /D 2 /Dm /H /Di 0>>",
        "/Trans <</Type /Trans /S /Split /D 2 /Dm /H /Di 0>>",
        "/Trans <</Type /Trans /S /Box /D 2 /Dm /H /Di 0>> ",
        "/Trans <</Type /Trans /S /Wipe /D 2 /Dm /H /Di 0>> ",
        "/Trans <</Type /Trans /S /Dissolve /D 2 /Dm /H /Di 0>>",
        "/Trans <</Type /Trans /S /Fade /D 2 /Dm /H /Di 0>>"};
    if (Transition >= 1 && Transition <= 6)
        d.WriteString(transitions[Transition]);
    if (!annotations_.empty()) {
        d.WriteString("/Annots [");
        for (auto& annotation : annotations_)
            d.WriteString(std::to_string(annotation->ObjNumber) + " 0 R");
        d.WriteString("]");
    }
    d.EndDict();
    d.EndObj();
}

// ---- Link annotations -------------------------------------------------------------------------

TPDFActionAnnotation::TPDFActionAnnotation(TPDFPage& page) : page_(page)
{
    ObjNumber = page.document_.NextObjectNumber();
}

// The page owns the annotation. The reference stays valid when more are added, because the vector
// holds pointers and the objects themselves do not move.
TPDFActionAnnotation& TPDFActionAnnotation::Create(TPDFPage* page)
{
    if (!page)
        throw TPDFException("Annotation must have TPDFPage as owner");
    page->annotations_.push_back(std::unique_ptr<TPDFActionAnnotation>(new TPDFActionAnnotation(*page)));
    return *page->annotations_.back();
}

// Takes device units in either corner order. After sorting, y1 is the upper edge on the page, so
// Top ends up as the larger PDF value.
void TPDFActionAnnotation::SetBox(double x1, double y1, double x2, double y2)
{
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    Left = int(std::lround(page_.XToPDF(x1)));
    Right = int(std::lround(page_.XToPDF(x2)));
    Top = int(std::lround(page_.YToPDF(y1)));
    Bottom = int(std::lround(page_.YToPDF(y2)));
}

void TPDFActionAnnotation::SetAction(std::unique_ptr<TPDFURLAction> action)
{
    // The document takes ownership and Action merely points at the object. The cast relies on
    // AddAction returning the same object it was given.
    Action = static_cast<TPDFURLAction*>(page_.document_.AddAction(std::move(action)));
}

void TPDFActionAnnotation::Save(TPDFDocument& document)
{
    document.BeginObj(ObjNumber);
    document.WriteString("/Type /Annot");
    document.WriteString("/Subtype /Link");
    document.WriteString("/Border " + Border);
    document.WriteString("/F " + std::to_string(Flags));
    TColor c = ColorToRGB(Color);
    document.WriteString("/C [" + fmt(GetRValue(c) / 255.0) + " " + fmt(GetGValue(c) / 255.0) + " " +
                         fmt(GetBValue(c) / 255.0) + " ]");
    // PDF wants the lower left corner before the upper right one, hence Bottom before Top.
    document.WriteString("/Rect [" + std::to_string(Left) + " " + std::to_string(Bottom) + " " +
                         std::to_string(Right) + " " + std::to_string(Top) + "]");
    if (Action)
        document.WriteString("/A " + std::to_string(Action->ObjNumber) + " 0 R");
    document.EndDict();
    document.EndObj();
}
