#include "platform/scanner/Scanner.h"

#include <sane/sane.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

const char* const kScannerNotInstalled = "Twain is not installed.";
const TScanSettings kDefaultScanSettings = {{"mode", "Color"}};

std::string TScannerDevice::Caption() const
{
    std::string text = Vendor;
    if (!Model.empty())
        text += (text.empty() ? "" : " ") + Model;
    return text.empty() ? Name : text + " (" + Name + ")";
}

namespace {

// The entry points of libsane, resolved once; null members mean the library is missing.
struct TSaneApi {
    decltype(&sane_init) init = nullptr;
    decltype(&sane_exit) exit = nullptr;
    decltype(&sane_get_devices) getDevices = nullptr;
    decltype(&sane_open) open = nullptr;
    decltype(&sane_close) close = nullptr;
    decltype(&sane_get_option_descriptor) optionDescriptor = nullptr;
    decltype(&sane_control_option) controlOption = nullptr;
    decltype(&sane_get_parameters) getParameters = nullptr;
    decltype(&sane_start) start = nullptr;
    decltype(&sane_read) read = nullptr;
    decltype(&sane_cancel) cancel = nullptr;
    decltype(&sane_strstatus) strstatus = nullptr;
    bool loaded = false;
};

const TSaneApi& Sane()
{
    static const TSaneApi api = [] {
        TSaneApi a;
        // The library stays loaded for the rest of the run: its backends keep threads and
        // handlers that must not lose their code.
        void* lib = dlopen("libsane.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            lib = dlopen("libsane.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return a;
        bool all = true;
        auto resolve = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            all = all && fn;
        };
        resolve(a.init, "sane_init");
        resolve(a.exit, "sane_exit");
        resolve(a.getDevices, "sane_get_devices");
        resolve(a.open, "sane_open");
        resolve(a.close, "sane_close");
        resolve(a.optionDescriptor, "sane_get_option_descriptor");
        resolve(a.controlOption, "sane_control_option");
        resolve(a.getParameters, "sane_get_parameters");
        resolve(a.start, "sane_start");
        resolve(a.read, "sane_read");
        resolve(a.cancel, "sane_cancel");
        resolve(a.strstatus, "sane_strstatus");
        a.loaded = all;
        return a;
    }();
    return api;
}

// SANE is one process-wide state: one user at a time.
std::mutex saneMutex;

// sane_init on construction, sane_exit on every way out.
class TSaneSession {
public:
    TSaneSession() : api_(Sane())
    {
        if (!api_.loaded)
            throw EScannerError(kScannerNotInstalled);
        SANE_Int version = 0;
        if (api_.init(&version, nullptr) != SANE_STATUS_GOOD)
            throw EScannerError(kScannerNotInstalled);
    }
    ~TSaneSession() { api_.exit(); }
    TSaneSession(const TSaneSession&) = delete;
    TSaneSession& operator=(const TSaneSession&) = delete;
    const TSaneApi& Api() const { return api_; }

    std::vector<TScannerDevice> Devices() const
    {
        std::vector<TScannerDevice> list;
        const SANE_Device** devices = nullptr;
        if (api_.getDevices(&devices, SANE_FALSE) != SANE_STATUS_GOOD || !devices)
            return list;
        auto text = [](const char* s) { return std::string(s ? s : ""); };
        for (const SANE_Device** d = devices; *d; ++d)
            if ((*d)->name && *(*d)->name)
                list.push_back({text((*d)->name), text((*d)->vendor), text((*d)->model), text((*d)->type)});
        return list;
    }

    [[noreturn]] void Fail(SANE_Status status) const
    {
        const char* text = api_.strstatus(status);
        throw EScannerError(std::string("The scanner reported an error: ") + (text ? text : "unknown error") + ".");
    }

private:
    const TSaneApi& api_;
};

// An open device, closed (and a running scan cancelled) on every way out.
class TSaneDevice {
public:
    TSaneDevice(const TSaneSession& session, const std::string& name) : session_(session)
    {
        const SANE_Status status = session_.Api().open(name.c_str(), &handle_);
        if (status != SANE_STATUS_GOOD || !handle_)
            session_.Fail(status == SANE_STATUS_GOOD ? SANE_STATUS_INVAL : status);
    }
    ~TSaneDevice()
    {
        session_.Api().cancel(handle_);
        session_.Api().close(handle_);
    }
    TSaneDevice(const TSaneDevice&) = delete;
    TSaneDevice& operator=(const TSaneDevice&) = delete;
    SANE_Handle Handle() const { return handle_; }

