/*
 * Passes a block of bytes between processes of one user through a named POSIX shared memory
 * object, using file-style reads and writes on its descriptor. Saving makes a new object, writes
 * the length and then the data, and keeps it open; other processes can find it by name until
 * CloseMapping or the stream's destructor removes it. Loading opens the name on a descriptor of
 * its own, checks owner, mode and length, and only then copies the data into the stream's memory.
 */
#include "shell/SharedStream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only a mapping that the user owns and nobody else may touch is ever read or reused.
bool OwnPrivateObject(int fd, int64_t* size)
{
    struct stat st;
    // Tests the open descriptor and not the name, so the answer holds for the very object used
    // afterwards. Any group or other permission bit refuses it: 0600 & 077 is 0, while 0644 & 077
    // leaves 044.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return false;
    if (size)
        *size = int64_t(st.st_size);
    return true;
}

} // namespace

std::string SharedMemoryName(const std::string& name) { return "/" + name + "-" + std::to_string(geteuid()); }

TSharedMemory::TSharedMemory(const std::string& name, int64_t size, bool create) : name_(SharedMemoryName(name))
{
    if (create) {
        if (size <= 0)
            throw ESharedMemory("TSharedMemory.create handle error");
        // A fresh object each time: a plug-in that still maps the old one keeps its size and data.
        int probe = shm_open(name_.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (probe >= 0) {
            existed_ = true;
            if (OwnPrivateObject(probe, nullptr))
                shm_unlink(name_.c_str());
            close(probe);
        }
        // O_EXCL makes this fail if the name is still taken, for instance by an object that did
        // not pass the check above and so was not unlinked.
        fd_ = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // A new object has length zero until ftruncate sizes it. On failure the name is removed
        // only if the open succeeded, so an object made by someone else stays.
        if (fd_ < 0 || ftruncate(fd_, off_t(size)) != 0) {
            if (fd_ >= 0) {
                close(fd_);
                shm_unlink(name_.c_str());
            }
            fd_ = -1;
            throw ESharedMemory("TSharedMemory.create handle error");
        }
        created_ = true;
        size_ = size;
    } else {
        fd_ = shm_open(name_.c_str(), O_RDWR | O_CLOEXEC, 0);
        // The size argument plays no part here: size_ comes from the object itself, and an empty
        // one is refused.
        if (fd_ < 0 || !OwnPrivateObject(fd_, &size_) || size_ <= 0) {
            if (fd_ >= 0)
                close(fd_);
            fd_ = -1;
            throw ESharedMemory("TSharedMemory.create handle error");
        }
        existed_ = true;
    }
}

void TSharedMemory::Write(int64_t offset, const void* data, int64_t size)
{
    const auto* from = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // One call writes at most 1 GiB and may write less, so the loop advances by what was
        // really written.
        const ssize_t n = pwrite(fd_, from, size_t(std::min<int64_t>(size, int64_t(1) << 30)), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ESharedMemory("Tfilemapping map view error");
        from += n;
        offset += n;
        size -= n;
    }
}

TSharedMemory::~TSharedMemory() { Close(false); }

void TSharedMemory::Close(bool unlink)
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // Only the creator removes the name. Clearing created_ afterwards makes a second Close
    // harmless.
    if (unlink && created_)
        shm_unlink(name_.c_str());
    created_ = false;
}

TSharedMemoryStream::~TSharedMemoryStream() { CloseMapping(); }

void TSharedMemoryStream::SaveToMapping(const std::string& name)
{
    CloseMapping();
    const int64_t length = Size();
    // The length plus its 4-byte prefix must fit in 32 bits, so 4294967291 is the largest length
    // accepted.
    if (length > int64_t(UINT32_MAX) - 4)
        throw ESharedMemory("TSharedMemory.create handle error");
    mapping_ = std::make_unique<TSharedMemory>(name, length + 4, true);
    const uint32_t l = uint32_t(length);
    // Lowest byte first whatever the machine's byte order: 300 is stored as 44, 1, 0, 0.
    const uint8_t le[4] = {uint8_t(l), uint8_t(l >> 8), uint8_t(l >> 16), uint8_t(l >> 24)};
    mapping_->Write(0, le, 4);
    if (length > 0)
        mapping_->Write(4, Memory(), length);
}

void TSharedMemoryStream::LoadFromMapping(const std::string& name, uint64_t maxLength)
{
    Clear();
    const int fd = shm_open(SharedMemoryName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        throw ESharedMemory("The picture mapping does not exist");
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    int64_t size = 0;
    if (!OwnPrivateObject(fd, &size))
        throw ESharedMemory("The picture mapping is not private to this user");
    auto readAt = [fd](uint8_t* to, uint64_t count, uint64_t offset) {
        while (count > 0) {
            const ssize_t n = pread(fd, to, size_t(std::min<uint64_t>(count, 1u << 30)), off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw ESharedMemory("The picture mapping ended before its length");
            to += n;
            count -= uint64_t(n);
            offset += uint64_t(n);
        }
    };
    uint8_t le[4];
    if (size < 4)
        throw ESharedMemory("The picture mapping ended before its length");
    readAt(le, 4, 0);
    // Checked in 64 bits against what the object holds and what a picture may take, before
    // anything is copied.
    const uint64_t l = uint64_t(le[0]) | uint64_t(le[1]) << 8 | uint64_t(le[2]) << 16 | uint64_t(le[3]) << 24;
    // An object of 104 bytes allows a length of at most 100. In 32 bits a length of 4294967295
    // plus 4 would wrap to 3 and pass.
    if (l + 4 > uint64_t(size))
        throw ESharedMemory("The picture length runs past the mapping's end");
    if (l > maxLength)
        throw ESharedMemory("The picture is too large");
    try {
        SetSize(int64_t(l));
        readAt(static_cast<uint8_t*>(Memory()), l, 4);
    } catch (...) {
        Clear();
        throw;
    }
    SetPosition(0);
    // Reached only after a complete read: a mapping left from an earlier save is given up, while a
    // failed load keeps it.
    CloseMapping();
}

bool TSharedMemoryStream::MappingExists(const std::string& name)
{
    const int fd = shm_open(SharedMemoryName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // An object that exists but belongs to another user or is open to others counts as missing;
    // its size is not looked at.
    const bool ok = OwnPrivateObject(fd, nullptr);
    close(fd);
    return ok;
}

void TSharedMemoryStream::CloseMapping()
{
    if (mapping_) {
        // A mapping we created goes with it; the plug-in's own stays theirs.
        mapping_->Close(true);
        mapping_.reset();
    }
}
