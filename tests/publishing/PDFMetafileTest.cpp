// Metafile records converted to page operators: hand-built record sequences against the operators
// they must give, rejected records, and canvases drawn through a whole document.
#include "PDFTestUtil.h"
#include "imaging/MetafilePlayer.h"
#include "publishing/PDFMetafile.h"

#include <QRawFont>

#include <cmath>
#include <functional>
#include <sstream>

using namespace pdftest;

namespace {

// Record builders over the shared writer.
struct Emf {
    TEmfWriter w;
    explicit Emf(QSize size = QSize(200, 200)) : w(size) {}

    Emf& rec(uint32_t type, TMfRecordBuilder b = {})
    {
        w.Add(type, b);
        return *this;
    }
    Emf& u32(uint32_t type, uint32_t v) { return rec(type, std::move(TMfRecordBuilder().U32(v))); }
    Emf& pen(uint32_t index, uint32_t style, int width, uint32_t color = 0)
    {
        w.UseHandle(index);
        return rec(emr::CREATEPEN, std::move(TMfRecordBuilder().U32(index).U32(style).I32(width).I32(0).U32(color)));
    }
    Emf& brush(uint32_t index, uint32_t color, uint32_t style = 0)
    {
        w.UseHandle(index);
        return rec(emr::CREATEBRUSHINDIRECT, std::move(TMfRecordBuilder().U32(index).U32(style).U32(color).U32(0)));
    }
    Emf& font(uint32_t index, int height, const std::u16string& faceName = u"Helvetica", uint8_t charset = 0,
              int escapement = 0, uint8_t italic = 0)
    {
        w.UseHandle(index);
        TMfRecordBuilder b;
        b.U32(index).I32(height).I32(0).I32(escapement).I32(escapement).I32(400);
        b.U8(italic).U8(0).U8(0).U8(charset).U8(0).U8(0).U8(0).U8(0);
        std::u16string face = faceName;
        face.resize(32);
        for (char16_t c : face)
            b.U16(c);
        return rec(emr::EXTCREATEFONTINDIRECTW, b);
    }
    Emf& select(uint32_t index) { return u32(emr::SELECTOBJECT, index); }
    // SETWORLDTRANSFORM, or MODIFYWORLDTRANSFORM in a mode.
    Emf& xform(const QTransform& t, uint32_t modifyMode = 0)
    {
        TMfRecordBuilder b;
        b.F32(float(t.m11())).F32(float(t.m12())).F32(float(t.m21())).F32(float(t.m22())).F32(float(t.dx())).F32(float(t.dy()));
        if (modifyMode)
            b.U32(modifyMode);
        return rec(modifyMode ? emr::MODIFYWORLDTRANSFORM : emr::SETWORLDTRANSFORM, b);
    }
    Emf& pair(uint32_t type, int x, int y) { return rec(type, std::move(TMfRecordBuilder().I32(x).I32(y))); }
    Emf& box(uint32_t type, QRect r) { return rec(type, std::move(TMfRecordBuilder().RectL(r))); }
    Emf& moveTo(int x, int y) { return rec(emr::MOVETOEX, std::move(TMfRecordBuilder().I32(x).I32(y))); }
    // The 16-bit point records: bounds, count, points.
    Emf& points16(uint32_t type, std::initializer_list<QPoint> pts)
    {
        TMfRecordBuilder b;
        b.RectL(QRect()).U32(uint32_t(pts.size()));
        for (QPoint p : pts)
            b.I16(int16_t(p.x())).I16(int16_t(p.y()));
        return rec(type, b);
    }
    Emf& polyDraw16(std::initializer_list<QPoint> pts, std::initializer_list<uint8_t> types)
    {
        TMfRecordBuilder b;
        b.RectL(QRect()).U32(uint32_t(pts.size()));
        for (QPoint p : pts)
            b.I16(int16_t(p.x())).I16(int16_t(p.y()));
        for (uint8_t t : types)
            b.U8(t);
        return rec(emr::POLYDRAW16, b);
    }
    Emf& arc(uint32_t type, QRect box, QPoint start, QPoint end)
    {
        return rec(type, std::move(TMfRecordBuilder().RectL(box).PointL(start).PointL(end)));
    }
    // EXTTEXTOUTW at (x, y) with advances of dx per character, in the graphics mode of textMode.
    uint32_t textMode = 1;
    Emf& text(const std::u16string& s, int x, int y, uint32_t options = 0, QRect rect = QRect(), int dx = 10)
    {
        return text(s, x, y, options, rect, std::vector<int>(s.size(), dx));
    }
    Emf& text(const std::u16string& s, int x, int y, uint32_t options, QRect rect, const std::vector<int>& advances)
    {
        TMfRecordBuilder b;
        b.RectL(RectFromLTRB(0, 0, -1, -1)).U32(textMode).F32(1).F32(1);
        uint32_t offString = 76, offDx = offString + uint32_t((s.size() * 2 + 3) & ~size_t(3));
        b.I32(x).I32(y).U32(uint32_t(s.size())).U32(offString).U32(options).RectL(rect).U32(offDx);
        for (char16_t c : s)
            b.U16(c);
        b.Pad(4);
        for (int dx : advances)
            b.I32(dx);
        return rec(emr::EXTTEXTOUTW, b);
    }
    std::vector<uint8_t> finish() { return w.Finish(); }
};

// A document run at 96 dpi, so metafile pixels are page device units.
struct Doc {
    ScratchDir dir;
    TPDFDocument pdf;
    Doc()
    {
        pdf.Resolution = 96;
        pdf.SetFileName((dir / "out.pdf").string());
        pdf.BeginDoc();
    }
    ~Doc()
    {
        if (pdf.Generating())
            pdf.Abort();
    }
    TPDFPage& page() { return *pdf.CurrentPage(); }
};

// The operator of each content line the conversion wrote, blank separated; colours in full.
std::string Operators(const std::vector<std::string>& lines, size_t from)
{
    std::string ops;
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        size_t sp = l.rfind(' ');
        std::string op = sp == std::string::npos ? l : l.substr(sp + 1);
        ops += (ops.empty() ? "" : " ") + (op == "rg" || op == "RG" ? l : op);
    }
    return ops;
}

