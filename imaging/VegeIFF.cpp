/*
 * Keeps one IFF chunk in memory (a four-character ID, a big-endian 32-bit size and the data) and
 * reads or writes typed values inside it. Writers add at the end through append; readers derive
 * their position from size_ minus remaining_ and advance through consume. IDs, integers and
 * strings start at even offsets, raw bytes anywhere. Reading past the end is not an error in
 * itself: it leaves remaining_ at -1. LoadFromStream leaves the data ready to read from its start,
 * whereas SaveToStream marks it as used up, so Restart is needed to read it again.
 */
#include "imaging/VegeIFF.h"
#include "platform/filestreams/ByteOrder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

const char* const kNegativeRead = "Cannot read a negative number of bytes from a chunk.";
const char* const kNegativeWrite = "Cannot add a negative number of bytes to a chunk.";

bool machineIsLittleEndian()
{
    // A little-endian machine stores 0x0100 as the bytes 00 01, so a zero first byte identifies
    // it.
    const uint16_t probe = 0x0100;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

}  // namespace

tChunk::tChunk() : swap_(machineIsLittleEndian()) {}

tChunk::tChunk(const std::string& id) : tChunk()
{
    ValidateID(id);
    id_ = id;
}

void tChunk::ValidateID(const std::string& text)
{
    // Characters are checked before the length, so the later messages quote only printable text.
    for (char c : text)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E)
            throw EVIFFBadID("A chunk or form ID must not have characters outside the range \" \"(0x20) to "
                             "\"~\"(0x7E).");
    if (text.size() != 4)
        throw EVIFFBadID("Invalid chunk or form ID '" + text + "': An ID must have exactly four characters.");
    const size_t lastNonSpace = text.find_last_not_of(' ');
    // "AB  " passes and "A B " fails, since its space at 1 lies before the B at 2. Four spaces
    // also pass: there is no last non-space to compare with.
    if (lastNonSpace != std::string::npos && text.find(' ') < lastNonSpace)
        throw EVIFFBadID("Invalid chunk or form ID '" + text + "': Only trailing spaces are allowed.");
}

int64_t tChunk::ReadPosition() const
{
    int64_t pos = int64_t(size_) - int64_t(remaining_);
    // remaining_ may be -1 after a read past the end; the clamp then gives size_ rather than one
    // beyond it.
    return std::clamp<int64_t>(pos, 0, size_);
}

void tChunk::Clear()
{
    data_.Clear();
    size_ = 0;
    remaining_ = 0;
}

void tChunk::SaveToStream(TStream& stream)
{
    uint8_t header[8];
    std::memcpy(header, id_.data(), 4);
    const uint32_t size = uint32_t(size_);
    PutBE32(header + 4, size);
    stream.WriteBuffer(header, 8);
    if (size_ > 0)
        stream.WriteBuffer(data_.Memory(), size_);
    // The pad byte keeps the next chunk at an even distance but is not counted in the size written
    // above.
    if (size_ & 1) {
        const uint8_t pad = 0;
        stream.WriteBuffer(&pad, 1);
    }
    remaining_ = 0;
}

void tChunk::LoadFromStream(TStream& stream)
{
    Clear();
    id_ = "    ";
    headerRead_ = false;
    dataRead_ = false;
    const int64_t left = stream.Size() - stream.Position();
    // With too few bytes for a header the stream is not advanced, and both flags stay false.
    if (left < 8)
        return;
    uint8_t header[8];
    stream.ReadBuffer(header, 8);
    std::string id(reinterpret_cast<const char*>(header), 4);
    ValidateID(id);
    id_ = id;
    const int32_t size = int32_t(GetBE32(header + 4));
    headerRead_ = true;
    // A negative size is as much a lie as one beyond the stream: the chunk stays empty.
    if (size < 0 || int64_t(size) > left - 8) {
        size_ = 0;
    } else {
        data_.Data().resize(size_t(size));
        if (size > 0)
            stream.ReadBuffer(data_.Memory(), size);
        data_.SetPosition(0);
        size_ = size;
        dataRead_ = true;
    }
    remaining_ = size_;
}

void tChunk::Restart()
{
    data_.SetPosition(0);
    remaining_ = size_;
}

// ---- writers ----

void tChunk::append(const void* buffer, int64_t count)
{
    if (count <= 0)
        return;
    if (int64_t(size_) + count > INT32_MAX)
        throw EVIFFInvalidArg("A chunk cannot hold more than 2147483647 bytes.");
    // Reading may have moved the data's own position, so it goes back to the end first. Both
    // counters then grow by the same count, which leaves their difference, the basis of
    // ReadPosition, unchanged.
    data_.Seek(0, soEnd);
    data_.WriteBuffer(buffer, count);
    size_ += int32_t(count);
    remaining_ += int32_t(count);
}

void tChunk::alignForWrite()
{
    // This filler becomes part of the data and counts in size_: after 5 bytes, the next integer
    // starts at offset 6.
    if (size_ & 1) {
        const uint8_t zero = 0;
        append(&zero, 1);
    }
}

void tChunk::WriteID(const std::string& id)
{
    ValidateID(id);
    alignForWrite();
    append(id.data(), 4);
}

void tChunk::WriteInt32(int32_t value)
{
    uint8_t bytes[4];
    PutBE32(bytes, uint32_t(value));
    alignForWrite();
    append(bytes, 4);
}