    void Apply(const std::string& name, const std::string& value)
    {
        const TSaneApi& api = session_.Api();
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor* d = api.optionDescriptor(handle_, i);
            if (!d)
                return;
            if (!d->name || name != d->name)
                continue;
            if (!SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap))
                return;
            set(i, *d, value);
            return;
        }
    }

private:
    const TSaneSession& session_;
    SANE_Handle handle_ = nullptr;

    void set(SANE_Int index, const SANE_Option_Descriptor& d, const std::string& value)
    {
        std::vector<char> text;
        SANE_Word word = 0;
        void* data = &word;
        switch (d.type) {
        case SANE_TYPE_BOOL:
            word = value == "yes" || value == "1" || value == "true" ? SANE_TRUE : SANE_FALSE;
            break;
        case SANE_TYPE_INT:
        case SANE_TYPE_FIXED: {
            // Only single values; arrays (gamma tables) are not set by name.
            if (d.size != SANE_Int(sizeof(SANE_Word)))
                return;
            double v = 0;
            try {
                v = std::stod(value);
            } catch (const std::exception&) {
                throw EScannerError("The scanner setting \"" + std::string(d.name) + "\" takes a number, not \"" +
                                    value + "\".");
            }
            word = d.type == SANE_TYPE_INT ? SANE_Word(v) : SANE_FIX(v);
            break;
        }
        case SANE_TYPE_STRING:
            // A device that lacks the choice (a grey-only scanner asked for colour) keeps its own.
            if (d.constraint_type == SANE_CONSTRAINT_STRING_LIST && d.constraint.string_list) {
                bool listed = false;
                for (const SANE_String_Const* s = d.constraint.string_list; *s && !listed; ++s)
                    listed = value == *s;
                if (!listed)
                    return;
            }
            if (d.size <= 0 || value.size() >= size_t(d.size))
                return;
            text.assign(size_t(d.size), '\0');
            std::memcpy(text.data(), value.data(), value.size());
            data = text.data();
            break;
        default:
            return;
        }
        SANE_Int info = 0;
        const SANE_Status status = session_.Api().controlOption(handle_, index, SANE_ACTION_SET_VALUE, data, &info);
        if (status != SANE_STATUS_GOOD)
            session_.Fail(status);
    }
};

// Collects the rows of one scan, one or three frames, as opaque pixels.
class TScanImage {
public:
    void BeginFrame(const SANE_Parameters& p, bool first)
    {
        const bool single = p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
        if (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB && !single)
            throw EScannerError("The scanner sends a kind of picture that is not supported.");
        const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
        const bool depthOk = p.depth == 8 || p.depth == 16 || (p.depth == 1 && p.format == SANE_FRAME_GRAY);
        // The device's line length must hold its pixels; larger lines carry padding.
        const int64_t needed = (int64_t(p.pixels_per_line) * channels * p.depth + 7) / 8;
        if (!depthOk || p.pixels_per_line <= 0 || p.bytes_per_line < needed || p.lines < -1 ||
            int64_t(p.pixels_per_line) * std::max(1, p.lines) * 4 > int64_t(kMaxPictureBytes))
            throw EScannerError("The scanner sends a picture of an invalid size.");
        if (first) {
            width_ = p.pixels_per_line;
            known_ = p.lines >= 0 ? p.lines : -1;
            pixels_.clear();
            if (known_ > 0)
                pixels_.reserve(size_t(width_) * size_t(known_));
        } else if (p.pixels_per_line != width_ || (p.lines >= 0 && known_ >= 0 && p.lines != known_)) {
            throw EScannerError("The scanner sends a picture of an invalid size.");
        }
        frame_ = p;
        channels_ = channels;
        row_ = 0;
        line_.assign(size_t(p.bytes_per_line), 0);
        filled_ = 0;
    }

    // Takes the bytes of a sane_read; rows beyond the announced height are dropped.
    void Add(const SANE_Byte* data, size_t n)
    {
        while (n > 0) {
            const size_t take = std::min(n, line_.size() - filled_);
            std::memcpy(line_.data() + filled_, data, take);
            filled_ += take;
            data += take;
            n -= take;
            if (filled_ == line_.size()) {
                putRow();
                filled_ = 0;
            }
        }
    }

    int64_t BytesExpected() const { return frame_.lines > 0 ? int64_t(frame_.lines) * frame_.bytes_per_line : -1; }

