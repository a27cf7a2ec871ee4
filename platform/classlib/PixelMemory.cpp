#include "platform/classlib/PixelMemory.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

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

constexpr size_t kPrefaultMin = size_t(16) << 20;
constexpr size_t kPage = 4096;

} // namespace

void* NewPixelMemory(size_t bytes)
{
    auto* block = static_cast<volatile uint8_t*>(::operator new(bytes));
    if (bytes >= kPrefaultMin) {
        const size_t pages = (bytes + kPage - 1) / kPage;
        const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        auto touch = [&](unsigned k) {
            for (size_t p = pages * k / n; p < pages * (k + 1) / n; ++p)
                block[p * kPage] = 0;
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
    return const_cast<uint8_t*>(block);
}

void DeletePixelMemory(void* block, size_t bytes) noexcept
{
    (void)bytes;
    ::operator delete(block);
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