void tChunk::WriteString(const std::string& text)
{
    if (text.size() > 255)
        throw EVIFFStrTooLong("An IFF string within chunk data cannot be longer than 255 characters.");
    // The extra byte is the terminating NUL, so 255 characters fill the largest field, 256 bytes.
    WriteFixedString(text, int32_t(text.size()) + 1);
}

void tChunk::WriteFixedString(const std::string& text, int32_t count)
{
    if (count > 256)
        throw EVIFFStrTooLong("An IFF string field cannot be larger than 256 bytes.");
    if (count < 1)
        throw EVIFFInvalidArg("An IFF string field cannot be smaller than 1 byte, including the NUL terminator.");
    std::vector<uint8_t> field(size_t(count), 0);
    // Longer text is cut to fit; shorter text leaves the rest of the field zero.
    const size_t n = std::min<size_t>({text.size(), 255, size_t(count)});
    std::memcpy(field.data(), text.data(), n);
    alignForWrite();
    append(field.data(), count);
}

void tChunk::WriteBytes(const void* buffer, int64_t count)
{
    if (count < 0)
        throw EVIFFInvalidArg(kNegativeWrite);
    append(buffer, count);
}

void tChunk::WriteFromStream(TStream& source, int64_t count)
{
    if (count < 0)
        throw EVIFFInvalidArg(kNegativeWrite);
    // Copying in blocks of at most 1 MiB avoids allocating the whole count up front. If a later
    // block throws, the earlier ones stay in the chunk.
    std::vector<uint8_t> buffer(size_t(std::min<int64_t>(count, 1 << 20)));
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, int64_t(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        append(buffer.data(), n);
        count -= n;
    }
}

// ---- readers ----

void tChunk::consume(int64_t count)
{
    const int64_t left = int64_t(remaining_) - count;
    // Zero means exactly used up, -1 means more was asked for than was there: taking 4 with 2
    // remaining gives -1.
    remaining_ = left < 0 ? -1 : int32_t(left);
}

void tChunk::alignForRead()
{
    if (ReadPosition() & 1)
        consume(1);
}

void tChunk::PrepareToReadFixedData(int64_t count, bool align)
{
    if (count < 0)
        throw EVIFFInvalidArg(kNegativeRead);
    if (align && count > 1)
        alignForRead();
    data_.SetPosition(ReadPosition());
}

int64_t tChunk::ReadBytes(void* buffer, int64_t count)
{
    PrepareToReadFixedData(count, false);
    // With 3 bytes remaining and 8 requested, 3 are copied, 5 are zeroed and 3 is returned. The
    // copy must come before consume, which moves ReadPosition.
    const int64_t available = std::clamp<int64_t>(remaining_, 0, count);
    if (available > 0)
        std::memcpy(buffer, data_.Memory() + ReadPosition(), size_t(available));
    if (count > available)
        std::memset(static_cast<uint8_t*>(buffer) + available, 0, size_t(count - available));
    consume(count);
    return available;
}

std::string tChunk::ReadID()
{
    PrepareToReadFixedData(4, true);
    char bytes[4];
    ReadBytes(bytes, 4);
    std::string id(bytes, 4);
    // In a chunk that ends early the missing bytes are NUL, which ValidateID rejects by throwing.
    ValidateID(id);
    return id;
}

int32_t tChunk::ReadInt32()
{
    PrepareToReadFixedData(4, true);
    uint8_t b[4];
    // Missing bytes count as zero, so a truncated integer is returned without an error.
    ReadBytes(b, 4);
    return int32_t(GetBE32(b));
}

std::string tChunk::ReadString()
{
    alignForRead();
    std::string text;
    if (remaining_ < 1) {
        consume(1);
        return text;
    }
    const uint8_t* start = data_.Memory() + ReadPosition();
    const uint8_t* end = start + remaining_;
    // Without a NUL the text runs to the end of the data, and consuming one byte more for the
    // terminator leaves remaining_ at -1.
    const uint8_t* nul = std::find(start, end, uint8_t(0));
    text.assign(reinterpret_cast<const char*>(start), size_t(nul - start));
    consume(int64_t(nul - start) + 1);
    return text;
}

std::string tChunk::ReadFixedString(int32_t count)
{
    if (count < 0)
        throw EVIFFInvalidArg(kNegativeRead);
    alignForRead();
    std::vector<char> field(static_cast<size_t>(count));
    // The whole field is consumed even when the text stops at an earlier NUL, so the next read
    // starts after the field.
    ReadBytes(field.data(), count);
    const auto nul = std::find(field.begin(), field.end(), '\0');
    return std::string(field.begin(), nul);
}

void tChunk::ReadToStream(TStream& target, int64_t count)
{
    PrepareToReadFixedData(count, false);
    const int64_t available = std::clamp<int64_t>(remaining_, 0, count);
    // Unlike ReadBytes, this writes no zeros for missing bytes, though the full count is still
    // consumed.
    if (available > 0)
        target.WriteBuffer(data_.Memory() + ReadPosition(), available);
    consume(count);
}

void tChunk::Skip(int64_t count)
{
    if (count < 0)
        throw EVIFFInvalidArg("Cannot skip a negative number of bytes in a chunk.");
    if (count == 0)
        return;
    // Skipping past the end stops at zero, not at the -1 that an overlong read leaves.
    if (count > remaining_)
        remaining_ = 0;
    else
        remaining_ -= int32_t(count);
}
