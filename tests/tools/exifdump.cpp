// Prints the metadata of image files as the photo-info dialog lists it: one "name: value" line per
// EXIF tag, maker-note tag and IPTC dataset, in the reader's order; with -s each page's lines are
// sorted as the dialog's list boxes show them.
#include "formats_ext/metadata/ExifData.h"
#include "formats_ext/metadata/IptcData.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static std::vector<std::string> page;
static bool sorted = false;

static void flush()
{
    if (sorted)
        std::sort(page.begin(), page.end());
    // Whole lines: undefined values may hold zero bytes.
    for (const std::string& l : page) {
        std::fwrite(l.data(), 1, l.size(), stdout);
        std::fputc('\n', stdout);
    }
    page.clear();
}

static void line(const std::string& name, const std::string& value)
{
    page.push_back(name + ": " + value);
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
        flush();
    }
    if (reader.IptcFound() && reader.IptcObj()) {
        page = reader.IptcObj()->ListDatasets(reader.Section(reader.IptcSegment)->Data);
        flush();
    }
    if (reader.CommentFound()) {
        line("Comment", reader.CommentText());
        flush();
    }
    return 0;
}

int main(int argc, char** argv)
{
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-s") == 0) {
        sorted = true;
        first = 2;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: exifdump [-s] file...\n");
        return 2;
    }
    int rc = 0;
    for (int i = first; i < argc; ++i) {
        if (argc - first > 1)
            std::printf("== %s\n", argv[i]);
        rc |= dump(argv[i]);
    }
    return rc;
}