std::string Convert(Emf& emf)
{
    Doc doc;
    TEMWParser parser(doc.page());
    std::vector<uint8_t> data = emf.finish();
    parser.LoadMetafile(data);
    size_t before = doc.page().Content().size();
    parser.Execute();
    return Operators(doc.page().Content(), before);
}

}  // namespace

TEST(PDFMetafile, RecordSequencesGiveTheirOperators)
{
    const QRect box = RectFromLTRB(10, 10, 60, 40);
    struct Case {
        const char* name;
        std::function<void(Emf&)> build;
        const char* ops;
    };
    const Case cases[] = {
        {"null brush strokes only",
         [&](Emf& e) { e.pen(1, 0, 2).select(1).select(0x80000005).box(emr::RECTANGLE, box); },
         "w w re S"},
        {"a null brush from the table strokes only too",
         [&](Emf& e) { e.pen(1, 0, 2).select(1).brush(2, 0xFF, 1).select(2).box(emr::RECTANGLE, box); },
         "w w 1 0 0 rg re S"},
        {"alternate fill by default",
         [](Emf& e) { e.pen(1, 0, 1).select(1).brush(2, 0xFF).select(2).points16(emr::POLYGON16, {{0, 0}, {9, 0}, {9, 9}}); },
         "w w 1 0 0 rg n m l l h B*"},
        {"winding fill",
         [](Emf& e) {
             e.pen(1, 0, 1).select(1).u32(emr::SETPOLYFILLMODE, 2).points16(emr::POLYGON16, {{0, 0}, {9, 0}, {9, 9}});
         },
         "w w n m l l h 1 1 1 rg B"},
        {"no pen fills only",
         [](Emf& e) { e.select(0x80000008).points16(emr::POLYGON16, {{0, 0}, {9, 0}, {9, 9}}); },
         "w n m l l h 1 1 1 rg f*"},
        {"pen of width 0 strokes the thinnest line, as the pen GDI starts with",
         [](Emf& e) { e.pen(1, 0, 0).select(1).points16(emr::POLYLINE16, {{0, 0}, {9, 9}}); },
         "w n m l S"},
        {"dashed pen",
         [](Emf& e) { e.pen(1, 1, 1, 0xFF0000).select(1).points16(emr::POLYLINE16, {{0, 0}, {9, 9}}); },
         "w 0 0 1 RG d w n m l S"},
        {"POLYBEZIERTO16 with three points is one curve",
         [](Emf& e) { e.pen(1, 0, 1).select(1).moveTo(5, 5).points16(emr::POLYBEZIERTO16, {{10, 0}, {20, 0}, {30, 5}}); },
         "w w n m c S"},
        {"POLYDRAW closing line returns to the move point",
         [](Emf& e) { e.pen(1, 0, 1).select(1).polyDraw16({{1, 1}, {9, 1}, {9, 9}}, {6, 2, 3}); },
         "w w n m m l l l S"},
        {"path bracket paints once",
         [&](Emf& e) {
             e.brush(1, 0xFF00).select(1).rec(emr::BEGINPATH).moveTo(0, 0).points16(emr::POLYLINETO16, {{9, 0}, {9, 9}})
                 .rec(emr::CLOSEFIGURE).rec(emr::ENDPATH).box(emr::FILLPATH, box);
         },
         "w 0 1 0 rg n m m l l h f*"},
        {"clip rectangle pushed once and restored with the level",
         [&](Emf& e) { e.rec(emr::SAVEDC).box(emr::INTERSECTCLIPRECT, box).box(emr::INTERSECTCLIPRECT, box).u32(emr::RESTOREDC, uint32_t(-1)); },
         "w q n re W n Q q n re W n Q"},
        {"pen set inside a clip state is written again after it",
         [&](Emf& e) { e.box(emr::INTERSECTCLIPRECT, box).pen(1, 0, 1, 0xFF0000).select(1).box(emr::EXCLUDECLIPRECT, box); },
         "w q n re W n 0 0 1 RG w Q 0 0 1 RG w"},
        {"records not converted leave the page drawing",
         [&](Emf& e) { e.u32(emr::SETMAPMODE, 1).u32(200, 7).u32(emr::SETROP2, 13).box(emr::ELLIPSE, box); },
         "w m c c c c 1 1 1 rg B*"},
    };
    for (const Case& c : cases) {
        Emf e;
        c.build(e);
        EXPECT_EQ(Convert(e), c.ops) << c.name;
    }
}

