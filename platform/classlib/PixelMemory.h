// Pixel memory of large pictures is kept for the next picture of the same size: a viewer opens
// photo after photo from one camera, and memory that the system must fault in afresh costs about
// as much as decoding the photo. At most two blocks wait; a block of another size is not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

// Blocks from this size on are kept when freed.
constexpr size_t kKeptPixelBlockMin = size_t(1) << 20;

// A new block for pixels. A block of many megabytes gets pages of its own: they are faulted in at
// once by several threads (instead of one by one by a decoder that writes it row after row), they
// are not inherited by child processes (a forked child must exec, touching no pixels), and an
// inaccessible page on either side stops a write that runs off the block.
void* NewPixelMemory(size_t bytes);
void DeletePixelMemory(void* block, size_t bytes) noexcept;
// A kept block of exactly bytes, or nullptr.
void* TakeKeptPixelMemory(size_t bytes);
// Keeps a block of bytes for a later request (the oldest kept one is freed when two wait already),
// or frees it.
void KeepPixelMemory(void* block, size_t bytes);
// Frees every kept block.
void ReleaseKeptPixelMemory();

// For tests of what a failed allocation leaves behind: on the calling thread, every block from
// kKeptPixelBlockMin bytes on after the next `granted` ones fails with std::bad_alloc. A negative
// count (the start) lets every block through.
void FailPixelBlocksAfter(int granted);
// Raises std::bad_alloc when the calling thread's blocks are used up.
void CountPixelBlock();

// The allocator of bitmap pixels: large blocks go through the kept blocks. Elements made without a
// value are left uninitialised (value-initialise them, e.g. vector(n, 0), where zeros are wanted).
template <class T>
struct TPixelAllocator {
    using value_type = T;
    using is_always_equal = std::true_type;
    TPixelAllocator() = default;
    template <class U>
    TPixelAllocator(const TPixelAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        if (bytes < kKeptPixelBlockMin)
            return static_cast<T*>(::operator new(bytes));
        CountPixelBlock();
        if (void* kept = TakeKeptPixelMemory(bytes))
            return static_cast<T*>(kept);
        return static_cast<T*>(NewPixelMemory(bytes));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (n * sizeof(T) >= kKeptPixelBlockMin)
            KeepPixelMemory(p, n * sizeof(T));
        else
            ::operator delete(p);
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
    template <class U>
    bool operator==(const TPixelAllocator<U>&) const noexcept
    {
        return true;
    }
};

using TPixelBytes = std::vector<uint8_t, TPixelAllocator<uint8_t>>;

// Hands memory freed by any thread back to the system. glibc keeps each thread's heap at the most
// it ever held, and with a worker per core busy with large buffers that adds up. Does nothing under
// a sanitizer, whose allocator is not glibc's.
void ReleaseFreedMemory() noexcept;
