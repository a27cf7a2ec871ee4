/*
 * Finds a line end by reading 1 KiB chunks, usually past it, then seeks back so that the next call
 * starts on the following line.
 */
#include "platform/filestreams/ProFileStream.h"

namespace {
constexpr int64_t kChunk = 1024;
}

std::string TProFileStream::ReadLine()
{
    const int64_t start = Position();
    std::string line;
    char buf[kChunk];
    size_t searchFrom = 0;
    size_t found = std::string::npos;
    for (;;) {
        const int64_t got = Read(buf, kChunk);
        line.append(buf, size_t(got > 0 ? got : 0));
        // A pair split across two reads: search again from the byte before the new chunk.
        found = line.find("\r\n", searchFrom);
        if (found != std::string::npos || got <= 0 || Position() >= Size())
            break;
        // At least one byte was read to get here, so the subtraction cannot wrap.
        searchFrom = line.size() - 1;
    }
    if (found == std::string::npos)
        return line;
    line.resize(found);
    // The 2 skips the CR LF: start 100 and found 5 leave the stream at 107.
    Seek(start + int64_t(found) + 2, soBeginning);
    return line;
}

void TProFileStream::WriteLine(const std::string& text)
{
    WriteBuffer(text.data(), int64_t(text.size()));
    WriteBuffer("\r\n", 2);
}
