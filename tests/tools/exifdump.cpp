// Prints the metadata of image files as the photo-info dialog lists it: one "name: value" line per
// EXIF tag, maker-note tag and IPTC dataset.
#include "formats_ext/ExifData.h"
#include "formats_ext/IptcData.h"

#include <cstdio>
#include <string>

static void line(const std::string& name, const std::string& value)
{
    std::printf("%s: %s\n", name.c_str(), value.c_str());
}

static int dump(const char* file)
{
    TimgData& reader = MetadataReader();
    reader.ReadMetadata(file);
    if (!reader.MetadataFound()) {
        std::fprintf(stderr, "%s: no metadata (%s)\n", file, reader.ErrorText.c_str());
        return 1;
    }
    if (TImageInfo* info = reader.ExifObj()) {
        line("Byte Order", reader.MotorolaOrder ? "Motorola" : "Intel");
        TTagEntry tag;
        info->ResetTagCursor();
        while (info->NextTagOfGroup(0, tag))
            line(tag.Desc, tag.Data);
        if (info->MakerNoteDecoded) {
            info->ResetTagCursor();
            while (info->NextTagOfGroup(1, tag))
                line(tag.Desc, tag.Data);
        }
        if (std::string t = info->TagTextByName("MaxApertureValue"); !t.empty())
            line("Widest Aperture", t);
        if (std::string t = info->TagTextByName("ShutterSpeedValue"); !t.empty())
            line("Response Time", t);
        if (std::string t = info->TagTextByName("MeteringMode"); !t.empty())
            line("Light Meter mode", t);
    }
    if (reader.IptcFound() && reader.IptcObj())
        for (const std::string& l : reader.IptcObj()->ListDatasets(reader.Section(reader.IptcSegment)->Data))
            std::printf("%s\n", l.c_str());
    if (reader.CommentFound())
        line("Comment", reader.CommentText());
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: exifdump file...\n");
        return 2;
    }
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        if (argc > 2)
            std::printf("== %s\n", argv[i]);
        rc |= dump(argv[i]);
    }
    return rc;
}
