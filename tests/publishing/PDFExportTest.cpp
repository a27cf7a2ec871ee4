// Pictures to PDF: albums, slide shows and one file per picture, checked with qpdf and poppler.
#include "PDFTestUtil.h"

#include "publishing/PDFExport.h"

#include <QColor>
#include <QImage>

#include <atomic>
#include <chrono>
#include <thread>


using namespace pdftest;
namespace fs = std::filesystem;

namespace {

// The four quadrant colours of a fixture picture: what a rendered page must show again.
const QRgb kQuadrants[4] = {qRgb(220, 30, 30), qRgb(30, 200, 40), qRgb(20, 40, 210), qRgb(240, 230, 40)};

// The quadrant index is row * 2 + column, so in a 30 by 20 picture pixel (15, 9) has index 0 * 2 +
// 1 and takes the second colour. The encoder follows `format`, not the file's extension, so a
// caller has to pass a format that matches the name. The path comes back as a string, ready for
// the list given to Run.
std::string Picture(const fs::path& file, int w, int h, const char* format = "PNG")
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, kQuadrants[(y >= h / 2) * 2 + (x >= w / 2)]);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), format));
    return file.string();
}

// Page `page` (from 1) as poppler renders it at 72 dpi.
QImage Render(const fs::path& pdf, int page)
{
    // At 72 dpi one PDF point becomes one pixel, so the rendered size can be compared directly
    // with the picture's size. With -singlefile, pdftoppm adds only ".png" to this name and no
    // page number, which is why the file can be found again below.
    const fs::path out = pdf.parent_path() / ("render-" + std::to_string(page));
    RunTool("pdftoppm -r 72 -png -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
            Quote(pdf) + " " + Quote(out));
    QImage image(QString::fromStdString(out.string() + ".png"));
    // The constructor above has already decoded the pixels, so the file can go. If the tool wrote
    // nothing, the image is null with width 0 and the caller's size check fails.
    fs::remove(out.string() + ".png");
    return image;
}

// The rendered page is the fixture picture: same size, each quadrant's middle in its colour
// (JPEG leaves some error).
void ExpectPicturePage(const fs::path& pdf, int page, int w, int h)
{
    SCOPED_TRACE("page " + std::to_string(page) + " of " + pdf.filename().string());
    QImage image = Render(pdf, page);
    // A failed ASSERT leaves only this helper, not the calling test. It stops here because the
    // sample points below are computed from w and h and could lie outside an image of another
    // size.
    ASSERT_EQ(image.width(), w);
    ASSERT_EQ(image.height(), h);
    for (int q = 0; q < 4; ++q) {
        // The middle of a quadrant is farthest from the colour edges, where JPEG errors gather.
        // For 640 by 480 and q = 3 the sample is x = 320 + 160 = 480, y = 240 + 120 = 360.
        QColor got = image.pixelColor((q % 2) * w / 2 + w / 4, (q / 2) * h / 2 + h / 4);
        QColor want(kQuadrants[q]);
        EXPECT_NEAR(got.red(), want.red(), 24) << q;
        EXPECT_NEAR(got.green(), want.green(), 24) << q;
        EXPECT_NEAR(got.blue(), want.blue(), 24) << q;
    }
}

// Returns the "width height" text of each media box in file order, which the tests compare with
// the order of the pictures. It searches the raw bytes, so it depends on page objects being
// written uncompressed and on boxes that start at 0 0.
std::vector<std::string> MediaBoxes(const std::string& text)
{
    std::vector<std::string> boxes;
    const std::string key = "/MediaBox [0 0 ";
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
        const size_t start = p + key.size();
        boxes.push_back(text.substr(start, text.find(']', start) - start));
    }
    return boxes;
}