TEST(PDFMetafile, TextBatchesAndOpaqueBackground)
{
    {
        Emf e;
        e.font(1, -16).select(1).text(u"Hi", 10, 10).text(u"Yo", 10, 30);
        std::string ops = Convert(e);
        EXPECT_EQ(Count(ops, "BT"), 1u) << ops;
        EXPECT_EQ(Count(ops, "Tj"), 2u) << ops;
        EXPECT_EQ(Count(ops, "ET"), 1u) << ops;
    }
    {
        Emf e;
        e.font(1, -16).select(1).text(u"Hi", 10, 10).box(emr::RECTANGLE, RectFromLTRB(0, 0, 5, 5)).text(u"Yo", 10, 30);
        std::string ops = Convert(e);
        EXPECT_EQ(Count(ops, "BT"), 2u) << ops;
        EXPECT_LT(ops.find("ET"), ops.find("re")) << ops;
    }
    {
        // Background green under black text: the rectangle is filled before the text is shown.
        Emf e;
        e.u32(emr::SETBKCOLOR, 0xFF00).text(u"Hi", 10, 10, 2, RectFromLTRB(5, 5, 50, 30));
        std::string ops = Convert(e);
        EXPECT_EQ(ops, "w BT 0 0 0 rg ET 0 1 0 rg n re f BT 0 0 0 rg Tf Tc Tm Tj ET 1 1 1 rg");
    }
}

// Left, centre and right alignment put the text's start at the reference point, half its width
// before it and its whole width before it.
TEST(PDFMetafile, HorizontalAlignment)
{
    std::vector<double> starts;
    for (uint32_t align : {0u, 6u, 2u}) {
        Doc doc;
        Emf e;
        e.font(1, -16).select(1).u32(emr::SETTEXTALIGN, align).text(u"Wide text", 100, 50);
        std::vector<uint8_t> data = e.finish();
        TEMWParser parser(doc.page());
        parser.LoadMetafile(data);
        parser.Execute();
        for (const std::string& l : doc.page().Content())
            if (l.size() > 3 && l.compare(l.size() - 3, 3, " Tm") == 0) {
                std::istringstream in(l);
                double m[5];
                in >> m[0] >> m[1] >> m[2] >> m[3] >> m[4];
                starts.push_back(m[4]);
            }
    }
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_DOUBLE_EQ(starts[0], 75);  // 100 pixels at 96 dpi
    EXPECT_GT(starts[0] - starts[1], 10);
    EXPECT_NEAR(starts[0] - starts[2], 2 * (starts[0] - starts[1]), 0.01);
}

TEST(PDFMetafile, ClockwisePieTakesTheOtherPartOfTheEllipse)
{
    // From the right end of the axis to the top: a quarter counter-clockwise, three quarters
    // clockwise (each piece of at most 90 degrees is one curve).
    const QRect box = RectFromLTRB(0, 0, 100, 100);
    Emf ccw;
    ccw.arc(emr::PIE, box, {100, 50}, {50, 0});
    Emf cw;
    cw.u32(emr::SETARCDIRECTION, 2).arc(emr::PIE, box, {100, 50}, {50, 0});
    EXPECT_EQ(Count(Convert(ccw), "c"), 1u);
    EXPECT_EQ(Count(Convert(cw), "c"), 3u);
}

TEST(PDFMetafile, RejectedRecordsLeaveThePageUsable)
{
    Doc doc;
    TEMWParser parser(doc.page());
    EXPECT_THROW(parser.Execute(), TPDFException);
    EXPECT_THROW(parser.GetMetafileSize(), TPDFException);

    // A point count the record does not hold, after text opened a batch and a clip was pushed.
    Emf e;
    e.box(emr::INTERSECTCLIPRECT, RectFromLTRB(0, 0, 9, 9)).text(u"A", 1, 1);
    e.rec(emr::SETTEXTCOLOR, std::move(TMfRecordBuilder().U32(0)));
    e.rec(emr::POLYLINE16, std::move(TMfRecordBuilder().RectL(QRect()).U32(1000).I16(0).I16(0)));
    std::vector<uint8_t> data = e.finish();
    parser.LoadMetafile(data);
    EXPECT_THROW(parser.Execute(), EMetafileError);
    EXPECT_FALSE(doc.page().InText());
    EXPECT_EQ(doc.page().GraphicsDepth(), 1);

    // A record size past the end of the data.
    data = Emf().finish();
    data[data.size() - 16] = 0xF0;
    parser.LoadMetafile(data);
    EXPECT_THROW(parser.Execute(), EMetafileError);
}

