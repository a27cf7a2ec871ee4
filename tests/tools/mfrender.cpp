// Renders a WMF or EMF file to PNG with the metafile player, or wraps a picture in a metafile the
// way the loader saves it, for comparing against other programs.
// Usage: mfrender input.emf output.png [width height]
//        mfrender --wrap picture.png output.emf|output.wmf
#include "imaging/MetafilePlayer.h"
#include "imaging/WMFLoader.h"
#include "platform/filestreams/Streams.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--wrap") {
        QImage img(QString::fromLocal8Bit(argv[2]));
        if (img.isNull())
            return 1;
        img = img.convertToFormat(QImage::Format_RGB888);
        TLinearBitmap b;
        b.New(img.width(), img.height(), pf24bitCode);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const uint8_t* s = img.constScanLine(y) + x * 3;
                uint8_t* d = b.ScanLine(y) + x * 3;
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        std::string out = argv[3];
        bool enhanced = out.size() > 3 && (out[out.size() - 3] == 'e' || out[out.size() - 3] == 'E');
        std::vector<uint8_t> data = WriteMetafile(b, enhanced);
        TFileStream f(out, fmCreate);
        f.WriteBuffer(data.data(), int64_t(data.size()));
        return 0;
    }
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: mfrender input output.png [width height]\n");
        return 2;
    }
    try {
        std::vector<uint8_t> data = ReadFileBytes(argv[1]);
        QSize size = argc == 5 ? QSize(std::atoi(argv[3]), std::atoi(argv[4])) : QSize();
        QImage img = RenderMetafile(data, size);
        if (!img.save(QString::fromLocal8Bit(argv[2]), "PNG"))
            return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
