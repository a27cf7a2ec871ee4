// Fuzzes metafile conversion into PDF pages: the page is sized from the metafile, every record
// converted and the document written. Rejected records raise EMetafileError; anything else,
// a refused page operation included, is a finding.
#include "publishing/PDFMetafile.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void ensureApplication()
{
    static QGuiApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "fuzz_emf2pdf";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureApplication();
    static const std::string file =
        (std::filesystem::temp_directory_path() / ("fuzz_emf2pdf_" + std::to_string(::getpid()) + ".pdf")).string();
    TPDFDocument pdf;
    pdf.SetFileName(file);
    pdf.Compression = ctFlate;
    pdf.BeginDoc();
    try {
        TEMWParser parser(*pdf.CurrentPage());
        parser.LoadMetafile({data, size});
        auto [w, h] = parser.GetMetafileSize();
        if (w >= 1 && h >= 1) {
            pdf.CurrentPage()->SetWidth(w);
            pdf.CurrentPage()->SetHeight(h);
        }
        parser.Execute();
    } catch (const EMetafileError&) {
    } catch (const TPDFException&) {
        if (size != 0)  // only an empty metafile is refused ("Metafile not loaded")
            throw;
    }
    pdf.EndDoc();
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return 0;
}
