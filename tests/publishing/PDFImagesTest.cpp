// Image objects and the CCITT encoder: encodings, sharing, and what poppler decodes from them.
#include "PDFTestUtil.h"

#include "imaging/ImageIO.h"
#include "platform/classlib/JPEG.h"
#include "publishing/PDFExport.h"

#include <QImage>
#include <jpeglib.h>
#include <zlib.h>

#include <random>
#include <regex>
#include <sstream>

using namespace pdftest;

namespace {

TBitmap MonoBitmap(int w, int h, const std::function<bool(int, int)>& white)
{
    TBitmap b;
    b.SetPixelFormat(pf1bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x)
            if (white(x, y))
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    return b;
}

// Bits of a byte stream as '0'/'1' text.
std::string Bits(const std::vector<uint8_t>& data)
{
    std::string s;
    for (uint8_t b : data)
        for (int i = 7; i >= 0; --i)
            s += (b >> i) & 1 ? '1' : '0';
    return s;
}

// The grey pixels of the only image of a PDF as poppler decodes it.
std::vector<uint8_t> PopplerPixels(const std::filesystem::path& pdf, const ScratchDir& dir)
{
    RunTool("pdfimages -png " + Quote(pdf) + " " + Quote(dir / "img"));
    QImage image(QString::fromStdString((dir / "img-000.png").string()));
    image = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<uint8_t> px;
    for (int y = 0; y < image.height(); ++y)
        px.insert(px.end(), image.constScanLine(y), image.constScanLine(y) + image.width());
    return px;
}

class TOtherGraphic : public TGraphic {
public:
    const char* ClassName() const override { return "TOtherGraphic"; }
    void Draw(QPainter&, const QRect&) const override {}
    bool Empty() const override { return false; }
    int Width() const override { return 1; }
    int Height() const override { return 1; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
};

// A JPEG file as libjpeg writes it: colour space, sampling of the first component, progressive
// or not, at a quality; the pixels a pattern with fine detail.
struct TJPEGFixture {
    int width, height;
    J_COLOR_SPACE space = JCS_YCbCr;
    int sampling = 2;  // of the first component, across and down
    bool progressive = false;
    int quality = 90;
};

std::vector<uint8_t> MakeJPEG(const TJPEGFixture& f)
{
    const bool gray = f.space == JCS_GRAYSCALE, cmyk = f.space == JCS_CMYK || f.space == JCS_YCCK;
    const int components = gray ? 1 : cmyk ? 4 : 3;
    jpeg_compress_struct c{};
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = JDIMENSION(f.width);
    c.image_height = JDIMENSION(f.height);
    c.input_components = components;
    c.in_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, f.space);
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = f.sampling;
    jpeg_set_quality(&c, f.quality, TRUE);
    if (f.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(f.width) * size_t(components));
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x)
            for (int k = 0; k < components; ++k)
                row[size_t(x * components + k)] = uint8_t((x * (13 + k) + y * 7) ^ (x * y >> (k + 2)));
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&c);
    free(out);
    return bytes;
}

