// Runs the PDF wizard's export without the wizard: a slide show (the default), an album, or one
// file per picture (OUT is then a folder). Skipped pictures are listed on stderr.
// Usage: qnpdfexport [--album|--each] [--flate] [--quality N] [--manual] [--seconds N]
//                    [--transition 0..5|none] [--background $00BBGGRR] [--once] OUT IN...
// Exit 1 with the reason on stderr when the export failed.
#include "imaging/ImagingUnits.h"
#include "publishing/PDFExport.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    TPDFExportOptions options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const std::string flag = argv[i];
        const bool valued = flag == "--quality" || flag == "--seconds" || flag == "--transition" || flag == "--background";
        if (valued && i + 1 >= argc)
            break;
        if (flag == "--album")
            options.Kind = pkAllImages;
        else if (flag == "--each")
            options.Kind = pkOnePerImage;
        else if (flag == "--flate")
            options.ImageKind = 0;
        else if (flag == "--manual")
            options.AutoAdvance = false;
        else if (flag == "--once")
            options.Repeat = false;
        else if (flag == "--quality")
            options.JPEGQuality = std::atoi(argv[++i]);
        else if (flag == "--seconds")
            options.Seconds = std::atoi(argv[++i]);
        else if (flag == "--background")
            options.Background = TColor(std::strtol(argv[++i], nullptr, 16));
        else if (flag == "--transition") {
            const std::string value = argv[++i];
            options.UseTransition = value != "none";
            options.Transition = options.UseTransition ? std::atoi(value.c_str()) : 0;
        } else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (argc - i < 2) {
        std::fprintf(stderr, "usage: qnpdfexport [--album|--each] [--flate] [--quality N] [--manual] [--seconds N] "
                             "[--transition 0..5|none] [--background BBGGRR] [--once] OUT IN...\n");
        return 2;
    }
    InitializeImagingUnits();
    options.Path = argv[i];
    TPDFExport exporter;
    TPDFExportResult result = exporter.Run(std::vector<std::string>(argv + i + 1, argv + argc), options);
    for (const std::string& line : result.Skipped)
        std::fprintf(stderr, "skipped %s\n", line.c_str());
    for (const std::string& file : result.Written)
        std::printf("%s\n", file.c_str());
    if (!result.Succeeded) {
        std::fprintf(stderr, "%s\n", result.Error.c_str());
        return 1;
    }
    return 0;
}
