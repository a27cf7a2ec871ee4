// TProFileStream line reading over arbitrary bytes: every byte comes back, split at CR LF pairs,
// and reading always reaches the end.
#include "platform/filestreams/ProFileStream.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("lines", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string joined;
    try {
        TProFileStream s("/proc/self/fd/" + std::to_string(fd), fmOpenRead);
        size_t lines = 0;
        while (!s.Eof()) {
            const std::string line = s.ReadLine();
            joined += (lines++ ? "\r\n" : "") + line;
            if (lines > size + 1)
                abort(); // no progress
        }
        if (lines && input.size() >= 2 && input.compare(input.size() - 2, 2, "\r\n") == 0)
            joined += "\r\n";
    } catch (const std::exception&) {
        close(fd);
        return 0;
    }
    close(fd);
    if (joined != input)
        abort();
    return 0;
}