// The first luminance quantiser of the first JPEG in a file: 8 at quality 75, 3 at quality 90.
int FirstQuantiser(const std::string& text)
{
    // FF DB marks a quantisation table. Two length bytes and one byte for precision and table
    // number follow, so the first quantiser is five bytes after the marker's start. The result is
    // -1 if there is no marker or the text ends before that byte.
    size_t p = text.find("\xFF\xDB");
    return p == std::string::npos || p + 5 >= text.size() ? -1 : uint8_t(text[p + 5]);
}

// Everything not set here keeps its default, and some tests rely on that: the timed slide show
// expects timer, transition, repeat and a black background without setting them.
TPDFExportOptions Options(TPDFExportKind kind, const fs::path& path)
{
    TPDFExportOptions o;
    o.Kind = kind;
    o.Path = path.string();
    return o;
}

}  // namespace

TEST(PDFExport, AlbumPagesAreThePicturesSizes)
{
    ScratchDir dir;
    std::vector<std::string> files = {Picture(dir / "a.png", 640, 480), Picture(dir / "b.png", 800, 600),
                                      Picture(dir / "c.png", 480, 640)};
    TPDFExport exporter;
    std::vector<int> progress;
    // The callback has to come once per picture with a count that starts at 1 and a constant
    // total. The counts are gathered here and compared as a whole after the run, so a missing,
    // repeated or swapped call shows.
    exporter.Progress = [&](int done, int total) {
        EXPECT_EQ(total, 3);
        progress.push_back(done);
    };
    TPDFExportOptions o = Options(pkAllImages, dir / "album.pdf");
    // Kind 0 stores the pixels with Flate; JPEGQualityAndFlate uses 1 for JPEG.
    o.ImageKind = 0;
    TPDFExportResult r = exporter.Run(files, o);
    ASSERT_TRUE(r.Succeeded) << r.Error;
    EXPECT_EQ(r.Path, (dir / "album.pdf").string());
    // An album is a single file, so the list of written files holds just the result's own path.
    EXPECT_EQ(r.Written, std::vector<std::string>{r.Path});
    EXPECT_TRUE(r.Skipped.empty());
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
    const std::string text = ReadText(dir / "album.pdf");
    // One pixel becomes one point, and each page takes its own picture's size instead of a common
    // one.
    EXPECT_EQ(MediaBoxes(text), (std::vector<std::string>{"640 480", "800 600", "480 640"}));
    // These keys belong to slide shows or protected files. SlideShows looks for the first three in
    // its own output, so the two tests together fix the difference between the kinds.
    EXPECT_EQ(text.find("/Dur"), std::string::npos);
    EXPECT_EQ(text.find("/Trans"), std::string::npos);
    EXPECT_EQ(text.find("/OpenAction"), std::string::npos);
    EXPECT_EQ(text.find("/Encrypt"), std::string::npos);
    EXPECT_NE(text.find("/PageMode /UseNone"), std::string::npos);
    EXPECT_NE(text.find("/Title (Album)"), std::string::npos);
    EXPECT_NE(text.find("/Author (Lorvantica)"), std::string::npos);
    ExpectQpdfClean(dir / "album.pdf");
    ExpectPicturePage(dir / "album.pdf", 1, 640, 480);
    ExpectPicturePage(dir / "album.pdf", 2, 800, 600);
    ExpectPicturePage(dir / "album.pdf", 3, 480, 640);
    // Flate: deflated RGB, no DCT.
    std::string list = RunTool("pdfimages -list " + Quote(dir / "album.pdf"));
    // This matches the encoding column followed by the interpolation column. The type column also
    // reads "image", but a width follows it there, so each picture counts once.
    EXPECT_EQ(Count(list, "  image  no "), 3u) << list;
    EXPECT_EQ(Count(list, "jpeg"), 0u) << list;
}

