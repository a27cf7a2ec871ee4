#include "platform/classlib/JPEGBands.h"

#include "platform/classlib/JPEG.h"
#include "platform/classlib/JPEGDecompressor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <jerror.h>

namespace {

// Below this the threads cost about what they save.
constexpr int64_t kMinBandPixels = 2'000'000;
// The entropy coder, serial, takes about a third of a one-pass compression; five threads making
// bands keep up with it.
constexpr unsigned kMaxWorkers = 5;
// The gathered coefficients take 2 bytes per sample; beyond this the one-pass path, which keeps
// no coefficient array for a baseline file, is the better use of memory.
constexpr uint64_t kMaxCoefficientBytes = uint64_t(512) << 20;

// The bands of one picture. Threads claim bands in order from the top; the entropy coder, on the
// calling thread, starts at once and waits in its reads of the coefficient arrays for the band it
// reaches, compressing that band itself when no thread has claimed it yet. So the coder never waits
// for a band no running thread holds.
class Gather {
public:
    Gather(const JSAMPROW* rows, const TJPEGWriteSettings& settings, int bandMcuRows, TJPEGCompressor& whole)
        : rows_(rows), settings_(settings), whole_(whole), bandMcuRows_(std::max(bandMcuRows, 1))
    {
        components_ = whole.cinfo.num_components;
        for (int c = 0; c < components_; ++c)
            maxV_ = std::max(maxV_, whole.cinfo.comp_info[c].v_samp_factor);
        const int mcuRows = (settings.height + 8 * maxV_ - 1) / (8 * maxV_);
        bands_ = (mcuRows + bandMcuRows_ - 1) / bandMcuRows_;
        done_.assign(size_t(bands_), false);
        if (!whole.requestCoefficients(k_))
            whole.fail();
    }

    // Compresses the bands threads claim until none is left or one failed.
    void work()
    {
        while (!stop_.load()) {
            const int band = next_.fetch_add(1);
            if (band >= bands_ || !runCaught(band))
                return;
        }
    }

    // Entropy-codes the gathered coefficients as they come in; the worker's own exception when a
    // band failed.
    std::vector<uint8_t> encode()
    {
        auto* common = reinterpret_cast<j_common_ptr>(&whole_.cinfo);
        access_ = whole_.cinfo.mem->access_virt_barray;
        whole_.cinfo.mem->access_virt_barray = accessWhenReady;
        common->client_data = this;
        const bool ok = whole_.writeCoefficients(k_.arrays) && whole_.finish();
        stop();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (error_)
                std::rethrow_exception(error_);
        }
        if (!ok)
            whole_.fail();
        return whole_.Bytes();
    }

    void stop() noexcept { stop_ = true; }

private:
    // Compresses one band into memory and reads back its quantised coefficients into the picture's
    // arrays. Huffman tables do not change the coefficients: the band takes the quickest coding.
    void run(int band)
    {
        const int mcuHeight = 8 * maxV_;
        const int first = band * bandMcuRows_;
        const int top = first * mcuHeight;
        const int bottom = std::min(settings_.height, (first + bandMcuRows_) * mcuHeight);
        TJPEGWriteSettings s = settings_;
        s.height = bottom - top;
        s.progressive = false;
        TJPEGCompressor e;
        if (!e.setup(s) || !e.start() || !e.writeRows(const_cast<JSAMPARRAY>(rows_ + top), JDIMENSION(s.height)) ||
            !e.finish())
            e.fail();
        TJPEGDecompressor d;
        jvirt_barray_ptr* arrays = nullptr;
        if (!d.readHeader(e.Data(), e.Size()) || !d.readCoefficients(arrays))
            d.fail();
        if (d.cinfo.num_components != components_)
            throw EJPEG("JPEG error: a band's components differ");
        for (int c = 0; c < components_; ++c) {
            const jpeg_component_info& comp = d.cinfo.comp_info[c];
            const JDIMENSION v = JDIMENSION(whole_.cinfo.comp_info[c].v_samp_factor);
            const JDIMENSION firstRow = JDIMENSION(first) * v;
            const JDIMENSION endRow = std::min(JDIMENSION(first + bandMcuRows_) * v, k_.rows[c]);
            if (comp.width_in_blocks > k_.columns[c] || firstRow + comp.height_in_blocks > k_.rows[c])
                throw EJPEG("JPEG error: a band's size differs");
            for (JDIMENSION r = firstRow; r < endRow; ++r) {
                JBLOCKROW target = k_.blocks[c][r];
                JDIMENSION copied = 0;
                if (r - firstRow < comp.height_in_blocks) {
                    JBLOCKROW source = nullptr;
                    if (!d.blockRow(arrays[c], r - firstRow, source))
                        d.fail();
                    copied = comp.width_in_blocks;
                    std::memcpy(target, source, copied * sizeof(JBLOCK));
                }
                // The padding of the last MCUs: the entropy coder makes its own.
                std::memset(target + copied, 0, (k_.columns[c] - copied) * sizeof(JBLOCK));
            }
        }
    }