TEST(PDFMetafile, CanvasAndFilesBecomeVectorPages)
{
    // Records drawn on the page canvas end up beneath the page's own drawing.
    Doc doc;
    TPDFCanvas& canvas = *doc.page().Canvas();
    canvas.Add(emr::CREATEBRUSHINDIRECT, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    canvas.Add(emr::SELECTOBJECT, {1, 0, 0, 0});
    TMfRecordBuilder r;
    r.RectL(RectFromLTRB(96, 96, 192, 192));
    canvas.Add(emr::RECTANGLE, r.Data());
    doc.page().SetRGBFillColor(0.5, 0.5, 0.5);
    doc.pdf.EndDoc();
    ExpectQpdfClean(doc.dir / "out.pdf");
    GrayPage page = RenderGray(doc.dir / "out.pdf");
    ASSERT_GT(page.Width, 0);
    EXPECT_EQ(page.At(100, 100), 0);    // inside the black square (72..144 points)
    EXPECT_EQ(page.At(60, 60), 255);
    EXPECT_EQ(page.At(200, 200), 255);

    // The tool takes both kinds of metafile as pages of their own size.
    TWmfWriter wmf(QSize(96, 48));
    wmf.UseObjects(1);
    wmf.Add(wmr::CREATEBRUSHINDIRECT, TMfRecordBuilder().U16(0).U32(0).U16(0).Data());
    wmf.Add(wmr::SELECTOBJECT, TMfRecordBuilder().U16(0).Data());
    wmf.Add(wmr::RECTANGLE, TMfRecordBuilder().I16(48).I16(48).I16(0).I16(0).Data());
    testfiles::WriteAll(doc.dir / "a.wmf", wmf.Finish());
    Emf emf;
    emf.box(emr::ELLIPSE, RectFromLTRB(0, 0, 200, 200));
    testfiles::WriteAll(doc.dir / "b.emf", emf.finish());
    int status = -1;
    std::string out = RunTool(std::string(QN_TOOLS_DIR) + "/qnpdf " + Quote(doc.dir / "m.pdf") + " " +
                                  Quote(doc.dir / "a.wmf") + " " + Quote(doc.dir / "b.emf"),
                              &status);
    ASSERT_EQ(status, 0) << out;
    ExpectQpdfClean(doc.dir / "m.pdf");
    std::string info = RunTool("pdfinfo -f 1 -l 2 " + Quote(doc.dir / "m.pdf"));
    EXPECT_NE(info.find("Page    1 size:  72 x 36 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    2 size:  150 x 150 pts"), std::string::npos) << info;  // the frame
    GrayPage first = RenderGray(doc.dir / "m.pdf");
    ASSERT_EQ(first.Width, 72);
    EXPECT_EQ(first.At(10, 10), 0);   // the black half
    EXPECT_EQ(first.At(60, 10), 255);
}

namespace {

// A picture file converted into a one-page document of its size (72 dpi page, as qnpdf makes it).
void ConvertFile(const std::filesystem::path& in, const std::filesystem::path& out)
{
    std::vector<uint8_t> data = testfiles::ReadAll(in);
    TPDFDocument pdf;
    pdf.SetFileName(out.string());
    pdf.BeginDoc();
    TEMWParser parser(*pdf.CurrentPage());
    parser.LoadMetafile(data);
    auto [w, h] = parser.GetMetafileSize();
    pdf.CurrentPage()->SetWidth(w);
    pdf.CurrentPage()->SetHeight(h);
    parser.Execute();
    pdf.EndDoc();
}

// pdftoppm's rendering of the first page at 96 dpi without antialiasing.
QImage RenderPage(const std::filesystem::path& pdf)
{
    std::string ppm = RunTool("pdftoppm -r 96 -aa no -aaVector no -singlefile " + Quote(pdf) + " 2>/dev/null");
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(ppm.data()), int(ppm.size()), "PPM");
    return image.convertToFormat(QImage::Format_RGB32);
}

// Ink: pixels darker than 90 % grey.
std::vector<uint8_t> InkOf(const QImage& image)
{
    std::vector<uint8_t> ink(size_t(image.width()) * size_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink[size_t(y) * size_t(image.width()) + size_t(x)] = qGray(image.pixel(x, y)) < 230;
    return ink;
}

// The share of a's ink that has ink of b within 2 pixels (both drawn from the same top-left corner).
double InkNear(const QImage& a, const QImage& b, size_t* inkCount = nullptr)
{
    std::vector<uint8_t> inkA = InkOf(a), inkB = InkOf(b);
    size_t total = 0, near = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (!inkA[size_t(y) * size_t(a.width()) + size_t(x)])
                continue;
            ++total;
            bool found = false;
            for (int v = std::max(0, y - 2); v <= std::min(b.height() - 1, y + 2) && !found; ++v)
                for (int u = std::max(0, x - 2); u <= std::min(b.width() - 1, x + 2) && !found; ++u)
                    found = inkB[size_t(v) * size_t(b.width()) + size_t(u)];
            near += found;
        }
    if (inkCount)
        *inkCount = total;
    return total ? double(near) / double(total) : 1.0;
}

// A metafile converted to a page and rendered by poppler looks like the player's own rendering:
// the same size (within 2 pixels), and at least 97 % of either's ink within 2 pixels of the other's.
void ExpectLooksLikeThePlayer(const std::vector<uint8_t>& data, const std::string& name, const ScratchDir& dir)
{
    SCOPED_TRACE(name);
    const std::filesystem::path pdf = dir / "look.pdf", in = dir / "look.mf";
    testfiles::WriteAll(in, data);
    ConvertFile(in, pdf);
    ExpectQpdfClean(pdf);
    QImage page = RenderPage(pdf);
    ASSERT_FALSE(page.isNull());
    QImage player = RenderMetafile(data);
    EXPECT_LE(std::abs(page.width() - player.width()), 2) << page.width() << " x " << page.height() << " against "
                                                          << player.width() << " x " << player.height();
    EXPECT_LE(std::abs(page.height() - player.height()), 2) << page.width() << " x " << page.height()
                                                            << " against " << player.width() << " x " << player.height();
    size_t inkPage = 0, inkPlayer = 0;
    double pageNear = InkNear(page, player, &inkPage), playerNear = InkNear(player, page, &inkPlayer);
    EXPECT_GT(inkPlayer, 0u);
    EXPECT_GE(pageNear, 0.97) << "page ink " << inkPage;
    EXPECT_GE(playerNear, 0.97) << "player ink " << inkPlayer;
}

// The reference device and frame of an enhanced metafile's header, as another program writes them.
void SetReferenceDevice(std::vector<uint8_t>& emf, QSize pixels, QSize millimeters, QRect frame)
{
    auto put = [&](size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i)
            emf[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
    };
    put(24, frame.left());
    put(28, frame.top());
    put(32, frame.right());
    put(36, frame.bottom());
    put(72, pixels.width());
    put(76, pixels.height());
    put(80, millimeters.width());
    put(84, millimeters.height());
    put(100, millimeters.width() * 1000);
    put(104, millimeters.height() * 1000);
}

// Text placed by its baseline, as most writers place it.
constexpr uint32_t kBaseline = 24;

// A text's glyphs in a face and their advances at a size in pixels, as a program that lays text
// out itself records them.
struct GlyphRun {
    std::u16string Glyphs;
    std::vector<int> Advances;
};
GlyphRun GlyphsOf(const std::string& faceName, const QString& text, int pixels)
{
    QRawFont face = QRawFont::fromFont(MetafileFace(TMfLogFont{.FaceName = faceName}));
    face.setPixelSize(pixels);
    const QList<quint32> ids = face.glyphIndexesForString(text);
    const QList<QPointF> advances = face.advancesForGlyphIndexes(ids);
    GlyphRun run;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        run.Glyphs += char16_t(ids[i]);
        run.Advances.push_back(int(std::lround(advances[i].x())));
    }
    return run;
}