// The image the whole-picture path makes of a file (loaded, then compressed from the bitmap), or
// the error it gives.
std::string WholePictureImage(const std::string& file, TPDFDocument& pdf, std::vector<uint8_t>& data)
{
    try {
        TImages loader;
        loader.LoadImageFile(file);
        TPDFImage image(loader.Picture.Bitmap(), &pdf, 1);
        data = image.Data;
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

TEST(PDFImages, FlateRowsAreRedGreenBlue)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(2, 1);
    uint8_t* row = b.ScanLine(0);
    row[2] = 255;  // red (stored blue, green, red)
    row[3] = 255;  // blue
    TPDFImage image(b, nullptr, 0);
    std::vector<uint8_t> out(6);
    uLongf size = 6;
    ASSERT_EQ(uncompress(out.data(), &size, image.Data.data(), uLong(image.Data.size())), Z_OK);
    EXPECT_EQ(out, (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
}

TEST(PDFImages, Errors)
{
    TOtherGraphic other;
    TJPEGImage jpeg;
    TBitmap colour;
    colour.SetPixelFormat(pf24bit);
    colour.SetSize(2, 2);
    struct Case {
        const TGraphic* graphic;
        int kind;
        const char* message;
    };
    const Case cases[] = {{&other, 0, "Not valid image."},
                          {&other, 4, "Not valid image."},
                          {&jpeg, 2, "CCITT compression work only for bitmap"}};
    ScratchDir dir;
    TPDFDocument pdf;
    pdf.SetFileName((dir / "x.pdf").string());
    pdf.BeginDoc();
    for (const Case& c : cases)
        try {
            pdf.AddImage(*c.graphic, c.kind);
            ADD_FAILURE() << c.message;
        } catch (const TPDFException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    EXPECT_EQ(pdf.Images().Count(), 0);
    try {
        pdf.AddImage(colour, 3);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Not b/w image.");
    }
    pdf.Abort();
}

TEST(PDFImages, JPEGKinds)
{
    ScratchDir dir;
    // A greyscale JPEG passes through as it is; a bitmap is compressed at the document's quality.
    TBitmap grey;
    grey.SetPixelFormat(pf24bit);
    grey.SetSize(16, 8);
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(CompressJPEG(grey, 90, false, true));
    TPDFDocument pdf;
    pdf.SetFileName((dir / "out.pdf").string());
    pdf.JPEGQuality = 50;
    pdf.BeginDoc();
    int a = pdf.AddImage(jpeg, 1);
    EXPECT_EQ(pdf.Images().ImageAt(a).Data, jpeg.Data());
    EXPECT_TRUE(pdf.Images().ImageAt(a).Gray);
    int b = pdf.AddImage(grey, 1);
    EXPECT_EQ(pdf.Images().ImageAt(b).Data, CompressJPEG(grey, 50, false, false));
    // A progressive JPEG is compressed again as a baseline one.
    TJPEGImage progressive;
    progressive.LoadFromBytes(CompressJPEG(grey, 90, true, false));
    int c = pdf.AddImage(progressive, 1);
    EXPECT_NE(pdf.Images().ImageAt(c).Data, progressive.Data());
    for (int i : {a, b, c})
        pdf.CurrentPage()->ShowImage(i, 16 * i, 0, 16, 8);
    pdf.EndDoc();
    std::string text = ReadText(dir / "out.pdf");
    EXPECT_NE(text.find("/ColorSpace /DeviceGray\r\n/BitsPerComponent 8\r\n/Width 16\r\n/Height 8\r\n/Filter /DCTDecode"),
              std::string::npos);
    ExpectQpdfClean(dir / "out.pdf");
    std::string list = RunTool("pdfimages -list " + Quote(dir / "out.pdf"));
    EXPECT_EQ(Count(list, " jpeg "), 3u) << list;
    EXPECT_EQ(Count(list, " gray "), 1u) << list;
}

// An image shown on two pages is one object; the stream holds exactly /Length bytes.
TEST(PDFImages, SharedImageWrittenOnce)
{
    ScratchDir dir;
    TPDFDocument pdf;
    pdf.SetFileName((dir / "out.pdf").string());
    pdf.BeginDoc();
    TBitmap b = MonoBitmap(40, 20, [](int x, int y) { return (x + y) % 3 != 0; });
    int shared = pdf.AddImage(b, 4);
    pdf.AddImage(b, 0);  // never shown: written at the end
    pdf.CurrentPage()->ShowImage(shared, 0, 0, 40, 20);
    pdf.NewPage();
    pdf.CurrentPage()->ShowImage(shared, 0, 0, 80, 40);
    pdf.EndDoc();
    std::string text = ReadText(dir / "out.pdf");
    EXPECT_EQ(Count(text, "/Subtype /Image"), 2u);
    // Both pages' resources name the same object.
    std::smatch m;
    std::vector<std::string> refs;
    for (std::string rest = text; std::regex_search(rest, m, std::regex("/Im0 (\\d+) 0 R")); rest = m.suffix())
        refs.push_back(m[1]);
    EXPECT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs.front(), refs.back());
    size_t at = text.find("/Length ", text.find("/CCITTFaxDecode"));
    size_t length = std::stoul(text.substr(at + 8));
    size_t start = text.find("stream\r\n", at) + 8;
    EXPECT_EQ(text.compare(start + length, 9, "endstream"), 0);
    ExpectQpdfClean(dir / "out.pdf");
    std::string list = RunTool("pdfimages -list " + Quote(dir / "out.pdf"));
    // Listed once per page that shows it, with one object number.
    std::vector<std::string> ccittObjects;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" ccitt ") != std::string::npos && std::regex_search(line, m, std::regex("no +(\\d+) +0 ")))
            ccittObjects.push_back(m[1]);
    ASSERT_EQ(ccittObjects.size(), 2u) << list;
    EXPECT_EQ(ccittObjects[0], ccittObjects[1]) << list;
    EXPECT_EQ(Count(list, " image "), 2u) << list;
}

TEST(PDFImages, CCITTCodes)
{
    // An all-white row of 1728: white make-up 1728, white terminating 0; the one-dimensional
    // block ends with six end-of-line codes.
    const std::string rtc = "000000000001000000000001000000000001000000000001000000000001000000000001";
    std::vector<uint8_t> out;
    CompressCCITT(MonoBitmap(1728, 1, [](int, int) { return true; }), out, 0);
    EXPECT_EQ(Bits(out), std::string("010011011") + "00110101" + rtc + "0000000");
    // Group 4, all white: V0 per row, then two end-of-line codes and padding.
    out.clear();
    CompressCCITT(MonoBitmap(8, 3, [](int, int) { return true; }), out, 2);
    EXPECT_EQ(Bits(out), std::string("111") + "000000000001" + "000000000001" + "00000");
    // Two-dimensional with end-of-line codes: each row after EOL and a 0 tag bit.
    out.clear();
    CompressCCITT(MonoBitmap(8, 2, [](int, int) { return true; }), out, 1);
    EXPECT_EQ(Bits(out), std::string("000000000001") + "0" + "1" + "000000000001" + "0" + "1" + "0000");
    // A row starting black begins with a white run of 0; long runs use the extended make-up codes.
    out.clear();
    CompressCCITT(MonoBitmap(2700, 1, [](int x, int) { return x >= 2; }), out, 0);
    EXPECT_EQ(Bits(out), std::string("00110101") + "11" + "000000011111" + "10010" + "00111" + rtc);
    TBitmap empty;
    empty.SetPixelFormat(pf1bit);
    out.clear();
    CompressCCITT(empty, out, 2);
    EXPECT_TRUE(out.empty());
}

// What poppler decodes is the picture, pixel for pixel, in every mode, and so is what it renders.
TEST(PDFImages, CCITTDecodesToThePicture)
{
    std::mt19937 random(7);
    struct Picture {
        const char* name;
        TBitmap bitmap;
    };
    std::vector<Picture> pictures;
    pictures.push_back({"noise", MonoBitmap(97, 41, [&](int, int) { return random() % 3 != 0; })});
    pictures.push_back({"shapes", MonoBitmap(300, 120, [](int x, int y) {
                            int dx = x - 150, dy = y - 60;
                            return !(dx * dx + dy * dy < 2500 || (x > 20 && x < 40) || (y % 17 == 0 && x > 200));
                        })});
    pictures.push_back({"wide runs", MonoBitmap(3000, 5, [](int x, int y) { return (x / (700 + 500 * y)) % 2 == 0; })});
    for (const Picture& picture : pictures) {
        for (int kind = 2; kind <= 4; ++kind) {
            SCOPED_TRACE(std::string(picture.name) + " kind " + std::to_string(kind));
            ScratchDir dir;
            TPDFDocument pdf;
            pdf.SetFileName((dir / "out.pdf").string());
            pdf.BeginDoc();
            const TBitmap& b = picture.bitmap;
            pdf.CurrentPage()->SetWidth(b.Width());
            pdf.CurrentPage()->SetHeight(b.Height());
            pdf.CurrentPage()->ShowImage(pdf.AddImage(b, kind), 0, 0, b.Width(), b.Height());
            pdf.EndDoc();
            ExpectQpdfClean(dir / "out.pdf");
            std::vector<uint8_t> px = PopplerPixels(dir / "out.pdf", dir);
            ASSERT_EQ(px.size(), size_t(b.Width()) * size_t(b.Height()));
            size_t wrong = 0;
            for (int y = 0; y < b.Height(); ++y)
                for (int x = 0; x < b.Width(); ++x) {
                    bool white = (b.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
                    wrong += (px[size_t(y) * size_t(b.Width()) + size_t(x)] > 127) != white;
                }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// A bitmap whose palette has black at entry 1 keeps its colours.
TEST(PDFImages, CCITTFollowsAnInvertedPalette)
{
    TBitmap normal = MonoBitmap(16, 2, [](int x, int) { return x < 8; });
    TBitmap inverted = MonoBitmap(16, 2, [](int x, int) { return x >= 8; });
    std::swap(inverted.Palette()[0], inverted.Palette()[1]);
    std::vector<uint8_t> a, b;
    CompressCCITT(normal, a, 2);
    CompressCCITT(inverted, b, 2);
    EXPECT_EQ(a, b);
}

// Transparent pixels lie on white paper in both colour kinds; half-transparent ones are blended.
TEST(PDFImages, TransparentPixelsBecomeWhite)
{
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = b.ScanLine(y) + 4 * x;
            p[0] = p[1] = p[2] = 0;                         // black colour bytes everywhere
            p[3] = x < 8 ? 0 : x < 12 ? 128 : 255;          // transparent, half, opaque
        }
    TPDFImage flate(b, nullptr, 0);
    std::vector<uint8_t> out(16 * 8 * 3);
    uLongf size = uLongf(out.size());
    ASSERT_EQ(uncompress(out.data(), &size, flate.Data.data(), uLong(flate.Data.size())), Z_OK);
    EXPECT_EQ(out[0], 255);
    EXPECT_NEAR(out[3 * 9], 127, 1);
    EXPECT_EQ(out[3 * 13], 0);
    EXPECT_EQ(b.PixelFormat(), pf32bit);  // the caller's picture is left as it was

    ScratchDir dir;
    TPDFDocument pdf;
    pdf.SetFileName((dir / "out.pdf").string());
    pdf.BeginDoc();
    pdf.CurrentPage()->SetWidth(160);
    pdf.CurrentPage()->SetHeight(80);
    pdf.CurrentPage()->ShowImage(pdf.AddImage(b, 1), 0, 0, 160, 80);
    pdf.EndDoc();
    ExpectQpdfClean(dir / "out.pdf");
    GrayPage page = RenderGray(dir / "out.pdf");
    ASSERT_EQ(page.Width, 160);
    EXPECT_GT(page.At(20, 40), 245);   // transparent: white, not black
    EXPECT_LT(page.At(150, 40), 10);   // opaque black stays

    // A picture with a transparent colour (PNG or GIF palette transparency) shows white there.
    TBitmap keyed;
    keyed.SetPixelFormat(pf24bit);
    keyed.SetSize(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x)
            keyed.ScanLine(y)[3 * x] = 255;  // blue right half, black (the transparent colour) left
    keyed.SetTransparentColor(clBlack);
    keyed.SetTransparent(true);
    TPDFImage keyedImage(keyed, nullptr, 0);
    size = uLongf(out.size());
    ASSERT_EQ(uncompress(out.data(), &size, keyedImage.Data.data(), uLong(keyedImage.Data.size())), Z_OK);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[3 * 12], 0);
    EXPECT_EQ(out[3 * 12 + 2], 255);

    // So does a black-and-white one in the fax kinds: its transparent black left half is paper.
    TBitmap mono = MonoBitmap(16, 8, [](int x, int) { return x >= 8; });
    mono.SetTransparentColor(clBlack);
    mono.SetTransparent(true);
    std::vector<uint8_t> white;
    CompressCCITT(MonoBitmap(16, 8, [](int, int) { return true; }), white, 2);
    EXPECT_EQ(TPDFImage(mono, nullptr, 4).Data, white);
}

// Black-and-white pages show the picture in Ghostscript and in poppler alike: a transparent
// background on white paper, and the last row black when the coded rows end on a byte boundary
// (16 x 6 pixels give exactly 8 bytes of one-dimensional code).
TEST(PDFImages, FaxPagesShowThePictureInEveryReader)
{
    ScratchDir dir;
    auto black = [](int x, int y) { return y == 5 || (x >= 1 && x <= 2 && y >= 1 && y <= 2); };
    QImage transparent(16, 6, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);  // colour bytes 0, 0, 0: black unless flattened
    QImage opaque(16, 6, QImage::Format_RGB32);
    opaque.fill(Qt::white);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 16; ++x)
            if (black(x, y)) {
                transparent.setPixel(x, y, qRgba(0, 0, 0, 255));
                opaque.setPixel(x, y, qRgb(0, 0, 0));
            }
    ASSERT_TRUE(transparent.save(QString::fromStdString((dir / "transparent.png").string())));
    ASSERT_TRUE(opaque.save(QString::fromStdString((dir / "opaque.png").string())));
    const int scale = 4;  // pixel centres well inside each rendered pixel
    for (const char* picture : {"transparent", "opaque"})
        for (int kind = 2; kind <= 4; ++kind) {
            SCOPED_TRACE(std::string(picture) + " kind " + std::to_string(kind));
            const std::filesystem::path pdf = dir / (std::string(picture) + std::to_string(kind) + ".pdf");
            int status = -1;
            std::string out = RunTool(std::string(QN_TOOLS_DIR) + "/qnpdf --kind " + std::to_string(kind) + " " +
                                          Quote(pdf) + " " + Quote(dir / (std::string(picture) + ".png")),
                                      &status);
            ASSERT_EQ(status, 0) << out;
            ExpectQpdfClean(pdf);
            for (const char* reader : {"poppler", "ghostscript"}) {
                SCOPED_TRACE(reader);
                GrayPage page = std::string(reader) == "poppler" ? RenderGray(pdf, 72 * scale)
                                                                 : RenderGrayGhostscript(pdf, 72 * scale);
                ASSERT_EQ(page.Width, 16 * scale);
                ASSERT_EQ(page.Height, 6 * scale);
                std::string wrong;
                for (int y = 0; y < 6; ++y)
                    for (int x = 0; x < 16; ++x)
                        if ((page.At(x * scale + scale / 2, y * scale + scale / 2) < 128) != black(x, y))
                            wrong += " " + std::to_string(x) + "," + std::to_string(y);
                EXPECT_EQ(wrong, "");
            }
        }
}

// A finished page's pictures are written when the next page begins, not kept until the end.
TEST(PDFImages, PagePicturesAreWrittenWhenThePageIsFinished)
{
    ScratchDir dir;
    TPDFDocument pdf;
    pdf.SetFileName((dir / "out.pdf").string());
    pdf.BeginDoc();
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(64, 64);
    std::vector<int> images;
    for (int i = 0; i < 3; ++i) {
        if (i)
            pdf.NewPage();
        images.push_back(pdf.AddImage(b, 0));
        pdf.CurrentPage()->ShowImage(images.back(), 0, 0, 64, 64);
        if (i) {
            const TPDFImage& previous = pdf.Images().ImageAt(images[size_t(i) - 1]);
            EXPECT_TRUE(previous.Written) << i;
            EXPECT_TRUE(previous.Data.empty()) << i;
        }
    }
    // A picture of an earlier page shown again later is the same object.
    pdf.CurrentPage()->ShowImage(images[0], 0, 0, 32, 32);
    pdf.EndDoc();
    ExpectQpdfClean(dir / "out.pdf");
    EXPECT_EQ(Count(ReadText(dir / "out.pdf"), "/Subtype /Image"), 3u);
    EXPECT_NE(RunTool("pdfinfo " + Quote(dir / "out.pdf")).find("Pages:           3"), std::string::npos);
}

// A JPEG file transcoded band by band is the very image that loading the picture and compressing
// it makes, for every form of JPEG data, a damaged file the loader accepts, and whatever the
// quality; a file the loader refuses is refused with the same message. The memory entry point
// gives the same bytes as the file one.
TEST(PDFImages, TranscodedJPEGFilesAreTheImagesOfTheirPictures)
{
    ScratchDir dir;
    const std::vector<uint8_t> colour = MakeJPEG({48, 40});
    // A baseline frame header claiming 8000 x 8000 (within the picture cap) with a few hundred
    // bytes of data, and one claiming 65000 x 65000.
    auto claiming = [&](int size) {
        std::vector<uint8_t> bytes = colour;
        for (size_t i = 2; i + 9 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                bytes[i + 5] = bytes[i + 7] = uint8_t(size >> 8);
                bytes[i + 6] = bytes[i + 8] = uint8_t(size);
                break;
            }
        return bytes;
    };
    // Flipped bits and a stray marker inside the scan.
    std::vector<uint8_t> garbled = colour;
    for (size_t i = garbled.size() - 200; i < garbled.size() - 2; i += 9)
        garbled[i] ^= 0x5A;
    garbled[garbled.size() - 100] = 0xFF;
    garbled[garbled.size() - 99] = 0x01;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int quality;
        const char* error;  // the loader's message ("" any), or nullptr when it loads
        bool damaged = false;  // loads with the decoder's warning
    };
    const std::vector<Case> cases = {
        {"colour 4:2:0", colour, 90, nullptr},
        {"colour 4:4:4", MakeJPEG({48, 40, JCS_YCbCr, 1}), 90, nullptr},
        {"odd size 4:2:0", MakeJPEG({37, 23}), 75, nullptr},
        {"odd size 4:4:4", MakeJPEG({9, 31, JCS_YCbCr, 1}), 75, nullptr},
        {"one pixel", MakeJPEG({1, 1}), 90, nullptr},
        {"greyscale", MakeJPEG({45, 30, JCS_GRAYSCALE, 1}), 90, nullptr},
        {"progressive", MakeJPEG({50, 34, JCS_YCbCr, 2, true}), 90, nullptr},
        {"progressive greyscale", MakeJPEG({21, 40, JCS_GRAYSCALE, 1, true}), 60, nullptr},
        {"CMYK", MakeJPEG({40, 24, JCS_CMYK, 1}), 90, nullptr},
        {"YCCK", MakeJPEG({40, 24, JCS_YCCK, 2}), 90, nullptr},
        // Far larger out than in: the image outgrows what was reserved for it.
        {"quality 100 of quality 10", MakeJPEG({700, 500, JCS_YCbCr, 2, false, 10}), 100, nullptr},
        {"truncated", std::vector<uint8_t>(colour.begin(), colour.end() - 300), 90, nullptr, true},
        {"garbled scan", garbled, 90, nullptr, true},
        {"tiny file claiming 8000 x 8000", claiming(8000), 90, "JPEG error: not enough image data for 8000 x 8000"},
        {"claiming 65000 x 65000", claiming(65000), 90, "JPEG error: not enough image data for 65000 x 65000"},
        {"header only", std::vector<uint8_t>(colour.begin(), colour.begin() + 20), 90, ""},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, 90, ""},
        {"empty", {}, 90, "JPEG error: no image data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir / "photo.jpg").string();
        testfiles::WriteAll(file, c.bytes);
        TPDFDocument pdf;
        pdf.JPEGQuality = c.quality;
        std::vector<uint8_t> whole;
        const std::string wholeError = WholePictureImage(file, pdf, whole);
        if (c.error) {
            ASSERT_FALSE(wholeError.empty());
            if (*c.error) {
                EXPECT_EQ(wholeError, c.error);
            }
            try {
                TranscodedPDFImage(file, &pdf, 1);
                ADD_FAILURE() << "transcoded";
            } catch (const std::exception& e) {
                EXPECT_EQ(e.what(), wholeError);
            }
            if (!c.bytes.empty()) {
                EXPECT_THROW(TranscodeJPEG(c.bytes.data(), c.bytes.size(), c.quality), Exception);
            }
            continue;
        }
        ASSERT_EQ(wholeError, "");
        const std::unique_ptr<TPDFImage> image = TranscodedPDFImage(file, &pdf, 1);
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->Data == whole) << image->Data.size() << " bytes against " << whole.size();
        TImages loader;
        loader.LoadImageFile(file);
        EXPECT_EQ(image->Width, loader.Picture.Width());
        EXPECT_EQ(image->Height, loader.Picture.Height());
        EXPECT_EQ(image->Kind, 1);
        EXPECT_FALSE(image->Gray);
        std::string warning;
        EXPECT_TRUE(TranscodeJPEG(c.bytes.data(), c.bytes.size(), c.quality, &warning) == whole);
        EXPECT_EQ(warning.empty(), !c.damaged) << warning;
    }
    // Only JPEG files written as JPEG images take this way; a missing file fails as loading it does.
    TPDFDocument pdf;
    testfiles::WriteAll(dir / "photo.jpg", colour);
    EXPECT_EQ(TranscodedPDFImage((dir / "photo.jpg").string(), &pdf, 0), nullptr);
    testfiles::WriteAll(dir / "photo.bmp", colour);
    EXPECT_EQ(TranscodedPDFImage((dir / "photo.bmp").string(), &pdf, 1), nullptr);
    std::vector<uint8_t> unused;
    const std::string missing = (dir / "missing.jpg").string();
    const std::string error = WholePictureImage(missing, pdf, unused);
    EXPECT_FALSE(error.empty());
    try {
        TranscodedPDFImage(missing, &pdf, 1);
        ADD_FAILURE() << "transcoded";
    } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), error);
    }
}
