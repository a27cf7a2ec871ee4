#include "platform/classlib/JPEGBands.h"

#include "platform/classlib/JPEG.h"
#include "platform/classlib/JPEGDecompressor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <jerror.h>

namespace {

// Below this the threads cost about what they save.
constexpr int64_t kMinBandPixels = 2'000'000;
// The entropy coder, serial, takes about a third of a one-pass compression; five threads making
// bands keep up with it.
constexpr unsigned kMaxWorkers = 5;
// The coder's coefficient arrays take 2 bytes per sample of address space (a progressive coder's
// bands hold as much memory); beyond this the one-pass path is the better use of it.
constexpr uint64_t kMaxCoefficientBytes = uint64_t(512) << 20;

// The bands of one picture. Threads claim bands in order from the top; the entropy coder, on the
// calling thread, starts at once and reads each band's coefficients where the band's decoder keeps
// them, waiting in its reads for the band it reaches and compressing that band itself when no
// thread has claimed it yet. So the coder never waits for a band no running thread holds. A
// baseline coder passes once, from the top: the bands behind it are dropped and the threads stay a
// few bands ahead, so the memory held is a few bands, whatever the picture's size.
class BandCoder {
public:
    BandCoder(const JSAMPROW* rows, const TJPEGWriteSettings& settings, int bandMcuRows, TJPEGCompressor& whole,
           unsigned workers)
        : rows_(rows), settings_(settings), whole_(whole), bandMcuRows_(std::max(bandMcuRows, 1))
    {
        components_ = whole.cinfo.num_components;
        for (int c = 0; c < components_; ++c)
            maxV_ = std::max(maxV_, whole.cinfo.comp_info[c].v_samp_factor);
        const int mcuRows = (settings.height + 8 * maxV_ - 1) / (8 * maxV_);
        count_ = (mcuRows + bandMcuRows_ - 1) / bandMcuRows_;
        bands_.resize(size_t(count_));
        ahead_ = settings.progressive ? count_ : int(2 * workers + 2);
        if (!whole.requestCoefficients(k_))
            whole.fail();
    }

    // Compresses the bands threads claim until none is left or one failed.
    void work() noexcept
    {
        for (;;) {
            int band = 0;
            try {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [&] { return stop_ || next_ >= count_ || next_ < dropped_ + ahead_; });
                if (stop_ || next_ >= count_)
                    return;
                band = next_++;
            } catch (...) {
                return;  // the coder makes the bands left
            }
            if (!runCaught(band))
                return;
        }
    }

    // Entropy-codes the bands' coefficients as they come in; the worker's own exception when a
    // band failed.
    std::vector<uint8_t> encode()
    {
        whole_.cinfo.mem->access_virt_barray = accessWhenReady;
        reinterpret_cast<j_common_ptr>(&whole_.cinfo)->client_data = this;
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

    void stop() noexcept
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
    }

private:
    // A band compressed into memory and decoded as far as its quantised coefficients, which its
    // decoder keeps.
    struct Band {
        TJPEGCompressor encoder;
        TJPEGDecompressor decoder;
        jvirt_barray_ptr* arrays = nullptr;
    };

    // Huffman tables do not change the coefficients: a band takes the quickest coding.
    std::unique_ptr<Band> make(int band) const
    {
        const int mcuHeight = 8 * maxV_;
        const int top = band * bandMcuRows_ * mcuHeight;
        TJPEGWriteSettings s = settings_;
        s.height = std::min(settings_.height - top, bandMcuRows_ * mcuHeight);
        s.progressive = false;
        auto b = std::make_unique<Band>();
        TJPEGCompressor& e = b->encoder;
        if (!e.setup(s) || !e.start() || !e.writeRows(const_cast<JSAMPARRAY>(rows_ + top), JDIMENSION(s.height)) ||
            !e.finish())
            e.fail();
        TJPEGDecompressor& d = b->decoder;
        if (!d.readHeader(e.Data(), e.Size()) || !d.readCoefficients(b->arrays))
            d.fail();
        if (d.cinfo.num_components != components_)
            throw EJPEG("JPEG error: a band's components differ");
        for (int c = 0; c < components_; ++c) {
            const jpeg_component_info& comp = d.cinfo.comp_info[c];
            const JDIMENSION first = JDIMENSION(band * bandMcuRows_ * whole_.cinfo.comp_info[c].v_samp_factor);
            if (comp.h_samp_factor != whole_.cinfo.comp_info[c].h_samp_factor ||
                comp.v_samp_factor != whole_.cinfo.comp_info[c].v_samp_factor ||
                comp.width_in_blocks > k_.columns[c] || first + comp.height_in_blocks > k_.rows[c])
                throw EJPEG("JPEG error: a band's size differs");
        }
        return b;
    }