// The bounding box of a rendering's ink.
QRect InkBox(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 230)
                box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

// Every metafile another program wrote converts to a page of the player's size that looks like
// the player's rendering.
TEST(PDFMetafile, AgreesWithThePlayerOnOtherProgramsFiles)
{
    ScratchDir dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QN_TEST_DATA) / "metafile")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".emf" && ext != ".wmf")
            continue;
        ++files;
        ExpectLooksLikeThePlayer(testfiles::ReadAll(entry.path()), entry.path().filename().string(), dir);
    }
    EXPECT_GE(files, 4);
}

// Hand-built pictures of the mapping faults: each rendered by poppler where its drawing must be,
// and like the player's rendering.
TEST(PDFMetafile, MappingFollowsOriginsExtentsAndTheReferenceDevice)
{
    ScratchDir dir;
    const uint32_t black = 0x80000004;  // the stock black brush
    {
        // A y-up window with its origin at the top: a box in the lower-left quarter of the window
        // lands in the lower-left quarter of the page, not above it.
        Emf e(QSize(200, 150));
        e.u32(emr::SETMAPMODE, 8).pair(emr::SETWINDOWEXTEX, 9360, -7020).pair(emr::SETWINDOWORGEX, 0, 7020)
            .pair(emr::SETVIEWPORTEXTEX, 200, 150).select(black).box(emr::RECTANGLE, RectFromLTRB(0, 0, 4680, 3510));
        std::vector<uint8_t> data = e.finish();
        ExpectLooksLikeThePlayer(data, "window origin", dir);
        QImage page = RenderPage(dir / "look.pdf");
        QRect ink = InkBox(page);
        EXPECT_NEAR(ink.left(), 0, 1);
        EXPECT_NEAR(ink.top(), 75, 1);
        EXPECT_NEAR(ink.right(), 99, 1);
        EXPECT_NEAR(ink.bottom(), 149, 1);
    }
    {
        // A viewport origin moves the drawing in the default map mode too.
        Emf e(QSize(200, 150));
        e.pair(emr::SETVIEWPORTORGEX, 20, 10).select(black).box(emr::RECTANGLE, RectFromLTRB(0, 0, 50, 50));
        std::vector<uint8_t> data = e.finish();
        ExpectLooksLikeThePlayer(data, "viewport origin", dir);
        QRect ink = InkBox(RenderPage(dir / "look.pdf"));
        EXPECT_NEAR(ink.left(), 20, 1);
        EXPECT_NEAR(ink.top(), 10, 1);
    }
    {
        // Made on a 1280 x 800 pixel screen of 320 x 240 mm (4 and 3.33 pixels per mm): a frame of
        // 100 x 60 mm is a 378 x 227 page, and 200 x 100 device pixels are half of it each way.
        Emf e(QSize(400, 200));
        e.select(black).box(emr::RECTANGLE, RectFromLTRB(0, 0, 200, 100));
        std::vector<uint8_t> data = e.finish();
        SetReferenceDevice(data, QSize(1280, 800), QSize(320, 240), RectFromLTRB(0, 0, 10000, 6000));
        ExpectLooksLikeThePlayer(data, "reference device", dir);
        QImage page = RenderPage(dir / "look.pdf");
        EXPECT_NEAR(page.width(), 378, 1);
        EXPECT_NEAR(page.height(), 227, 1);
        QRect ink = InkBox(page);
        EXPECT_NEAR(ink.width(), 189, 2);
        EXPECT_NEAR(ink.height(), 113, 2);
    }
    {
        // The pen of width 0 draws GDI's thinnest line: a grid of hairlines stays.
        Emf e;
        e.pen(1, 0, 0).select(1);
        for (int i = 20; i <= 180; i += 40) {
            e.points16(emr::POLYLINE16, {{i, 10}, {i, 190}});
            e.points16(emr::POLYLINE16, {{10, i}, {190, i}});
        }
        std::vector<uint8_t> data = e.finish();
        ExpectLooksLikeThePlayer(data, "hairlines", dir);
        QImage page = RenderPage(dir / "look.pdf");
        EXPECT_LT(qGray(page.pixel(100, 60)), 128);
        EXPECT_LT(qGray(page.pixel(60, 100)), 128);
        EXPECT_NE(Count(ReadText(dir / "look.pdf"), "0 w"), 0u);
    }
}

