// Web scheme files: any bytes load or fail with an exception; what loads is within the clamped
// ranges, and its settings block reads back unchanged.
#include "publishing/UWebScheme.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const uint8_t* data, size_t size) { return !size || write(fd, data, size) == ssize_t(size); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("wsch", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (!writeAll(fd, data, size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    TWebScheme schemes;
    try {
        schemes.LoadFromFile(path);
    } catch (const std::exception&) {
        close(fd);
        return 0;
    }
    close(fd);
    for (const TWebSchemeStruct& s : schemes.Schemes) {
        if (s.ThumbSize < 16 || s.ThumbSize > 2048 || s.Columns < 1 || s.Columns > 64 || s.Target > 3 ||
            (s.BackgroundColor & ~0xFFFFFF) != 0)
            abort();
        // The block written back reads as the same settings.
        TWebSchemeStruct back = s;
        DecodeWebSchemeBlock(EncodeWebSchemeBlock(s), back);
        if (!(back == s))
            abort();
    }
    return 0;
}