TEST(PDFExport, SlideShows)
{
    ScratchDir dir;
    std::vector<std::string> files = {Picture(dir / "a.png", 64, 48), Picture(dir / "b.jpg", 40, 60, "JPEG")};

    // Manual advance, no transition: no timing on the pages, the viewer's timer off.
    TPDFExportOptions manual = Options(pkSlideShow, dir / "manual.pdf");
    // All three switches are turned off because they are on by default, as the timed case below
    // shows.
    manual.AutoAdvance = false;
    manual.UseTransition = false;
    manual.Repeat = false;
    manual.Background = 0x0000FF80;  // red byte 128, green 255, blue 0 ($00BBGGRR)
    TPDFExport first;
    ASSERT_TRUE(first.Run(files, manual).Succeeded);
    std::string text = ReadText(dir / "manual.pdf");
    EXPECT_EQ(text.find("/Dur"), std::string::npos);
    EXPECT_EQ(text.find("/Trans"), std::string::npos);
    EXPECT_NE(text.find("/PageMode /FullScreen"), std::string::npos);
    EXPECT_NE(text.find("/OpenAction "), std::string::npos);
    // The script lists the components as red, green, blue, while the option holds red in its
    // lowest byte. 128 / 255 gives 0.50196, 255 gives 1 and 0 stays 0. The settings are compared
    // as one string, so their order and line breaks count too.
    EXPECT_NE(text.find("/S /JavaScript /JS (app.fs.usePageTiming=true;\napp.fs.escapeExit=true;\n"
                        "app.fs.cursor=cursor.visible;\napp.fs.useTimer=false;\n"
                        "app.fs.backgroundColor=[\"RGB\", 0.50196, 1, 0];\napp.fs.loop=false;)"),
              std::string::npos);
    ExpectQpdfClean(dir / "manual.pdf");
    ExpectPicturePage(dir / "manual.pdf", 1, 64, 48);
    ExpectPicturePage(dir / "manual.pdf", 2, 40, 60);

    // Timed, with each transition of the list on every page.
    for (int t = 0; t < 6; ++t) {
        SCOPED_TRACE(PDFTransitionNames[t]);
        // Each round writes the same file name again, so the text has to be read after the run of
        // that round.
        TPDFExportOptions timed = Options(pkSlideShow, dir / "timed.pdf");
        timed.Seconds = 5;
        timed.Transition = t;
        TPDFExport exporter;
        ASSERT_TRUE(exporter.Run(files, timed).Succeeded);
        text = ReadText(dir / "timed.pdf");
        // Two pictures make two pages, each with its own duration. The line break in the pattern
        // keeps a longer number such as 50 from matching.
        EXPECT_EQ(Count(text, "/Dur 5\r\n"), 2u);
        EXPECT_EQ(Count(text, "/Trans <</Type /Trans /S /" + std::string(PDFTransitionNames[t]) + " "), 2u);
        EXPECT_NE(text.find("app.fs.useTimer=true;\napp.fs.backgroundColor=[\"RGB\", 0, 0, 0];\napp.fs.loop=true;)"),
                  std::string::npos);
        ExpectQpdfClean(dir / "timed.pdf");
    }
}

// Components are value / 255 with at most five decimals, without trailing zeros and without a
// point for whole numbers: 1 / 255 = 0.003921... gives 0.00392, and 51 / 255 gives 0.2.
TEST(PDFExport, ScriptColourComponents)
{
    const std::pair<int, const char*> cases[] = {{0, "0"}, {255, "1"}, {128, "0.50196"}, {1, "0.00392"}, {51, "0.2"}};
    for (auto [value, text] : cases)
        EXPECT_EQ(SlideShowColorComponent(uint8_t(value)), text) << value;
}

