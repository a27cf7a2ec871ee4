/*
 * Moves bytes between callers and files, memory blocks or a wrapped stream, all through the
 * primitives Read, Write and Seek. The concrete reads pass their total through checkRead, which
 * lets a short count stand or raises, depending on NoDataExcept; ReadBuffer and WriteBuffer accept
 * only the full count. TBufferedStream reads ahead, so the stream beneath it stands further on
 * than its own position until drop() seeks back. The whole-file and limit helpers at the end check
 * sizes before memory grows.
 */
#include "platform/filestreams/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Measures by seeking to the end and back, so it needs a stream that can seek; the position is
// restored afterwards.
int64_t TStream::Size()
{
    int64_t pos = Seek(0, soCurrent);
    int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream cannot change its size"); }

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    // A count of zero or less does nothing. With NoDataExcept set, checkRead raises EInOutError on
    // a short read before this comparison is reached.
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    // An empty source leaves count at 0, and the loop below then copies nothing.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer is capped at 1 MiB, so 2.5 MiB goes over in pieces of 1, 1 and 0.5 MiB.
    std::vector<uint8_t> buf(size_t(std::min<int64_t>(count, 1 << 20)));
    int64_t left = count;
    while (left > 0) {
        int64_t n = std::min<int64_t>(left, int64_t(buf.size()));
        // A source that ends early raises here; the pieces already written stay in the
        // destination.
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

int64_t TBaseStream::checkRead(int64_t got, int64_t wanted)
{
    if (got < wanted && NoDataExcept)
        throw EInOutError("Read less than expected");
    return got;
}

uint8_t TBaseStream::ReadByte()
{
    uint8_t b = 0;
    // Raises with NoDataExcept off as well, since any byte value is a valid result and could not
    // signal the end.
    if (Read(&b, 1) != 1)
        throw EInOutError("Read less than expected");
    return b;
}

uint16_t TBaseStream::ReadWordLE()
{
    uint8_t b[2];
    if (Read(b, 2) != 2)
        throw EInOutError("Read less than expected");
    return uint16_t(b[0] | (b[1] << 8));
}

uint32_t TBaseStream::ReadDWordLE()
{
    uint8_t b[4];
    if (Read(b, 4) != 4)
        throw EInOutError("Read less than expected");
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

uint16_t TBaseStream::ReadWordBE()
{
    uint8_t b[2];
    if (Read(b, 2) != 2)
        throw EInOutError("Read less than expected");
    return uint16_t((b[0] << 8) | b[1]);
}

uint32_t TBaseStream::ReadDWordBE()
{
    uint8_t b[4];
    if (Read(b, 4) != 4)
        throw EInOutError("Read less than expected");
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// --- TFileStream ---

TFileStream::TFileStream(const std::filesystem::path& file, uint32_t mode) : file_(file)
{
    int flags = O_CLOEXEC;
    // fmCreate is compared whole before the mask is used: its two low bits are 0, so masked it
    // would look like fmOpenRead.
    if (mode == fmCreate)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else if ((mode & 3) == fmOpenWrite)
        flags |= O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_RDONLY;
    fd_ = ::open(file.c_str(), flags, 0666);
    if (fd_ < 0) {
        // The reason is taken before any other call can change errno.
        std::string reason = std::strerror(errno);
        if (mode == fmCreate)
            throw EFCreateError("Cannot create file \"" + file.string() + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + file.string() + "\". " + reason);
    }
    struct stat st;
    // The system opens a directory for reading without complaint, so it is refused here. The
    // descriptor must be closed by hand because the destructor does not run when a constructor
    // throws.
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EFOpenError("Cannot open file \"" + file.string() + "\". Is a directory");
    }
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    int64_t total = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    // One read may deliver less than asked, so the loop goes on until count is reached or a read
    // of 0 marks the end; a signal that interrupts the call just repeats it.
    while (total < count) {
        ssize_t n = ::read(fd_, p + total, size_t(count - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EReadError(std::string("Stream read error: ") + std::strerror(errno));
        }
        if (n == 0)
            break;
        total += n;
    }
    return checkRead(total, count);
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    int64_t total = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    // Partial writes are continued, so for a positive count this returns the full count or raises.
    while (total < count) {
        ssize_t n = ::write(fd_, p + total, size_t(count - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
        }
        total += n;
    }
    return total;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, off_t(offset), whence);
    if (r < 0)
        throw EStreamError(std::string("Stream seek error: ") + std::strerror(errno));
    return r;
}

int64_t TFileStream::Size()
{
    // Asks the system instead of seeking, so the file position is never disturbed.
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        throw EStreamError(std::string("Stream error: ") + std::strerror(errno));
    return st.st_size;
}

void TFileStream::SetSize(int64_t size)
{
    if (::ftruncate(fd_, off_t(size)) != 0)
        throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
    // ftruncate leaves the file offset alone. Cutting to 40 bytes from position 100 moves it to
    // 40, so that the next write leaves no gap.
    if (Position() > size)
        Seek(size, soBeginning);
}

void TFileStream::Flush()
{
    // EINVAL and EROFS are let pass: fsync gives them for descriptors that do not support
    // synchronization.
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
        throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
}

// --- TMemoryStream ---

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    // Seek may place pos_ beyond the end, which makes the remainder negative; the clamp turns it
    // into 0. With 10 bytes, pos_ 12 and count 4, the inner result is -2 and nothing is read.
    int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(data_.size()) - pos_));
    if (n > 0)
        std::memcpy(buffer, data_.data() + pos_, size_t(n));
    pos_ += n;
    return checkRead(n, count);
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    // Grows only when the write passes the end, and resize zero-fills a gap left by a seek: 4
    // bytes, pos_ 6 and count 2 give 8 bytes, with bytes 4 and 5 zero.
    if (pos_ + count > int64_t(data_.size()))
        data_.resize(size_t(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, size_t(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : int64_t(data_.size());
    int64_t p = base + offset;
    // Only a position before the start is refused, and pos_ then keeps its value; one past the end
    // is allowed.
    if (p < 0)
        throw EStreamError("Stream seek error");
    pos_ = p;
    return pos_;
}

void TMemoryStream::SetSize(int64_t size)
{
    data_.resize(size_t(size));
    if (pos_ > size)
        pos_ = size;
}

void TMemoryStream::LoadFromStream(TStream& s)
{
    // The whole source is taken whatever its position was, and it is left at its end.
    s.SetPosition(0);
    int64_t n = s.Size();
    data_.resize(size_t(n));
    s.ReadBuffer(data_.data(), n);
    pos_ = 0;
}

void TMemoryStream::LoadFromFile(const std::filesystem::path& file)
{
    // A failed read raises before the assignment, so the old content and position survive it.
    data_ = ReadFileBytes(file);
    pos_ = 0;
}

void TMemoryStream::SaveToStream(TStream& s) { s.WriteBuffer(data_.data(), int64_t(data_.size())); }

void TMemoryStream::SaveToFile(const std::filesystem::path& file)
{
    TFileStream f(file, fmCreate);
    SaveToStream(f);
}

// --- TReadOnlyMemoryStream ---

int64_t TReadOnlyMemoryStream::Read(void* buffer, int64_t count)
{
    int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, size_ - pos_));
    if (n > 0)
        std::memcpy(buffer, data_ + pos_, size_t(n));
    pos_ += n;
    return checkRead(n, count);
}

int64_t TReadOnlyMemoryStream::Write(const void*, int64_t)
{
    throw EWriteError("Stream write error");
}

int64_t TReadOnlyMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
    int64_t p = base + offset;
    if (p < 0)
        throw EStreamError("Stream seek error");
    pos_ = p;
    return pos_;
}

// --- TBufferedStream ---

TBufferedStream::TBufferedStream(TStream& next, int bufferSize) : TFilterStream(next), buf_(size_t(bufferSize)) {}

void TBufferedStream::drop()
{
    // Moves the wrapped stream back over bytes read ahead but not handed out: with 65536 buffered
    // and 100 used, it seeks by -65436.
    if (bufPos_ < bufLen_)
        next_.Seek(bufPos_ - bufLen_, soCurrent);
    bufPos_ = bufLen_ = 0;
}

int64_t TBufferedStream::Read(void* buffer, int64_t count)
{
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t total = 0;
    while (total < count) {
        if (bufPos_ == bufLen_) {
            // With the buffer empty, a request at least as large as it goes straight into the
            // caller's memory, saving a copy. One such read ends the loop, even if it came back
            // short.
            if (count - total >= int64_t(buf_.size())) {
                int64_t n = next_.Read(p + total, count - total);
                total += n;
                break;
            }
            bufLen_ = next_.Read(buf_.data(), int64_t(buf_.size()));
            bufPos_ = 0;
            if (bufLen_ == 0)
                break;
        }
        int64_t n = std::min(count - total, bufLen_ - bufPos_);
        std::memcpy(p + total, buf_.data() + bufPos_, size_t(n));
        bufPos_ += n;
        total += n;
    }
    return checkRead(total, count);
}

int64_t TBufferedStream::Write(const void* buffer, int64_t count)
{
    // Without this the bytes would land after the read-ahead instead of at the position the caller
    // sees.
    drop();
    return next_.Write(buffer, count);
}

int64_t TBufferedStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // Answers a position query without losing the buffer: the wrapped stream at 65536 with 65436
    // bytes unused gives 100.
    if (origin == soCurrent && offset == 0)
        return next_.Seek(0, soCurrent) - (bufLen_ - bufPos_);
    // Must come before the seek, so that an offset from soCurrent counts from the caller's
    // position.
    drop();
    return next_.Seek(offset, origin);
}

