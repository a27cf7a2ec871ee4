// An in-memory IFF-style chunk: a four-character identifier, a 32-bit big-endian length and the
// data, with typed writers and readers for what the ADA container stores in one chunk.
#pragma once

#include "platform/classlib/SysUtils.h"
#include "platform/filestreams/Streams.h"

#include <cstdint>
#include <string>

QN_DECLARE_EXCEPTION(EVIFFError, Exception)
QN_DECLARE_EXCEPTION(EVIFFBadID, EVIFFError)
QN_DECLARE_EXCEPTION(EVIFFStrTooLong, EVIFFError)
QN_DECLARE_EXCEPTION(EVIFFOutOfData, EVIFFError)
QN_DECLARE_EXCEPTION(EVIFFImmutable, EVIFFError)
QN_DECLARE_EXCEPTION(EVIFFInvalidArg, Exception)
QN_DECLARE_EXCEPTION(EVIFFMalformed, Exception)
QN_DECLARE_EXCEPTION(EVIFFInvalidRead, Exception)

class tChunk {
public:
    tChunk();
    explicit tChunk(const std::string& id);  // CreateWithID
    static tChunk CreateWithID(const std::string& id) { return tChunk(id); }

    const std::string& ID() const { return id_; }
    int32_t Size() const { return size_; }
    int32_t Remaining() const { return remaining_; }
    // Logical read position inside the data.
    int64_t ReadPosition() const;
    bool HeaderRead() const { return headerRead_; }
    bool DataRead() const { return dataRead_; }
    const std::vector<uint8_t>& Data() { return data_.Data(); }

    void Clear();
    void SaveToStream(TStream& stream);
    void LoadFromStream(TStream& stream);
    void Restart();
    bool AtEnd() const { return remaining_ < 1; }

    void WriteID(const std::string& id);
    void WriteInt32(int32_t value);
    void WriteString(const std::string& text);
    void WriteFixedString(const std::string& text, int32_t count);
    void WriteBytes(const void* buffer, int64_t count);
    void WriteFromStream(TStream& source, int64_t count);

    std::string ReadID();
    int32_t ReadInt32();
    std::string ReadString();
    std::string ReadFixedString(int32_t count);
    // Reads what is left up to count bytes; the rest of the buffer is zero-filled. Returns the
    // number of bytes that came from the data.
    int64_t ReadBytes(void* buffer, int64_t count);
    void ReadToStream(TStream& target, int64_t count);
    void Skip(int64_t count);

    // Checks the count, aligns when asked (and count > 1) and positions the data stream.
    void PrepareToReadFixedData(int64_t count, bool align);

    // Raises EVIFFBadID unless text is a valid identifier.
    static void ValidateID(const std::string& text);

private:
    void alignForWrite();
    void alignForRead();
    void append(const void* buffer, int64_t count);
    // Moves the read position forward by count bytes; past the end, remaining goes negative.
    void consume(int64_t count);

    std::string id_ = "    ";
    TMemoryStream data_;
    int32_t size_ = 0;
    int32_t remaining_ = 0;
    bool swap_ = false;
    bool headerRead_ = false;
    bool dataRead_ = false;
};