TEST(PDFExport, OneFilePerPicture)
{
    ScratchDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    std::vector<std::string> files = {Picture(dir / "in" / "a.b.png", 30, 20), Picture(dir / "in" / "beach.jpg", 24, 36, "JPEG")};
    // The folder with and without its trailing slash; an empty one is the documents folder.
    for (std::string folder : {(dir / "out").string(), (dir / "out").string() + "/", std::string()}) {
        SCOPED_TRACE(folder);
        // Each round starts with an empty folder, so the files checked below can only come from
        // that round's export.
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        TPDFExportOptions o = Options(pkOnePerImage, folder);
        // Only the round with the empty path needs this folder. It points to the same place as the
        // other two, so one set of expectations serves all three.
        o.DocumentsFolder = (dir / "out").string() + "/";
        TPDFExport exporter;
        TPDFExportResult r = exporter.Run(files, o);
        ASSERT_TRUE(r.Succeeded) << r.Error;
        // The picture's extension stays in the name and its dots become underscores, so a.b.png
        // gives a_b_png.pdf. Pictures that differ only in extension therefore do not collide.
        const std::string first = (dir / "out").string() + "/a_b_png.pdf", second = (dir / "out").string() + "/beach_jpg.pdf";
        EXPECT_EQ(r.Written, (std::vector<std::string>{first, second}));
        // With several files written, Path names the last one.
        EXPECT_EQ(r.Path, second);
        EXPECT_EQ(MediaBoxes(ReadText(first)), std::vector<std::string>{"30 20"});
        EXPECT_EQ(MediaBoxes(ReadText(second)), std::vector<std::string>{"24 36"});
        ExpectQpdfClean(first);
        ExpectQpdfClean(second);
        ExpectPicturePage(first, 1, 30, 20);
        ExpectPicturePage(second, 1, 24, 36);
    }
}

// Base names that repeat within one run get _2, _3 and so on in picture order, so no picture
// overwrites another one's file.
TEST(PDFExport, SameNamedPicturesGetDistinctFiles)
{
    ScratchDir dir;
    // The output folder has to exist beforehand; FailuresKeepEarlierFiles shows that an export
    // into a missing one fails.
    for (const char* sub : {"x", "y", "z", "out"})
        fs::create_directories(dir / sub);
    const std::vector<std::string> files = {Picture(dir / "x" / "beach.jpg", 30, 20, "JPEG"),
                                            Picture(dir / "y" / "beach.jpg", 24, 36, "JPEG"),
                                            Picture(dir / "z" / "beach.jpg", 10, 12, "JPEG")};
    TPDFExport exporter;
    const TPDFExportResult r = exporter.Run(files, Options(pkOnePerImage, dir / "out"));
    ASSERT_TRUE(r.Succeeded) << r.Error;
    const std::string out = (dir / "out").string() + "/";
    EXPECT_EQ(r.Written, (std::vector<std::string>{out + "beach_jpg.pdf", out + "beach_jpg_2.pdf", out + "beach_jpg_3.pdf"}));
    // The three pictures differ in size, so the media box proves which picture went into which
    // file, not just that three files exist.
    EXPECT_EQ(MediaBoxes(ReadText(out + "beach_jpg.pdf")), std::vector<std::string>{"30 20"});
    EXPECT_EQ(MediaBoxes(ReadText(out + "beach_jpg_2.pdf")), std::vector<std::string>{"24 36"});
    EXPECT_EQ(MediaBoxes(ReadText(out + "beach_jpg_3.pdf")), std::vector<std::string>{"10 12"});
}

TEST(PDFExport, EmptyPathIsPresentationInDocuments)
{
    ScratchDir dir;
    TPDFExportOptions o = Options(pkAllImages, "");
    // Here the folder has no trailing slash, while OneFilePerPicture passes one; both forms have
    // to give a proper path.
    o.DocumentsFolder = dir.Path().string();
    TPDFExport exporter;
    TPDFExportResult r = exporter.Run({Picture(dir / "a.png", 8, 8)}, o);
    ASSERT_TRUE(r.Succeeded) << r.Error;
    EXPECT_EQ(r.Path, (dir / "Presentation.pdf").string());
    ExpectQpdfClean(dir / "Presentation.pdf");
}

