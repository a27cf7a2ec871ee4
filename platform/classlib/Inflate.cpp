/*
 * Inflates zlib data through a stream object that must pass Init before Inflate or Reset does
 * anything but return Z_STREAM_ERROR. InflateLimited drives one such stream over a whole buffer,
 * growing its result step by step until the stream ends, the input runs out or the limit is
 * reached.
 */
#include "platform/classlib/Inflate.h"

#include <algorithm>
#include <climits>

#include <zlib.h>

struct TInflater::Stream {
    z_stream z{};
};

TInflater::TInflater() : z_(std::make_unique<Stream>()) {}

// Defined here, where Stream is complete, as unique_ptr needs that to delete it.
TInflater::~TInflater() { End(); }

int TInflater::Init()
{
    // Frees the state of an earlier Init, which the next line would otherwise overwrite and leak.
    End();
    z_->z = z_stream{};
    const int rc = inflateInit(&z_->z);
    initialized_ = rc == Z_OK;
    return rc;
}

int TInflater::Reset() { return initialized_ ? inflateReset(&z_->z) : Z_STREAM_ERROR; }

int TInflater::End()
{
    if (!initialized_)
        return Z_OK;
    initialized_ = false;
    return inflateEnd(&z_->z);
}

int TInflater::Inflate(const uint8_t*& in, size_t& inLeft, uint8_t*& out, size_t& outLeft, int flush)
{
    if (!initialized_)
        return Z_STREAM_ERROR;
    // zlib counts in 32 bits; larger blocks go in slices over several calls.
    const uInt inSlice = uInt(std::min<size_t>(inLeft, UINT_MAX));
    const uInt outSlice = uInt(std::min<size_t>(outLeft, UINT_MAX));
    z_->z.next_in = const_cast<Bytef*>(in);
    z_->z.avail_in = inSlice;
    z_->z.next_out = out;
    z_->z.avail_out = outSlice;
    const int rc = inflate(&z_->z, flush);
    // zlib leaves the unused counts behind, so a slice of 100 with avail_in 30 means 70 bytes were
    // consumed.
    const size_t used = inSlice - z_->z.avail_in, made = outSlice - z_->z.avail_out;
    in += used;
    inLeft -= used;
    out += made;
    outLeft -= made;
    return rc;
}

std::string TInflater::Message() const { return z_->z.msg ? z_->z.msg : ""; }

std::vector<uint8_t> InflateLimited(const uint8_t* data, size_t size, size_t limit)
{
    TInflater inflater;
    if (inflater.Init() != Z_OK)
        throw EOutOfMemory("Cannot start the zlib decompressor");
    std::vector<uint8_t> out;
    while (out.size() < limit) {
        // Grown in steps so that a small stream claiming much never takes the whole limit.
        const size_t step = std::min<size_t>(65536, limit - out.size());
        const size_t old = out.size();
        out.resize(old + step);
        uint8_t* next = out.data() + old;
        size_t space = step;
        const int rc = inflater.Inflate(data, size, next, space, Z_NO_FLUSH);
        // Cuts off the unfilled tail; with a limit of 100000 the steps are at most 65536 and, if
        // that fills, 34464.
        out.resize(old + (step - space));
        if (rc == Z_STREAM_END)
            break;
        // Z_OK with output but no input left loops again, since zlib may still hold pending bytes.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && out.size() == old && size == 0))
            break;  // the data ends early; the caller checks the size
        if (rc != Z_OK) {
            const std::string text = inflater.Message();
            throw EInflateError(text.empty() ? "error " + std::to_string(rc) : text);
        }
    }
    return out;
}
