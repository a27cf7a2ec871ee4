// A file stream that reads and writes CR LF terminated lines (the web-scheme files).
#pragma once

#include "platform/filestreams/Streams.h"

#include <cstdint>
#include <string>

class TProFileStream : public TFileStream {
public:
    using TFileStream::TFileStream;
    // The next line without its CR LF; the rest of the file when no CR LF follows. Bytes are 8-bit
    // text: a lone CR or LF stays part of the line.
    std::string ReadLine();
    void WriteLine(const std::string& text);
};

// High and low 16 bits of a 32-bit value (version numbers).
constexpr uint16_t HiWord(uint32_t value) { return uint16_t(value >> 16); }
constexpr uint16_t LoWord(uint32_t value) { return uint16_t(value & 0xFFFF); }