TEST(PDFExport, JPEGQualityAndFlate)
{
    ScratchDir dir;
    // Neither source is a JPEG, so the data in the file must come from the exporter's own encoder
    // and the quality setting has to show in it.
    std::vector<std::string> files = {Picture(dir / "a.png", 64, 64), Picture(dir / "b.bmp", 32, 16, "BMP")};
    TPDFExportOptions o = Options(pkAllImages, dir / "q.pdf");
    o.ImageKind = 1;
    // The usual first luminance quantiser is 16. Quality 75 scales it by 50 percent to 8, quality
    // 90 by 20 percent to 3.2, stored as 3.
    for (auto [quality, quantiser] : {std::pair{75, 8}, std::pair{90, 3}}) {
        o.JPEGQuality = quality;
        TPDFExport exporter;
        ASSERT_TRUE(exporter.Run(files, o).Succeeded);
        std::string list = RunTool("pdfimages -list " + Quote(dir / "q.pdf"));
        EXPECT_EQ(Count(list, " jpeg "), 2u) << list;
        EXPECT_EQ(FirstQuantiser(ReadText(dir / "q.pdf")), quantiser) << quality;
        ExpectQpdfClean(dir / "q.pdf");
    }
}

// A picture that cannot be read is left out and named once; the others still make their pages,
// and none of them is repeated in its place.
TEST(PDFExport, UnreadablePicturesAreSkippedAndReported)
{
    ScratchDir dir;
    // The three bad inputs fail in different ways: a PNG signature cut short, an extension that is
    // no picture format, and a file that does not exist.
    testfiles::WriteAll(dir / "bad.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    testfiles::WriteAll(dir / "notes.xyz", {'h', 'i'});
    const std::string bad = (dir / "bad.png").string(), unknown = (dir / "notes.xyz").string();
    // Bad pictures stand first, in the middle and last, so a skip is tried before any page exists,
    // between two pages and after the final one.
    std::vector<std::string> files = {bad, Picture(dir / "a.png", 30, 20), unknown, Picture(dir / "b.png", 40, 10),
                                      (dir / "missing.png").string()};
    for (TPDFExportKind kind : {pkSlideShow, pkAllImages, pkOnePerImage}) {
        SCOPED_TRACE(int(kind));
        TPDFExport exporter;
        // One file per picture takes a folder, the other kinds take a file. Both of those use
        // out.pdf, so the second replaces the first one's output.
        TPDFExportOptions o = Options(kind, kind == pkOnePerImage ? dir.Path() : dir / "out.pdf");
        TPDFExportResult r = exporter.Run(files, o);
        ASSERT_TRUE(r.Succeeded) << r.Error;
        ASSERT_EQ(r.Skipped.size(), 3u);
        // rfind with position 0 can match only at the start, so this is a prefix test. The entry
        // has to open with the path and a colon; the wording of the reason after it is left open.
        EXPECT_EQ(r.Skipped[0].rfind(bad + ": ", 0), 0u) << r.Skipped[0];
        EXPECT_EQ(r.Skipped[1].rfind(unknown + ": ", 0), 0u) << r.Skipped[1];
        EXPECT_EQ(r.Skipped[2].rfind((dir / "missing.png").string() + ": ", 0), 0u) << r.Skipped[2];
        if (kind == pkOnePerImage) {
            EXPECT_EQ(r.Written.size(), 2u);
            EXPECT_FALSE(fs::exists(dir / "bad_png.pdf"));
            EXPECT_FALSE(fs::exists(dir / "notes_xyz.pdf"));
        } else {
            // Two boxes for five inputs: a skipped picture leaves no blank page behind.
            EXPECT_EQ(MediaBoxes(ReadText(dir / "out.pdf")), (std::vector<std::string>{"30 20", "40 10"}));
            ExpectQpdfClean(dir / "out.pdf");
        }
    }
}

// A failed export says why, and an earlier file of the same name stays as it was.
TEST(PDFExport, FailuresKeepEarlierFiles)
{
    ScratchDir dir;
    testfiles::WriteAll(dir / "bad.png", {0x89, 'P', 'N', 'G'});
    testfiles::WriteAll(dir / "old.pdf", {'o', 'l', 'd'});
    const std::string good = Picture(dir / "a.png", 8, 8);
    // A null `error` means that some message must be given but its wording is not checked.
    struct Case {
        const char* name;
        std::vector<std::string> files;
        fs::path path;
        const char* error;
    } cases[] = {
        {"nothing given", {}, dir / "old.pdf", "There are no images to export."},
        {"nothing readable", {(dir / "bad.png").string()}, dir / "old.pdf", "None of the images could be loaded."},
        {"folder missing", {good}, dir / "no" / "such.pdf", nullptr},
    };
    for (const Case& c : cases) {
        for (TPDFExportKind kind : {pkSlideShow, pkAllImages}) {
            SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(int(kind)));
            TPDFExport exporter;
            TPDFExportResult r = exporter.Run(c.files, Options(kind, c.path));
            EXPECT_FALSE(r.Succeeded);
            EXPECT_FALSE(r.Error.empty());
            if (c.error) {
                EXPECT_EQ(r.Error, c.error);
            }
            EXPECT_TRUE(r.Written.empty());
            // A failed run must also close the document it had begun, so that the exporter is not
            // left in the generating state.
            EXPECT_FALSE(exporter.PDF.Generating());
            // Checked after each case, including the one that writes elsewhere, because a failed
            // export may not touch files that were there before.
            EXPECT_EQ(ReadText(dir / "old.pdf"), "old");
            EXPECT_FALSE(fs::exists(c.path.parent_path() / "such.pdf"));
        }
    }
    // One file per picture into a folder that does not exist.
    TPDFExport exporter;
    TPDFExportResult r = exporter.Run({good, good}, Options(pkOnePerImage, dir / "no"));
    EXPECT_FALSE(r.Succeeded);
    EXPECT_FALSE(r.Error.empty());
    EXPECT_FALSE(exporter.PDF.Generating());
    // The directory holds only the fixtures: no temporary was left behind.
    size_t entries = 0;
    // Each comparison adds 0 or 1, so the sum counts the entries that are neither a PNG fixture
    // nor old.pdf.
    for (const auto& e : fs::directory_iterator(dir.Path()))
        entries += e.path().extension() != ".png" && e.path().filename() != "old.pdf";
    EXPECT_EQ(entries, 0u);
}

