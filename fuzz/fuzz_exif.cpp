// Feeds arbitrary bytes to the metadata reader, both as a JPEG and as a TIFF file, and walks every
// listed tag and IPTC dataset the way the photo-info dialog does.
#include "formats_ext/metadata/ExifData.h"
#include "formats_ext/metadata/IptcData.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (bool tiff : {false, true}) {
        TimgData reader(255);
        std::istringstream in(bytes);
        reader.ReadMetadataStream(in, tiff);
        size_t total = 0;
        if (TImageInfo* info = reader.ExifObj()) {
            TTagEntry t;
            for (int group : {0, 1}) {
                info->ResetTagCursor();
                while (info->NextTagOfGroup(group, t))
                    total += t.Desc.size() + t.Data.size();
            }
            total += info->TagTextByName("MaxApertureValue").size();
        }
        if (reader.IptcObj()) {
            const std::string& seg = reader.Section(reader.IptcSegment)->Data;
            for (const std::string& l : reader.IptcObj()->ListDatasets(seg))
                total += l.size();
            TIPTCdata list(nullptr);
            list.ReadFromSegment(seg);
            total += list.GetTagValue("Keywords", "").size();
        }
        if (reader.CommentFound())
            total += reader.CommentText().size();
        (void)total;
    }
    return 0;
}
