// JPEG data transcoded band by band, from memory and from a file read a block at a time: both must
// refuse or give the same bytes.
#include "platform/classlib/JPEG.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int quality = size > 0 ? 1 + data[size - 1] % 100 : 90;
    std::vector<uint8_t> fromMemory;
    bool memoryFailed = false;
    try {
        fromMemory = TranscodeJPEG(data, size, quality);
    } catch (const Exception&) {
        memoryFailed = true;
    }
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qn-fuzz-transcode-" + std::to_string(getpid()) + ".jpg");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    try {
        TJPEGTranscode fromFile = TranscodeJPEGFile(file, quality);
        if (memoryFailed || fromFile.Data != fromMemory)
            std::abort();
    } catch (const Exception&) {
        if (!memoryFailed)
            std::abort();
    }
    std::filesystem::remove(file);
    return 0;
}