// Pictures come out in their order whatever order the workers finish in; a job's exception is that
// picture's error; work runs no more than the window (twice the workers) ahead of the writer; a
// pipeline dropped half way stops without waiting for the rest.
TEST(PDFImagePipeline, InOrderBoundedAndStoppable)
{
    TBitmap pixel;
    pixel.SetPixelFormat(pf24bit);
    pixel.SetSize(1, 1);
    // Shared between the worker threads and this one, hence atomic. `taken` is raised only after
    // TakeNext returns, so a job may read it one short and see its lead as one larger.
    std::atomic<size_t> started{0}, taken{0}, furthestAhead{0};
    auto job = [&](size_t i) {
        // The min keeps the unsigned difference from wrapping when `taken` is already past i. That
        // can happen as the second pipeline starts, while `taken` still holds 60 from the first.
        const size_t ahead = i - std::min(i, taken.load());
        // Raises the maximum without a lock. A failed exchange reloads f with the current value,
        // and the loop ends once the store succeeds or another thread has stored something at
        // least as large.
        for (size_t f = furthestAhead; ahead > f && !furthestAhead.compare_exchange_weak(f, ahead);) {
        }
        ++started;
        // Uneven delays make later jobs finish before earlier ones: jobs 0 to 3 sleep 0, 719, 538
        // and 357 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 900));
        if (i % 7 == 3)
            throw Exception("broken " + std::to_string(i));
        TPDFImagePipeline::TResult r;
        r.Image = std::make_unique<TPDFImage>(pixel, nullptr, 0);
        // The width carries the job's index, so the writer's side can tell whose result it
        // received.
        r.Image->Width = int(i);
        return r;
    };
    {
        TPDFImagePipeline pipeline(60, job, 4);
        for (size_t i = 0; i < 60; ++i) {
            TPDFImagePipeline::TResult r = pipeline.TakeNext();
            taken = i + 1;
            if (i % 7 == 3) {
                EXPECT_FALSE(r.Image);
                EXPECT_EQ(r.Error, "broken " + std::to_string(i));
            } else {
                ASSERT_TRUE(r.Image) << i;
                EXPECT_EQ(r.Image->Width, int(i));
                EXPECT_TRUE(r.Error.empty());
            }
        }
        // Asking beyond the last job returns an empty result instead of waiting for ever.
        EXPECT_EQ(pipeline.TakeNext().Image, nullptr);
    }
    // Four workers give a window of 8.
    EXPECT_LE(furthestAhead.load(), 8u);
    // All 60 results have been taken by now, so no job of the first pipeline can still raise this
    // count.
    started = 0;
    {
        TPDFImagePipeline pipeline(1000, job, 4);
        taken = 0;
        // One result is taken, then the pipeline is destroyed at the closing brace. The window
        // lets about nine jobs start by then; the limit of 20 leaves some slack and is still far
        // below 1000.
        pipeline.TakeNext();
    }
    EXPECT_LT(started.load(), 20u);
}

