// Renders a WMF or EMF file to PNG with the metafile player, for comparing against other programs.
// Usage: mfrender input.emf output.png [width height]
#include "imaging/MetafilePlayer.h"
#include "platform/filestreams/Streams.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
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
