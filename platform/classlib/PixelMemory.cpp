#include "platform/classlib/PixelMemory.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QN_POISON(p, n) ((void)(p), (void)(n))
#define QN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

struct Block {
    void* memory = nullptr;
    size_t bytes = 0;
};

// Oldest first. Loads run on the thumbnail thread too.
constexpr int kKeptBlocks = 2;
std::mutex keptLock;
Block kept[kKeptBlocks];
int keptCount = 0;

// Blocks from this size on are mapped on their own pages, faulted in at once and kept from
// child processes.
constexpr size_t kMappedMin = size_t(16) << 20;
constexpr size_t kAlign = 64;

size_t pageSize()
{
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// A mapped block: an inaccessible page, the pages holding the block, an inaccessible page. The
// block ends less than kAlign bytes before the second guard, so running off its end faults.
size_t mappedLength(size_t bytes) { return roundUp(bytes, pageSize()) + 2 * pageSize(); }
size_t blockOffset(size_t bytes) { return pageSize() + ((roundUp(bytes, pageSize()) - bytes) & ~(kAlign - 1)); }

void prefault(volatile uint8_t* block, size_t bytes)
{
    const size_t page = pageSize();
    const size_t first = reinterpret_cast<uintptr_t>(block) % page;
    const size_t pages = (first + bytes + page - 1) / page;
    volatile uint8_t* const start = block - first;
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    auto touch = [&](unsigned k) {
        for (size_t p = pages * k / n; p < pages * (k + 1) / n; ++p)
            start[p * page + (p == 0 ? first : 0)] = 0;
    };
    std::vector<std::thread> threads;
    try {
        for (unsigned k = 1; k < n; ++k)
            threads.emplace_back(touch, k);
    } catch (...) {
        // Without more threads the rest is touched when it is written.
    }
    touch(0);
    for (std::thread& t : threads)
        t.join();
}

} // namespace

namespace {
thread_local int blocksLeft = -1;
}

void FailPixelBlocksAfter(int granted) { blocksLeft = granted; }

void CountPixelBlock()
{
    if (blocksLeft == 0)
        throw std::bad_alloc();
    if (blocksLeft > 0)
        --blocksLeft;
}

void* NewPixelMemory(size_t bytes)
{
    if (bytes < kMappedMin)
        return ::operator new(bytes);
    if (bytes > SIZE_MAX / 2)
        throw std::bad_alloc();
    const size_t length = mappedLength(bytes), page = pageSize();
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    auto* base = static_cast<uint8_t*>(mapped);
    if (mprotect(base, page, PROT_NONE) != 0 || mprotect(base + length - page, page, PROT_NONE) != 0) {
        munmap(mapped, length);
        throw std::bad_alloc();
    }
    // A child process (a library starting a helper program, say) would otherwise share every page
    // copy-on-write: its page tables copied at the fork, then a fault at each page written after.
    madvise(mapped, length, MADV_DONTFORK);
    uint8_t* const block = base + blockOffset(bytes);
    prefault(block, bytes);
    return block;
}

void DeletePixelMemory(void* block, size_t bytes) noexcept
{
    if (!block)
        return;
    if (bytes < kMappedMin)
        ::operator delete(block);
    else
        munmap(static_cast<uint8_t*>(block) - blockOffset(bytes), mappedLength(bytes));
}

void* TakeKeptPixelMemory(size_t bytes)
{
    std::lock_guard<std::mutex> lock(keptLock);
    for (int i = 0; i < keptCount; ++i)
        if (kept[i].bytes == bytes) {
            void* memory = kept[i].memory;
            for (int j = i + 1; j < keptCount; ++j)
                kept[j - 1] = kept[j];
            kept[--keptCount] = Block();
            QN_UNPOISON(memory, bytes);
            return memory;
        }
    return nullptr;
}

void KeepPixelMemory(void* block, size_t bytes)
{
    if (!block)
        return;
    Block freed;
    {
        std::lock_guard<std::mutex> lock(keptLock);
        if (keptCount == kKeptBlocks) {
            freed = kept[0];
            for (int j = 1; j < keptCount; ++j)
                kept[j - 1] = kept[j];
            --keptCount;
        }
        // Kept pixels must not be read or written until they are handed out again.
        QN_POISON(block, bytes);
        kept[keptCount++] = Block{block, bytes};
    }
    if (freed.memory) {
        QN_UNPOISON(freed.memory, freed.bytes);
        DeletePixelMemory(freed.memory, freed.bytes);
    }
}

void ReleaseKeptPixelMemory()
{
    Block blocks[kKeptBlocks];
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(keptLock);
        for (; n < keptCount; ++n) {
            blocks[n] = kept[n];
            kept[n] = Block();
        }
        keptCount = 0;
    }
    for (int i = 0; i < n; ++i) {
        QN_UNPOISON(blocks[i].memory, blocks[i].bytes);
        DeletePixelMemory(blocks[i].memory, blocks[i].bytes);
    }
}

// A sanitizer's allocator is not glibc's: its heaps are left alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QN_SANITIZER_ALLOCATOR
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QN_SANITIZER_ALLOCATOR
#endif
#endif

void ReleaseFreedMemory() noexcept
{
#if !defined(QN_SANITIZER_ALLOCATOR)
    malloc_trim(0);
#endif
}