// The map modes that scale by the window and viewport extents start both at 1 x 1: setting only
// one of them keeps the drawing where the player draws it, unmirrored.
TEST(PDFMetafile, ScalableMapModesWithOneExtentSet)
{
    ScratchDir dir;
    const uint32_t black = 0x80000004;
    struct Case {
        const char* name;
        uint32_t mapMode, extentRecord;
        QSize extent;
        QRect ink;  // where the rectangle (10, 10, 60, 40) lands
    };
    const Case cases[] = {
        {"anisotropic, window extent only", 8, emr::SETWINDOWEXTEX, QSize(1, 1), RectFromLTRB(10, 10, 59, 39)},
        {"anisotropic, viewport extent only", 8, emr::SETVIEWPORTEXTEX, QSize(1, 1), RectFromLTRB(10, 10, 59, 39)},
        {"isotropic, window extent only", 7, emr::SETWINDOWEXTEX, QSize(2, 4), RectFromLTRB(2, 2, 14, 9)},
        {"isotropic, viewport extent only", 7, emr::SETVIEWPORTEXTEX, QSize(3, 2), RectFromLTRB(20, 20, 119, 79)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emf e;
        e.u32(emr::SETMAPMODE, c.mapMode).pair(c.extentRecord, c.extent.width(), c.extent.height()).select(black);
        e.box(emr::RECTANGLE, RectFromLTRB(10, 10, 60, 40));
        std::vector<uint8_t> data = e.finish();
        ExpectLooksLikeThePlayer(data, c.name, dir);
        QRect ink = InkBox(RenderPage(dir / "look.pdf"));
        EXPECT_NEAR(ink.left(), c.ink.left(), 1);
        EXPECT_NEAR(ink.top(), c.ink.top(), 1);
        EXPECT_NEAR(ink.right(), c.ink.right(), 1);
        EXPECT_NEAR(ink.bottom(), c.ink.bottom(), 1);
    }
}

// The whole world transform, rotation and shear included, turns shapes, pictures and text as the
// player turns them.
TEST(PDFMetafile, RotatedAndShearedWorldTransforms)
{
    ScratchDir dir;
    const uint32_t black = 0x80000004;
    QTransform turn30;
    turn30.translate(100, 30);
    turn30.rotate(30);
    QImage squares(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            squares.setPixel(x, y, (x < 4) == (y < 4) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    std::vector<uint8_t> bmi, bits;
    EncodeDib(squares, bmi, bits);
    struct Case {
        const char* name;
        std::function<void(Emf&)> build;
    };
    const Case cases[] = {
        {"rectangle turned by 30 degrees", [&](Emf& e) { e.xform(turn30).select(black).box(emr::RECTANGLE, RectFromLTRB(0, 0, 80, 40)); }},
        {"sheared ellipse and arc",
         [&](Emf& e) {
             e.xform(QTransform(1, 0, 0.6, 1, 20, 20), 4).select(black).box(emr::ELLIPSE, RectFromLTRB(0, 0, 80, 50));
             e.pen(1, 0, 3).select(1).arc(emr::ARC, RectFromLTRB(0, 80, 80, 150), {80, 115}, {0, 115});
         }},
        {"turned pie, chord, rounded box and arcs from the current position",
         [&](Emf& e) {
             e.xform(turn30).select(black).pen(1, 0, 2).select(1);
             e.arc(emr::PIE, RectFromLTRB(-60, 0, 0, 60), {0, 30}, {-30, 0}).arc(emr::CHORD, RectFromLTRB(0, 0, 60, 60), {60, 30}, {0, 30});
             e.rec(emr::ROUNDRECT, std::move(TMfRecordBuilder().RectL(RectFromLTRB(-40, 70, 40, 110)).I32(20).I32(20)));
             e.moveTo(-80, 140).arc(emr::ARCTO, RectFromLTRB(-60, 120, 0, 160), {0, 140}, {-60, 140});
             e.rec(emr::ANGLEARC, std::move(TMfRecordBuilder().I32(40).I32(140).U32(20).F32(0).F32(270)));
         }},
        {"picture turned and mirrored",
         [&](Emf& e) {
             e.xform(turn30).xform(QTransform(-1, 0, 0, 1, 0, 0), 2);
             e.w.StretchDIBits(QRect(-90, 10, 80, 80), bmi, bits, 8, 8);
         }},
        {"text turned with the transform",
         [&](Emf& e) {
             e.textMode = 2;
             e.xform(turn30).font(1, -40, u"Liberation Sans").select(1).u32(emr::SETTEXTALIGN, kBaseline);
             e.text(u"TURN", 0, 30, 0, QRect(), GlyphsOf("Liberation Sans", "TURN", 40).Advances);
         }},
    };
    for (const Case& c : cases) {
        Emf e;
        c.build(e);
        std::vector<uint8_t> data = e.finish();
        ExpectLooksLikeThePlayer(data, c.name, dir);
    }
    // The rectangle's corners: its bounding box is that of the turned 80 x 40 box.
    Emf e;
    cases[0].build(e);
    testfiles::WriteAll(dir / "turned.emf", e.finish());
    ConvertFile(dir / "turned.emf", dir / "turned.pdf");
    QRect ink = InkBox(RenderPage(dir / "turned.pdf"));
    EXPECT_NEAR(ink.width(), 80 * std::cos(M_PI / 6) + 40 * std::sin(M_PI / 6), 3);
    EXPECT_NEAR(ink.height(), 80 * std::sin(M_PI / 6) + 40 * std::cos(M_PI / 6), 3);
}

// Glyph-index text is the characters those glyphs show in the selected face; glyphs the face's
// map does not reach are left out, never printed as character codes.
TEST(PDFMetafile, GlyphIndexText)
{
    ScratchDir dir;
    const GlyphRun hello = GlyphsOf("Arial", "Hello", 32);
    ASSERT_EQ(hello.Glyphs.size(), 5u);
    ASSERT_NE(hello.Glyphs, u"Hello");
    struct Case {
        const char* name;
        GlyphRun run;
        const char* words;
    };
    const Case cases[] = {
        {"glyphs of Hello", hello, "Hello"},
        {"glyphs past the face's map", {std::u16string(4, char16_t(0xFFF0)), std::vector<int>(4, 20)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emf e(QSize(300, 60));
        e.font(1, -32, u"Arial").select(1).u32(emr::SETTEXTALIGN, kBaseline);
        e.text(c.run.Glyphs, 10, 40, 0x10, QRect(), c.run.Advances);
        std::vector<uint8_t> data = e.finish();
        if (*c.words)
            ExpectLooksLikeThePlayer(data, c.name, dir);
        testfiles::WriteAll(dir / "glyphs.emf", data);
        ConvertFile(dir / "glyphs.emf", dir / "glyphs.pdf");
        ExpectQpdfClean(dir / "glyphs.pdf");
        std::string words = RunTool("pdftotext -q -enc UTF-8 " + Quote(dir / "glyphs.pdf") + " -");
        std::erase_if(words, [](char ch) { return ch == '\n' || ch == '\f' || ch == ' '; });
        EXPECT_EQ(words, c.words);
        if (!*c.words) {
            EXPECT_TRUE(InkBox(RenderPage(dir / "glyphs.pdf")).isEmpty());
            EXPECT_TRUE(InkBox(RenderMetafile(data)).isEmpty());
        }
    }
}

// Rotated text is aligned along its own direction: centred on the reference point along the
// baseline, its foot on the reference point across it.
TEST(PDFMetafile, RotatedTextAlignsAlongItsDirection)
{
    ScratchDir dir;
    const uint32_t taCenterBottom = 6 | 8;
    Emf e;
    e.font(1, -16, u"Helvetica", 0, 900).select(1).u32(emr::SETTEXTALIGN, taCenterBottom).text(u"LABEL", 100, 100);
    std::vector<uint8_t> data = e.finish();
    testfiles::WriteAll(dir / "rotated.emf", data);
    ConvertFile(dir / "rotated.emf", dir / "rotated.pdf");
    ExpectQpdfClean(dir / "rotated.pdf");
    QRect ink = InkBox(RenderPage(dir / "rotated.pdf"));
    ASSERT_FALSE(ink.isEmpty());
    // Upright on the page: taller than wide, left of the reference point and centred on it.
    EXPECT_GT(ink.height(), ink.width());
    EXPECT_LE(ink.right(), 101);
    EXPECT_GE(ink.left(), 80);
    EXPECT_NEAR(ink.center().y(), 100, 3);
}

// Words in the Windows faces and in scripts beyond Windows Latin come back from the page as they
// were, in a face embedded in the file.
TEST(PDFMetafile, TextInEveryScriptReadsBack)
{
    // The faces fontconfig substitutes for the Windows ones come with these packages.
    for (const char* family : {"Liberation Sans", "Liberation Serif", "DejaVu Sans"})
        ASSERT_NE(RunTool("fc-list : family").find(family), std::string::npos)
            << family << " is not installed (fonts-liberation, fonts-dejavu-core)";
    struct Case {
        const char16_t* face;
        uint8_t charset;
        const char16_t* text;
        const char* utf8;
    };
    const Case cases[] = {
        {u"Arial", 204, u"Привет мир", "Привет мир"},
        {u"Arial", 1, u"Доброе утро", "Доброе утро"},  // the default set: the characters pick one
        {u"Helvetica", 161, u"Ελλάδα", "Ελλάδα"},       // a standard family beyond WinAnsi
        {u"Times New Roman", 238, u"Zażółć gęślą", "Zażółć gęślą"},
        {u"Tahoma", 204, u"Съешь ещё", "Съешь ещё"},
        {u"DejaVu Sans", 161, u"Καλημέρα κόσμε", "Καλημέρα κόσμε"},
        {u"DejaVu Sans", 177, u"שלום עולם", "שלום עולם"},  // laid out from the right
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        Emf e(QSize(400, 60));
        e.font(1, -20, c.face, c.charset).select(1).text(c.text, 10, 10, 0, QRect(), 16);
        testfiles::WriteAll(dir / "text.emf", e.finish());
        ConvertFile(dir / "text.emf", dir / "text.pdf");
        ExpectQpdfClean(dir / "text.pdf");
        // The words, with pdftotext's embedding marks around right-to-left text and its line and
        // page ends left out, and blanks made single.
        std::string words;
        for (char ch : RunTool("pdftotext -q -enc UTF-8 " + Quote(dir / "text.pdf") + " -")) {
            if (ch == '\n' || ch == '\f')
                ch = ' ';
            if (ch != ' ' || (!words.empty() && words.back() != ' '))
                words += ch;
        }
        for (const char* mark : {"\u202B", "\u202C"})
            for (size_t at; (at = words.find(mark)) != std::string::npos;)
                words.erase(at, 3);
        while (!words.empty() && words.back() == ' ')
            words.pop_back();
        EXPECT_EQ(words, c.utf8);
        std::string fonts = RunTool("pdffonts " + Quote(dir / "text.pdf"));
        EXPECT_NE(fonts.find("TrueType"), std::string::npos) << fonts;
        EXPECT_NE(fonts.find(" yes "), std::string::npos) << fonts;  // the emb column
        EXPECT_EQ(fonts.find("Type 1"), std::string::npos) << fonts;
    }
}