bool TTextStream::ReadLine(std::string& line)
{
    line.clear();
    bool any = false;
    char c;
    {
        // The end must show up as a short count here, not as an exception, or a last line without
        // LF would be lost.
        TNoDataExceptGuard lenient(*this, false);
        while (Read(&c, 1) == 1) {
            // Tells an empty line from the end of the stream: a lone LF returns true with line
            // empty.
            any = true;
            if (c == '\n')
                break;
            line.push_back(c);
        }
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

void TTextStream::WriteLine(const std::string& line, const char* eol)
{
    WriteBuffer(line.data(), int64_t(line.size()));
    WriteBuffer(eol, int64_t(std::strlen(eol)));
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& file, uint64_t limit)
{
    TFileStream f(file, fmOpenRead);
    int64_t n = f.Size();
    // Checked before the buffer is allocated; a file of exactly limit bytes is accepted.
    if (n > 0 && uint64_t(n) > limit)
        throw EReadError("File too large: " + file.string());
    std::vector<uint8_t> data(size_t(std::max<int64_t>(n, 0)));
    f.ReadBuffer(data.data(), n);
    return data;
}

bool ReadStreamRest(TStream& stream, std::vector<uint8_t>& bytes, uint64_t limit)
{
    uint8_t buf[65536];
    for (;;) {
        const int64_t got = stream.Read(buf, sizeof buf);
        if (got <= 0)
            return true;
        // With limit 100000, the first 65536 bytes are appended; a second full chunk would make
        // 131072, so the result is false and bytes keeps the first chunk.
        if (bytes.size() + size_t(got) > limit)
            return false;
        bytes.insert(bytes.end(), buf, buf + got);
    }
}

void RequireBytes(TBaseStream& stream, int64_t count)
{
    // A negative count is tested by itself because it would pass the comparison with BytesLeft.
    if (count < 0 || stream.BytesLeft() < count)
        throw EInOutError("Read less than expected");
}