// Jobs run only while their costs and the results waiting for the writer fit the budget: costs
// bound how many run at once, a result as large as the budget holds back the jobs behind it until
// the writer takes it, and a job larger than the whole budget still runs when the writer needs it.
TEST(PDFImagePipeline, MemoryInFlightStaysWithinTheBudget)
{
    // With cost 30 three jobs fit into 100 (90) and a fourth would make 120. With 500 none fits,
    // so only the job the writer waits for runs. With 51 two would make 102, and the finished
    // result of 100 bytes then fills the budget by itself until it is taken.
    struct Case {
        const char* name;
        uint64_t cost, budget, resultBytes;
        size_t mostAtOnce, startedBeforeTaking;  // 0: not checked
    } cases[] = {
        {"costs", 30, 100, 0, 3, 0},
        {"larger than the budget", 500, 100, 0, 1, 1},
        {"waiting result", 51, 100, 100, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<size_t> started{0}, running{0}, most{0};
        auto job = [&](size_t) {
            ++started;
            const size_t now = ++running;
            for (size_t m = most; now > m && !most.compare_exchange_weak(m, now);) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            // Lowered before the result is handed back, so a job that starts as soon as this one
            // finishes does not count as running beside it.
            --running;
            TPDFImagePipeline::TResult r;
            r.Image = std::make_unique<TPDFImage>(1, 1, std::vector<uint8_t>());
            r.Image->Data.resize(c.resultBytes);
            return r;
        };
        // Eight workers are more than any case allows at once, so it is the budget that limits the
        // jobs, not the number of threads.
        TPDFImagePipeline pipeline(24, job, 8, [&](size_t) { return c.cost; }, c.budget);
        // A hundred times a job's own delay: time enough for whatever the budget admits to start
        // before the first result is taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (c.startedBeforeTaking) {
            EXPECT_EQ(started.load(), c.startedBeforeTaking);
        }
        for (size_t i = 0; i < 24; ++i)
            ASSERT_TRUE(pipeline.TakeNext().Image) << i;
        EXPECT_LE(most.load(), c.mostAtOnce);
        // Holding jobs back may delay them but not lose or repeat any.
        EXPECT_EQ(started.load(), 24u);
    }
}
