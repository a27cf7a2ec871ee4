// imgdump [--pam OUT.pam] [--save OUT.ext] FILE
// Loads FILE through the load/save switch and prints "WIDTHxHEIGHT PIXELFORMAT FRAMES".
// --pam writes the loaded picture as RGB_ALPHA PAM (alpha 255 where the picture has none);
// --save writes it through the switch with the default save options and no dialog.
#include "imaging/ImageIO.h"
#include "support/Pam.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

static const char* formatName(TPixelFormat pf)
{
    static const char* names[] = {"device", "1bit", "4bit", "8bit", "15bit", "16bit", "24bit", "32bit", "custom"};
    return pf <= pfCustom ? names[pf] : "?";
}

// Metafiles draw text, which needs a GUI application; decoding anything else does not, and starts
// much faster without one.
static bool paints(const std::string& file)
{
    std::string ext;
    TImages::GetLoadFormat(file, &ext);
    return ext == ".WMF" || ext == ".EMF";
}

int main(int argc, char** argv)
{
    std::string pam, save, file;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pam") && i + 1 < argc)
            pam = argv[++i];
        else if (!std::strcmp(argv[i], "--save") && i + 1 < argc)
            save = argv[++i];
        else
            file = argv[i];
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: imgdump [--pam OUT.pam] [--save OUT.ext] FILE\n");
        return 2;
    }
    std::unique_ptr<QGuiApplication> app;
    if (paints(file) || (!save.empty() && paints(save))) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    InitializeImagingUnits();
    try {
        TImages images;
        images.AskOptions = 0;
        if (!images.LoadImageFile(file)) {
            std::fprintf(stderr, "Unsupported file format!\n");
            return 1;
        }
        TBitmap& bmp = images.Picture.Bitmap();
        std::printf("%dx%d %s %d\n", bmp.Width(), bmp.Height(), formatName(bmp.PixelFormat()),
                    images.Animated ? 2 : 1);
        if (!pam.empty() && !WritePam(pam, PamFromBitmap(bmp))) {
            std::fprintf(stderr, "Cannot write %s\n", pam.c_str());
            return 1;
        }
        if (!save.empty()) {
            int r = images.SaveImageFile(save);
            if (r == 0) {
                std::fprintf(stderr, "Unsupported file format!\n");
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
