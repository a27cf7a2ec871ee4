// Stand-in for the class library's streams and the utility stream units.
// `TStream` is the class library's abstract stream; `TBaseStream` adds the utility units' end test,
// bytes left, truncate and the `NoDataExcept` switch that makes a short read raise
// EInOutError "Read less than expected". Every concrete stream here is a `TBaseStream`.
#pragma once

#include "platform/classlib/SysUtils.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to count bytes; returns how many were read.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t size);

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
    // Whole reads and writes: EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source; count 0 copies the whole source from its start.
    int64_t CopyFrom(TStream& source, int64_t count);
};

class TBaseStream : public TStream {
public:
    // When set, a Read that returns fewer bytes than asked raises "Read less than expected".
    bool NoDataExcept = false;

    bool Eof() { return Position() >= Size(); }
    int64_t BytesLeft() { return Size() - Position(); }
    virtual void Truncate() { SetSize(Position()); }

    // Little helpers used by many readers; they honour NoDataExcept through Read.
    uint8_t ReadByte();
    uint16_t ReadWordLE();
    uint32_t ReadDWordLE();
    uint16_t ReadWordBE();
    uint32_t ReadDWordBE();

protected:
    // Applies the short-read switch; concrete Read implementations call it with their result.
    int64_t checkRead(int64_t got, int64_t wanted);
};

// Sets a stream's short-read switch for a scope and restores it on every path.
class TNoDataExceptGuard {
public:
    TNoDataExceptGuard(TStream& stream, bool value) : base_(dynamic_cast<TBaseStream*>(&stream))
    {
        if (base_) {
            saved_ = base_->NoDataExcept;
            base_->NoDataExcept = value;
        }
    }
    ~TNoDataExceptGuard()
    {
        if (base_)
            base_->NoDataExcept = saved_;
    }
    TNoDataExceptGuard(const TNoDataExceptGuard&) = delete;
    TNoDataExceptGuard& operator=(const TNoDataExceptGuard&) = delete;

private:
    TBaseStream* base_;
    bool saved_ = false;
};

// Raises EInOutError "Read less than expected" unless the stream holds at least count more bytes:
// readers call it before sizing a buffer from what a header declares.
void RequireBytes(TBaseStream& stream, int64_t count);

enum TFileMode : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
};

// A file stream. Opening errors raise EFOpenError / EFCreateError with the system's reason.
class TFileStream : public TBaseStream {
public:
    TFileStream(const std::filesystem::path& file, uint32_t mode);
    ~TFileStream() override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;
    // Flushes to the disk; raises EWriteError when the data could not be written.
    void Flush();
    const std::filesystem::path& FileName() const { return file_; }

private:
    int fd_ = -1;
    std::filesystem::path file_;
};

// A growable stream in memory (the class library's TMemoryStream and the utility units' TMemStream).
class TMemoryStream : public TBaseStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return int64_t(data_.size()); }
    void SetSize(int64_t size) override;
    void Clear() { data_.clear(); pos_ = 0; }
    uint8_t* Memory() { return data_.data(); }
    std::vector<uint8_t>& Data() { return data_; }
    void LoadFromStream(TStream& s);
    void LoadFromFile(const std::filesystem::path& file);
    void SaveToStream(TStream& s);
    void SaveToFile(const std::filesystem::path& file);

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};
using TMemStream = TMemoryStream;

// A read-only stream over bytes owned by someone else.
class TReadOnlyMemoryStream : public TBaseStream {
public:
    TReadOnlyMemoryStream(const void* data, int64_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }

private:
    const uint8_t* data_;
    int64_t size_;
    int64_t pos_ = 0;
};

// A stream that passes through to another one it does not own.
class TFilterStream : public TBaseStream {
public:
    explicit TFilterStream(TStream& next) : next_(next) {}
    int64_t Read(void* buffer, int64_t count) override { return checkRead(next_.Read(buffer, count), count); }
    int64_t Write(const void* buffer, int64_t count) override { return next_.Write(buffer, count); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return next_.Seek(offset, origin); }
    int64_t Size() override { return next_.Size(); }
    void SetSize(int64_t size) override { next_.SetSize(size); }

protected:
    TStream& next_;
};
// The adapter from a class-library stream to a `TBaseStream`.
using TStreamAdapter = TFilterStream;

// Read buffering over another stream (reading only; a write or seek drops the buffer).
class TBufferedStream : public TFilterStream {
public:
    explicit TBufferedStream(TStream& next, int bufferSize = 65536);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
    void drop();
    std::vector<uint8_t> buf_;
    int64_t bufPos_ = 0, bufLen_ = 0;
};

// Reads lines ending in LF (a CR before it is dropped) from another stream.
class TTextStream : public TBufferedStream {
public:
    using TBufferedStream::TBufferedStream;
    // False at the end of the stream with nothing read.
    bool ReadLine(std::string& line);
    void WriteLine(const std::string& line, const char* eol = "\r\n");
};

// Reads a whole file into memory; EFOpenError when it cannot be opened, EReadError when it is
// larger than limit (by default the picture cap: no reader needs more of one file).
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& file, uint64_t limit = kMaxPictureBytes);
// Appends what is left of the stream to bytes; false, with the rest unread, as soon as bytes would
// grow past limit (a stream need not know its size, so the limit is checked as the data comes).
bool ReadStreamRest(TStream& stream, std::vector<uint8_t>& bytes, uint64_t limit);