    bool runCaught(int band) noexcept
    {
        try {
            std::unique_ptr<Band> made = make(band);
            std::lock_guard<std::mutex> lock(mutex_);
            bands_[size_t(band)] = std::move(made);
            while (ready_ < count_ && bands_[size_t(ready_)])
                ++ready_;
        } catch (...) {
            try {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!error_)
                    error_ = std::current_exception();
                stop_ = true;
            } catch (...) {
                stop_ = true;
            }
        }
        cv_.notify_all();
        return !stop_;
    }

    // Waits until band is in, making it here when no thread has claimed it; then, for a baseline
    // coder, drops the bands before it.
    Band* waitFor(int band) noexcept
    {
        try {
            std::vector<std::unique_ptr<Band>> drop;
            for (;;) {
                std::unique_lock<std::mutex> lock(mutex_);
                if (error_ || stop_)
                    return nullptr;
                if (ready_ > band) {
                    if (!settings_.progressive && dropped_ < band) {
                        for (int i = dropped_; i < band; ++i)
                            drop.push_back(std::move(bands_[size_t(i)]));
                        dropped_ = band;
                        lock.unlock();
                        cv_.notify_all();
                    }
                    return bands_[size_t(band)].get();
                }
                if (next_ <= band) {
                    const int claim = next_++;
                    lock.unlock();
                    if (!runCaught(claim))
                        return nullptr;
                    continue;
                }
                // Every band up to this one is held by a running thread.
                cv_.wait(lock, [&] { return error_ || stop_ || ready_ > band; });
            }
        } catch (...) {
            return nullptr;
        }
    }

    static JBLOCKARRAY accessWhenReady(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                                       boolean)
    {
        auto* self = static_cast<BandCoder*>(cinfo->client_data);
        int c = 0;
        while (c < self->components_ && self->k_.arrays[c] != array)
            ++c;
        JBLOCKARRAY blocks = nullptr;
        if (c < self->components_ && count > 0) {
            // The coder reads one MCU row at a time, which never straddles two bands.
            const JDIMENSION perBand = JDIMENSION(self->bandMcuRows_ * self->whole_.cinfo.comp_info[c].v_samp_factor);
            const int band = int(start / perBand);
            Band* b = band == int((start + count - 1) / perBand) ? self->waitFor(band) : nullptr;
            if (b && !b->decoder.blockRows(b->arrays[c], start - JDIMENSION(band) * perBand, count, blocks))
                blocks = nullptr;
        }
        if (!blocks) {
            // A band's own exception is raised once the coder is out of libjpeg.
            cinfo->err->msg_code = JERR_BAD_VIRTUAL_ACCESS;
            (*cinfo->err->error_exit)(cinfo);
        }
        return blocks;
    }

    const JSAMPROW* rows_;
    const TJPEGWriteSettings settings_;
    TJPEGCompressor& whole_;
    TJPEGCompressor::Coefficients k_;
    const int bandMcuRows_;
    int components_ = 0, maxV_ = 1, count_ = 0, ahead_ = 0;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Band>> bands_;
    int next_ = 0;     // the first band no one has claimed
    int ready_ = 0;    // bands before it are in
    int dropped_ = 0;  // bands before it are dropped
    std::atomic<bool> stop_{false};
    std::exception_ptr error_;
};

} // namespace

bool JPEGBandsPay(const TJPEGWriteSettings& s)
{
    const int64_t pixels = int64_t(s.width) * s.height;
    // Luma 2 bytes per pixel; 4:2:0 chroma adds half as much again.
    const uint64_t coefficients = uint64_t(pixels) * (s.grayscale ? 2 : 3);
    // With fewer cores the bands' own coding costs more than the coder's head start gains. A
    // progressive file's coding passes over the coefficients ten times and more: the
    // bands save about 2% of it.
    return pixels >= kMinBandPixels && coefficients <= kMaxCoefficientBytes && !s.progressive &&
           std::thread::hardware_concurrency() >= 4;
}

std::vector<uint8_t> CompressJPEGBands(const JSAMPROW* rows, const TJPEGWriteSettings& settings, int bandMcuRows)
{
    TJPEGCompressor whole;
    if (!whole.setup(settings))
        whole.fail();
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    const unsigned count = std::min(cores - 1, kMaxWorkers);
    BandCoder coder(rows, settings, bandMcuRows, whole, count);
    std::vector<std::thread> workers;
    struct Join {
        BandCoder& coder;
        std::vector<std::thread>& workers;
        ~Join()
        {
            coder.stop();
            for (std::thread& t : workers)
                t.join();
        }
    } join{coder, workers};
    try {
        for (unsigned i = 0; i < count; ++i)
            workers.emplace_back([&coder] { coder.work(); });
    } catch (...) {
        // Without more threads the coder compresses the bands no one took.
    }
    return coder.encode();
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