    TBitmap32 Finish() const
    {
        const int height = int(pixels_.size() / size_t(std::max(1, width_)));
        if (height == 0)
            throw EScannerError("The scanner sent no picture.");
        TBitmap32 picture(width_, height);
        std::copy(pixels_.begin(), pixels_.begin() + ptrdiff_t(size_t(width_) * size_t(height)), picture.Bits());
        return picture;
    }

private:
    SANE_Parameters frame_{};
    int width_ = 0, known_ = -1, channels_ = 1, row_ = 0;
    std::vector<uint8_t> line_;
    size_t filled_ = 0;
    std::vector<TColor32> pixels_;

    // 16-bit samples come in the machine's byte order; the high byte is kept.
    uint8_t sample(int index) const
    {
        if (frame_.depth == 16) {
            uint16_t v;
            std::memcpy(&v, line_.data() + size_t(index) * 2, 2);
            return uint8_t(v >> 8);
        }
        return line_[size_t(index)];
    }

    void putRow()
    {
        if (known_ >= 0 && row_ >= known_)
            return;
        const size_t at = size_t(row_) * size_t(width_);
        if (at + size_t(width_) > pixels_.size()) {
            if ((int64_t(row_) + 1) * width_ * 4 > int64_t(kMaxPictureBytes))
                throw EScannerError("The scanner sends a picture of an invalid size.");
            pixels_.resize(at + size_t(width_), clBlack32);
        }
        TColor32* out = pixels_.data() + at;
        for (int x = 0; x < width_; ++x) {
            switch (frame_.format) {
            case SANE_FRAME_GRAY: {
                // In line art a set bit is black.
                const uint8_t v = frame_.depth == 1 ? ((line_[size_t(x) / 8] >> (7 - x % 8)) & 1 ? 0 : 255) : sample(x);
                out[x] = Gray32(v);
                break;
            }
            case SANE_FRAME_RGB:
                out[x] = Color32(sample(x * 3), sample(x * 3 + 1), sample(x * 3 + 2));
                break;
            default: {
                const int shift = frame_.format == SANE_FRAME_RED ? 16 : frame_.format == SANE_FRAME_GREEN ? 8 : 0;
                out[x] = (out[x] & ~(TColor32(0xFF) << shift)) | (TColor32(sample(x)) << shift);
                break;
            }
            }
        }
        ++row_;
    }
};

} // namespace

bool ScannerLibraryAvailable() { return Sane().loaded; }

std::vector<TScannerDevice> ScannerDevices()
{
    std::lock_guard lock(saneMutex);
    if (!Sane().loaded)
        return {};
    try {
        TSaneSession session;
        return session.Devices();
    } catch (const EScannerError&) {
        return {};
    }
}

TBitmap32 AcquireImage(const std::string& device, const TScanSettings& settings, const TScanProgress& progress)
{
    std::lock_guard lock(saneMutex);
    TSaneSession session;
    std::string name = device;
    if (name.empty()) {
        const std::vector<TScannerDevice> devices = session.Devices();
        if (devices.empty())
            throw EScannerError(kScannerNotInstalled);
        name = devices.front().Name;
    }
    TSaneDevice scanner(session, name);
    for (const auto& [option, value] : settings)
        scanner.Apply(option, value);

    const TSaneApi& api = session.Api();
    TScanImage image;
    std::vector<SANE_Byte> buffer(64 * 1024);
    // One frame, or three for a scanner that sends red, green and blue one after the other.
    for (int frame = 0; frame < 3; ++frame) {
        const bool first = frame == 0;
        SANE_Status status = api.start(scanner.Handle());
        if (status != SANE_STATUS_GOOD)
            session.Fail(status);
        SANE_Parameters p{};
        status = api.getParameters(scanner.Handle(), &p);
        if (status != SANE_STATUS_GOOD)
            session.Fail(status);
        image.BeginFrame(p, first);
        const int64_t expected = image.BytesExpected();
        int64_t got = 0;
        for (;;) {
            SANE_Int n = 0;
            status = api.read(scanner.Handle(), buffer.data(), SANE_Int(buffer.size()), &n);
            if (status == SANE_STATUS_EOF)
                break;
            if (status != SANE_STATUS_GOOD)
                session.Fail(status);
            if (n < 0 || size_t(n) > buffer.size())
                session.Fail(SANE_STATUS_IO_ERROR);
            image.Add(buffer.data(), size_t(n));
            got += n;
            if (progress)
                progress(expected > 0 ? int(std::min<int64_t>(100, got * 100 / expected)) : -1);
        }
        if (p.last_frame)
            break;
    }
    return image.Finish();
}