    bool runCaught(int band) noexcept
    {
        try {
            run(band);
            std::lock_guard<std::mutex> lock(mutex_);
            done_[size_t(band)] = true;
            while (ready_ < bands_ && done_[size_t(ready_)])
                ++ready_;
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_)
                error_ = std::current_exception();
            stop_ = true;
        }
        cv_.notify_all();
        return !stop_.load();
    }

    // Waits until every band up to the one holding block row `end` - 1 of the array is in.
    bool waitFor(jvirt_barray_ptr array, JDIMENSION end) noexcept
    {
        int c = 0;
        while (c < components_ && k_.arrays[c] != array)
            ++c;
        if (c == components_ || end == 0)
            return true;
        const int mcuRow = int((end - 1) / JDIMENSION(whole_.cinfo.comp_info[c].v_samp_factor));
        const int band = std::min(mcuRow / bandMcuRows_, bands_ - 1);
        try {
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    if (error_)
                        return false;
                    if (ready_ > band)
                        return true;
                    int claim = next_.load();
                    if (claim > band || stop_.load()) {
                        // Every band up to this one is held by a running thread.
                        cv_.wait(lock, [&] { return error_ || ready_ > band; });
                        continue;
                    }
                }
                int claim = next_.load();
                if (claim <= band && next_.compare_exchange_strong(claim, claim + 1) && !runCaught(claim))
                    return false;
            }
        } catch (...) {
            return false;
        }
    }

    static JBLOCKARRAY accessWhenReady(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                                       boolean writable)
    {
        auto* self = static_cast<Gather*>(cinfo->client_data);
        if (!self->waitFor(array, start + count)) {
            // The band's own exception is raised once the coder is out of libjpeg.
            cinfo->err->msg_code = JERR_BAD_VIRTUAL_ACCESS;
            (*cinfo->err->error_exit)(cinfo);
        }
        return self->access_(cinfo, array, start, count, writable);
    }

    const JSAMPROW* rows_;
    const TJPEGWriteSettings settings_;
    TJPEGCompressor& whole_;
    TJPEGCompressor::Coefficients k_;
    int bandMcuRows_;
    int components_ = 0, maxV_ = 1, bands_ = 0;
    decltype(jpeg_memory_mgr::access_virt_barray) access_ = nullptr;

    std::atomic<int> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<bool> done_;
    int ready_ = 0;  // bands 0..ready_-1 are in
    std::exception_ptr error_;
};

} // namespace

bool JPEGBandsPay(const TJPEGWriteSettings& s)
{
    const int64_t pixels = int64_t(s.width) * s.height;
    // Luma 2 bytes per pixel; 4:2:0 chroma adds half as much again.
    const uint64_t coefficients = uint64_t(pixels) * (s.grayscale ? 2 : 3);
    // With fewer cores the bands' own coding costs more than the coder's head start gains. A
    // progressive file's coding passes over the gathered coefficients ten times and more: the
    // bands save about 2% of it.
    return pixels >= kMinBandPixels && coefficients <= kMaxCoefficientBytes && !s.progressive &&
           std::thread::hardware_concurrency() >= 4;
}

std::vector<uint8_t> CompressJPEGBands(const JSAMPROW* rows, const TJPEGWriteSettings& settings, int bandMcuRows)
{
    TJPEGCompressor whole;
    if (!whole.setup(settings))
        whole.fail();
    Gather gather(rows, settings, bandMcuRows, whole);
    std::vector<std::thread> workers;
    struct Join {
        Gather& gather;
        std::vector<std::thread>& workers;
        ~Join()
        {
            gather.stop();
            for (std::thread& t : workers)
                t.join();
        }
    } join{gather, workers};
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    try {
        for (unsigned i = 0; i < std::min(cores - 1, kMaxWorkers); ++i)
            workers.emplace_back([&gather] { gather.work(); });
    } catch (...) {
        // Without more threads the coder compresses the bands no one took.
    }
    return gather.encode();
}

std::vector<uint8_t> CompressJPEGPicture(const JSAMPROW* rows, const TJPEGWriteSettings& settings)
{
    if (!JPEGBandsPay(settings))
        return CompressJPEGRows(rows, settings);
    static std::atomic<int> running{0};
    struct Count {
        Count() { ++running; }
        ~Count() { --running; }
    } count;
    if (running.load() > 1)
        return CompressJPEGRows(rows, settings);
    return CompressJPEGBands(rows, settings);
}
