// Writes one PDF page per picture: each page the picture's size at 72 dpi with the picture filling
// it, with the writer's defaults otherwise. Pictures are loaded and encoded on all cores (the PDF
// export's pipeline) and written in order. JPEG files become DCT images (transcoded band by
// band), 1-bit pictures Group 4 fax images, the rest deflated RGB; --kind N (0 to 4) chooses one
// kind for all (the fax kinds take the picture on white paper, reduced to black and white). ".emf"
// and ".wmf" files become vector pages of the metafile's size.
// Usage: qnpdf [--kind N] OUT.pdf IN...
// Exit 1 with the message on stderr when a picture cannot be loaded or the file cannot be written.
#include "imaging/ImageIO.h"
#include "publishing/PDF.h"
#include "publishing/PDFExport.h"
#include "publishing/PDFMetafile.h"
#include "publishing/Transparency.h"
#include "support/Files.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool isMetafileName(const std::string& name)
{
    std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
    for (char& c : ext)
        c = char(std::tolower(uint8_t(c)));
    return ext == ".emf" || ext == ".wmf";
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    int first = 1, kind = -1;
    if (argc > 2 && std::string(argv[1]) == "--kind") {
        kind = std::atoi(argv[2]);
        first = 3;
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: qnpdf [--kind N] OUT.pdf IN...\n");
        return 2;
    }
    InitializeImagingUnits();
    TPDFDocument pdf;
    std::string input;
    // Each picture (not the metafiles, which draw on the page) loaded and encoded on a worker.
    const std::vector<std::string> files(argv + first + 1, argv + argc);
    // A JPEG file's own kind is a JPEG image.
    const int jpegKind = kind < 0 ? 1 : kind;
    TPDFImagePipeline pipeline(files.size(), [&](size_t i) {
        TPDFImagePipeline::TResult r;
        if (isMetafileName(files[i]))
            return r;
        if ((r.Image = TranscodedPDFImage(files[i], &pdf, jpegKind)))
            return r;
        TImages images;
        if (!images.LoadImageFile(files[i]))
            throw Exception("Unknown picture type");
        TBitmap bitmap = CopyAsBitmap(images.Picture);
        int k = kind;
        if (k < 0)
            k = images.LoadFormat == 3 ? 1 : bitmap.PixelFormat() == pf1bit ? 4 : 0;
        if (k >= 2)
            ReduceToBlackAndWhite(bitmap);
        r.Image = std::make_unique<TPDFImage>(bitmap, &pdf, k);
        return r;
    }, 0, [&](size_t i) { return isMetafileName(files[i]) ? 0 : PDFImageCost(files[i], jpegKind); });
    try {
        pdf.SetFileName(argv[first]);
        pdf.BeginDoc();
        for (int i = first + 1; i < argc; ++i) {
            input = argv[i];
            TPDFImagePipeline::TResult encoded = pipeline.TakeNext();
            if (isMetafileName(input)) {
                std::vector<uint8_t> data = testfiles::ReadAll(input);
                if (i > first + 1)
                    pdf.NewPage();
                TPDFPage& page = *pdf.CurrentPage();
                TEMWParser parser(page);
                parser.LoadMetafile(data);
                auto [w, h] = parser.GetMetafileSize();
                if (w < 1 || h < 1)
                    throw Exception("Metafile has no size");
                page.SetWidth(w);
                page.SetHeight(h);
                parser.Execute();
                continue;
            }
            if (!encoded.Image)
                throw Exception(encoded.Error);
            if (i > first + 1)
                pdf.NewPage();
            TPDFPage& page = *pdf.CurrentPage();
            const int width = encoded.Image->Width, height = encoded.Image->Height;
            page.SetWidth(width);
            page.SetHeight(height);
            int index = pdf.AddImage(std::move(encoded.Image));
            page.ShowImage(index, 0, 0, width, height);
        }
        input.clear();
        pdf.EndDoc();
    } catch (const std::exception& e) {
        if (pdf.Generating())
            pdf.Abort();
        std::fprintf(stderr, "%s%s%s\n", input.c_str(), input.empty() ? "" : ": ", e.what());
        return 1;
    }
    return 0;
}
