// Fuzzes the metafile record reader, the typed record decoders and the player.
#include "imaging/Metafile.h"
#include "imaging/MetafilePlayer.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

namespace {

// Goes through the input twice: decodeAll steps a TMetafileReader over the records and hands the
// known types to their decoders, then RenderMetafile plays the same bytes onto a small canvas. The
// Qt application has to exist before either, because Qt's fonts depend on it. A record refused
// with EMetafileError is skipped alone, while an Exception that leaves decodeAll also skips the
// playing.
void ensureApplication()
{
    // The lambda runs on the first call only and its object is kept for the rest of the process.
    // Qt holds on to argc and argv, which is why they are static too.
    static QGuiApplication* app = [] {
        // Set before the constructor, which reads it; the final 0 keeps a platform already chosen
        // in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "fuzz_metafile";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

// Runs every decoder that matches a record, as the PDF canvas will walk them.
void decodeAll(TMetafileReader& reader)
{
    TMfRecord r;
    while (reader.Next(r)) {
        // The handler sits inside the loop so that a refused record costs only itself and the walk
        // goes on with the next.
        try {
            if (reader.IsEmf()) {
                switch (r.Type) {
                // The flag tells how the points are stored: false for 32-bit coordinates, true for
                // the 16-bit record types.
                case emr::POLYGON: case emr::POLYLINE: case emr::POLYBEZIER: EmfPolyPoints(r, false); break;
                case emr::POLYGON16: case emr::POLYLINE16: case emr::POLYBEZIER16: EmfPolyPoints(r, true); break;
                case emr::POLYPOLYGON: case emr::POLYPOLYLINE: EmfPolyPolyPoints(r, false); break;
                case emr::POLYPOLYGON16: case emr::POLYPOLYLINE16: EmfPolyPolyPoints(r, true); break;
                case emr::EXTCREATEPEN: EmfExtCreatePen(r); break;
                case emr::CREATEPEN: EmfCreatePen(r); break;
                case emr::EXTCREATEFONTINDIRECTW: EmfCreateFont(r); break;
                case emr::EXTTEXTOUTA: case emr::EXTTEXTOUTW: EmfText(r); break;
                case emr::STRETCHDIBITS: DecodeDib(EmfDib(r, 48)); break;
                default: break;
                }
            } else {
                switch (r.Type) {
                case wmr::POLYGON: case wmr::POLYLINE: WmfPolyPoints(r); break;
                case wmr::POLYPOLYGON: WmfPolyPolyPoints(r); break;
                case wmr::CREATEFONTINDIRECT: WmfCreateFont(r); break;
                case wmr::EXTTEXTOUT: WmfExtTextOut(r); break;
                case wmr::TEXTOUT: WmfTextOut(r); break;
                case wmr::CREATEREGION: WmfRegionRects(r); break;
                default: break;
                }
            }
        } catch (const EMetafileError&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureApplication();
    std::span<const uint8_t> bytes(data, size);
    try {
        TMetafileReader reader(bytes);
        decodeAll(reader);
        // A small canvas keeps each run quick; the mapping still covers the whole picture.
        const TMetafileHeader& h = reader.Header();
        // Each side is limited on its own, so the proportions can change: 5000 by 0 becomes 128 by
        // 1.
        QSize canvas(std::clamp(h.Width, 1, 128), std::clamp(h.Height, 1, 128));
        RenderMetafile(bytes, canvas);
    } catch (const Exception&) {
    }
    return 0;
}
