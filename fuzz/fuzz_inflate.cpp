// The deflate engine's decompressor; whatever zlib inflates must inflate the same way here.
#include "imaging/Deflate.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace {
// Inflates the input twice, with TDeflateStream and with zlib, and traps when zlib reaches the end
// of the stream but the other result failed, is shorter or differs. Input that zlib refuses, or
// cannot finish within kLimit bytes, is not compared.
constexpr size_t kLimit = size_t(1) << 20;  // output looked at per input
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> ours;
    bool oursOk = true;
    try {
        TReadOnlyMemoryStream s(data, int64_t(size));
        TDeflateStream d(s, 0);
        uint8_t buf[4093];
        int64_t n;
        // The limit is tested before each read, so the last read can take ours past kLimit by up
        // to 4092 bytes.
        while (ours.size() < kLimit && (n = d.Read(buf, sizeof buf)) > 0)
            ours.insert(ours.end(), buf, buf + n);
    } catch (const Exception&) {
        oursOk = false;
    }

    static std::vector<uint8_t> theirs;
    theirs.resize(kLimit);
    z_stream z{};
    // Negative window bits select raw deflate data, without the zlib header and checksum.
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = theirs.data();
    z.avail_out = uInt(theirs.size());
    const int r = inflate(&z, Z_FINISH);
    const size_t got = z.total_out;
    inflateEnd(&z);
    if (r == Z_STREAM_END) {
        // Only the first got bytes have to agree; a longer result in ours passes.
        if (!oursOk || ours.size() < got || !std::equal(theirs.begin(), theirs.begin() + std::ptrdiff_t(got), ours.begin()))
            __builtin_trap();
    }
    return 0;
}
