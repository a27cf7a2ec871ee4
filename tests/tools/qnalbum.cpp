// qnalbum OUTDIR SCHEME IN...
// Writes an HTML album of the pictures IN into OUTDIR (made when missing, one level) through the
// album writer: "index.html", "thumbs/" and "images/". SCHEME is a web scheme file whose first
// scheme gives the settings, or "-" for the dialog's defaults. Prints the page's path; pictures
// left out go to stderr. Exit 0 when every picture was published, 2 when some were left out,
// 1 on failure.
#include "imaging/ImageIO.h"
#include "publishing/Album_HTML.h"
#include "publishing/UWebScheme.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Metafile pictures are painted with QPainter, which wants the GUI application's fonts.
    QGuiApplication app(argc, argv);
    InitializeImagingUnits();
    if (argc < 4) {
        std::fprintf(stderr, "usage: qnalbum OUTDIR SCHEME IN...\n");
        return 1;
    }
    try {
        TWebSchemeStruct settings = DefaultWebScheme();
        if (std::string(argv[2]) != "-") {
            TWebScheme schemes;
            schemes.LoadFromFile(argv[2]);
            if (schemes.Count() == 0) {
                std::fprintf(stderr, "qnalbum: %s holds no web scheme\n", argv[2]);
                return 1;
            }
            settings = schemes.Schemes.front();
        }
        THTMLAlbum album;
        for (int i = 3; i < argc; ++i)
            album.Files.push_back(argv[i]);
        album.SetSettings(settings);
        album.SetFolder(argv[1]);
        const std::string page = album.SaveToFile();
        for (const TAlbumProblem& p : album.Problems)
            std::fprintf(stderr, "left out: %s: %s\n", p.Source.c_str(), p.Message.c_str());
        std::printf("%s\n", page.c_str());
        return album.Problems.empty() ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qnalbum: %s\n", e.what());
        return 1;
    }
}
