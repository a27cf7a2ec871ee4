// Raw-format header readers and the raw pixel decoder. The first byte picks the header reader, or
// (4) takes the next 20 bytes as settings the way a user would type them.
#include "imaging/RawImage.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    try {
        std::optional<TRawImageSettings> s;
        switch (data[0] % 5) {
        case 0: s = ReadPATHeader(bytes); break;
        case 1: s = ReadMTVHeader(bytes); break;
        case 2: s = ReadPIXHeader(bytes); break;
        case 3: s = ReadMIFHeader(bytes); break;
        default:
            if (bytes.size() >= size_t(TRawImageSettings::kRecordSize))
                s = TRawImageSettings::FromBytes(bytes.data());
        }
        if (!s)
            return 0;
        TRAW raw;
        raw.Settings = *s;
        raw.LoadFromBytes(bytes);
        raw.EncodeOver(bytes);
    } catch (const Exception&) {
    }
    return 0;
}
