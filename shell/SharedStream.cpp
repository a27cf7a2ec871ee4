#include "shell/SharedStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only a mapping that the user owns and nobody else may touch is ever read or reused.
bool OwnPrivateObject(int fd, int64_t* size)
{
    struct stat st;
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
        fd_ = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
        if (fd_ < 0 || !OwnPrivateObject(fd_, &size_) || size_ <= 0) {
            if (fd_ >= 0)
                close(fd_);
            fd_ = -1;
            throw ESharedMemory("TSharedMemory.create handle error");
        }
        existed_ = true;
    }
    void* view = mmap(nullptr, size_t(size_), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (view == MAP_FAILED) {
        Close(true);
        throw ESharedMemory("Tfilemapping map view error");
    }
    view_ = static_cast<uint8_t*>(view);
}

TSharedMemory::~TSharedMemory() { Close(false); }

void TSharedMemory::Close(bool unlink)
{
    if (view_) {
        munmap(view_, size_t(size_));
        view_ = nullptr;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (unlink && created_)
        shm_unlink(name_.c_str());
    created_ = false;
}

TSharedMemoryStream::~TSharedMemoryStream() { CloseMapping(); }

void TSharedMemoryStream::SaveToMapping(const std::string& name)
{
    CloseMapping();
    const int64_t length = Size();
    if (length > int64_t(UINT32_MAX) - 4)
        throw ESharedMemory("TSharedMemory.create handle error");
    mapping_ = std::make_unique<TSharedMemory>(name, length + 4, true);
    uint8_t* m = mapping_->Memory();
    const uint32_t l = uint32_t(length);
    const uint8_t le[4] = {uint8_t(l), uint8_t(l >> 8), uint8_t(l >> 16), uint8_t(l >> 24)};
    std::memcpy(m, le, 4);
    if (length > 0)
        std::memcpy(m + 4, Memory(), size_t(length));
}

bool TSharedMemoryStream::LoadFromMapping(const std::string& name)
{
    // Opened before ours is released: a plug-in may have written into the mapping of a GET.
    std::unique_ptr<TSharedMemory> m;
    try {
        m = std::make_unique<TSharedMemory>(name, 0, false);
    } catch (const ESharedMemory&) {
        return false;
    }
    // The length is checked against what the object really holds, in 64-bit arithmetic.
    if (m->Size() < 4)
        return false;
    const uint8_t* p = m->Memory();
    const uint64_t l = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
    if (l + 4 > uint64_t(m->Size()))
        return false;
    Clear();
    WriteBuffer(p + 4, int64_t(l));
    SetPosition(0);
    CloseMapping();
    mapping_ = std::move(m);
    return true;
}

bool TSharedMemoryStream::MappingExists(const std::string& name)
{
    const int fd = shm_open(SharedMemoryName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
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
