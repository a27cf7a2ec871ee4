// A named shared-memory mapping (POSIX shared memory, per user) and a memory stream that copies
// its content into or out of one. Layout of a mapping: a 4-byte little-endian length L, then L
// bytes.
#pragma once

#include "platform/filestreams/Streams.h"

#include <cstdint>
#include <memory>
#include <string>

QN_DECLARE_EXCEPTION(ESharedMemory, Exception)

// The system name of a mapping: "/" + name + "-" + the user id, so users never share one.
std::string SharedMemoryName(const std::string& name);

class TSharedMemory {
public:
    // Creates the mapping with the size, or opens an existing one of the user's.
    // create: a new object is made (an old one of ours is unlinked first, so a plug-in that still
    // holds it keeps its own copy); otherwise an existing one is opened at its real size.
    TSharedMemory(const std::string& name, int64_t size, bool create);
    ~TSharedMemory();
    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;

    // Writes through the descriptor, never through a view: a plug-in that shrinks the object
    // meanwhile grows it again or makes the write fail (ESharedMemory), where a view would fault.
    void Write(int64_t offset, const void* data, int64_t size);
    int64_t Size() const { return size_; }
    const std::string& Name() const { return name_; }
    bool Existed() const { return existed_; }
    // Closes; the object is removed when this mapping created it and unlink is set.
    void Close(bool unlink);

private:
    std::string name_;
    int fd_ = -1;
    int64_t size_ = 0;
    bool existed_ = false;
    bool created_ = false;
};

class TSharedMemoryStream : public TMemoryStream {
public:
    ~TSharedMemoryStream() override;
    // A mapping of size stream size + 4 holding L and the stream's bytes; it stays open.
    void SaveToMapping(const std::string& name);
    // Reads L and then L bytes into the stream (position 0), through the object's descriptor and
    // not through a mapping, so an object that shrinks meanwhile is a short read and not a fault.
    // Raises ESharedMemory, with the stream left empty, when the object does not exist, is not the
    // user's own 0600 object, L runs past its real size or over maxLength, or the read comes short.
    void LoadFromMapping(const std::string& name, uint64_t maxLength);
    static bool MappingExists(const std::string& name);
    void CloseMapping();
    const TSharedMemory* Mapping() const { return mapping_.get(); }

private:
    std::unique_ptr<TSharedMemory> mapping_;
};
