// Twenty 12-megapixel photos into one PDF, one page each, against img2pdf. The headline is the
// path the user takes: the PDF wizard's export (TPDFExport: every photo decoded and compressed
// again as JPEG at the wizard's quality, band by band), run as a whole process (this program
// started again with --export) against img2pdf as a whole process (its Python start-up included on
// its side as ours is on ours), interleaved, paired medians of wall and CPU time, file sizes beside
// them.
// For reference before it: "pass-through" hands the JPEG files to the writer as JPEG images (their
// data goes in as it is; neither the wizard nor qnpdf does this); "decoded" loads them through
// TImages on one thread as the qnpdf tool does and compresses each again.
#include "bench/BenchSupport.h"
#include "imaging/ImageIO.h"
#include "platform/classlib/JPEG.h"
#include "publishing/PDF.h"
#include "publishing/PDFExport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kPhotos = 20, kWidth = 4000, kHeight = 3000;

const std::filesystem::path& Folder()
{
    static const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qn-bench-pdf";
    return folder;
}

// Photo-like pictures: smooth shading with fine texture, a different one per file.
const std::vector<std::string>& Photos()
{
    static const std::vector<std::string> files = [] {
        std::filesystem::create_directories(Folder());
        std::vector<std::string> names;
        for (int i = 0; i < kPhotos; ++i) {
            auto file = Folder() / ("photo" + std::to_string(i) + ".jpg");
            names.push_back(file.string());
            if (std::filesystem::exists(file))
                continue;
            TBitmap b;
            b.SetPixelFormat(pf24bit);
            b.SetSize(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y) {
                uint8_t* row = b.ScanLine(y);
                for (int x = 0; x < kWidth; ++x) {
                    double s = std::sin(x * 0.002 + i) * std::cos(y * 0.003 - i);
                    uint8_t noise = uint8_t((x * 7919 + y * 104729 + i * 31) % 23);
                    row[3 * x] = uint8_t(110 + 90 * s + noise);
                    row[3 * x + 1] = uint8_t(x * 200 / kWidth + noise);
                    row[3 * x + 2] = uint8_t(y * 200 / kHeight + (i * 13) % 40);
                }
            }
            std::vector<uint8_t> data = CompressJPEG(b, 90, false, false);
            TFileStream out(file, fmCreate);
            out.WriteBuffer(data.data(), int64_t(data.size()));
        }
        return names;
    }();
    return files;
}

std::string Img2pdfCommand(const std::filesystem::path& out)
{
    std::string command = "img2pdf -o '" + out.string() + "'";
    for (const std::string& photo : Photos())
        command += " '" + photo + "'";
    return command;
}

std::map<std::string, uintmax_t>& Sizes()
{
    static std::map<std::string, uintmax_t> sizes;
    return sizes;
}

void PlaceOnPage(TPDFDocument& pdf, int index, const TGraphic& picture)
{
    if (index > 0)
        pdf.NewPage();
    TPDFPage& page = *pdf.CurrentPage();
    page.SetWidth(picture.Width());
    page.SetHeight(picture.Height());
    page.ShowImage(pdf.AddImage(picture, 1), 0, 0, picture.Width(), picture.Height());
}

void BM_Ours(benchmark::State& state)
{
    const auto& photos = Photos();
    const auto out = Folder() / "ours.pdf";
    bench::MeasureWall(state, "pass-through", [&] {
        TPDFDocument pdf;
        pdf.SetFileName(out.string());
        pdf.BeginDoc();
        for (int i = 0; i < kPhotos; ++i) {
            TJPEGImage jpeg;
            jpeg.LoadFromFile(photos[size_t(i)]);
            PlaceOnPage(pdf, i, jpeg);
        }
        pdf.EndDoc();
    });
    Sizes()["pass-through"] = std::filesystem::file_size(out);
}

void BM_OursDecoded(benchmark::State& state)
{
    const auto& photos = Photos();
    const auto out = Folder() / "ours-decoded.pdf";
    bench::MeasureWall(state, "decoded", [&] {
        TPDFDocument pdf;
        pdf.SetFileName(out.string());
        pdf.BeginDoc();
        for (int i = 0; i < kPhotos; ++i) {
            TImages images;
            images.LoadImageFile(photos[size_t(i)]);
            PlaceOnPage(pdf, i, images.Picture.Bitmap());
        }
        pdf.EndDoc();
    });
    Sizes()["decoded"] = std::filesystem::file_size(out);
}

void BM_Img2pdf(benchmark::State& state)
{
    const auto out = Folder() / "img2pdf.pdf";
    const std::string command = Img2pdfCommand(out);
    bench::MeasureWall(state, "img2pdf", [&] {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("img2pdf failed (Debian package img2pdf)");
    });
    if (std::filesystem::exists(out))
        Sizes()["img2pdf"] = std::filesystem::file_size(out);
}

BENCHMARK(BM_Img2pdf)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OursDecoded)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

// The child: the wizard's export (an album of the photos given) and nothing else.
int RunExport(int argc, char** argv)
{
    InitializeImagingUnits();
    TPDFExportOptions options;
    options.Kind = pkAllImages;
    options.Path = argv[2];
    TPDFExport exporter;
    const TPDFExportResult result = exporter.Run(std::vector<std::string>(argv + 3, argv + argc), options);
    return result.Succeeded ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc > 3 && std::string(argv[1]) == "--export")
        return RunExport(argc, argv);
    InitializeImagingUnits();
    Photos();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    auto& t = bench::WallSeconds();
    if (t["img2pdf"] > 0)
        std::printf("(img2pdf whole process, ours in process) pass-through / img2pdf: %.3f; decoded / img2pdf: %.3f\n",
                    t["pass-through"] / t["img2pdf"], t["decoded"] / t["img2pdf"]);
    const auto oursOut = Folder() / "export.pdf", theirOut = Folder() / "img2pdf-process.pdf";
    std::string ours = "'" + std::filesystem::canonical("/proc/self/exe").string() + "' --export '" + oursOut.string() + "'";
    for (const std::string& photo : Photos())
        ours += " '" + photo + "'";
    const std::string theirs = Img2pdfCommand(theirOut);
    bool failed = false;
    const bench::PairedTimes paired = bench::RunPaired(
        9, 10.0, 60, [&] { failed |= std::system(ours.c_str()) != 0; },
        [&] { failed |= std::system(theirs.c_str()) != 0; });
    if (failed)
        std::printf("the export or img2pdf failed (img2pdf is the Debian package img2pdf)\n");
    Sizes()["export"] = std::filesystem::exists(oursOut) ? std::filesystem::file_size(oursOut) : 0;
    for (const auto& [name, size] : Sizes())
        std::printf("%s: %ju bytes\n", name.c_str(), size);
    bench::PrintPaired("PDF export of 20 photos of 12 MP, whole processes (headline)", "img2pdf", paired);
    return 0;
}
