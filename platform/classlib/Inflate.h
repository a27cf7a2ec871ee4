// The program's one wrapper over zlib's inflate: a stream that never writes more than the space
// it is given, and a whole-buffer inflate capped at a size.
#pragma once

#include "platform/classlib/SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

QN_DECLARE_EXCEPTION(EInflateError, Exception)

class TInflater {
public:
    TInflater();
    ~TInflater();
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // zlib's results: 0 ok, 1 stream end, negative errors.
    int Init();
    int Reset();
    int End();
    bool Initialized() const { return initialized_; }
    // One inflate call with zlib's flush mode; the pointers and counts move past what was
    // consumed and produced.
    int Inflate(const uint8_t*& in, size_t& inLeft, uint8_t*& out, size_t& outLeft, int flush);
    // zlib's text for the last error, or empty.
    std::string Message() const;

private:
    struct Stream;
    std::unique_ptr<Stream> z_;
    bool initialized_ = false;
};

// Inflates one zlib stream, producing at most limit bytes; data that ends early gives what was
// inflated. Corrupt data raises EInflateError with zlib's text.
std::vector<uint8_t> InflateLimited(const uint8_t* data, size_t size, size_t limit);
