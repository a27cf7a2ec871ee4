// lorvantica-scan: the one process that loads SANE. The program starts it for every request and
// reads its answer from a pipe (platform/scanner/ScanWire.h), so a backend that hangs or crashes
// takes this process with it, never the program.
//
//   lorvantica-scan probe                          is libsane there?
//   lorvantica-scan devices                        the devices SANE finds
//   lorvantica-scan options DEVICE [NAME VALUE]... the device's options after the settings
//   lorvantica-scan scan DEVICE [NAME VALUE]...    one picture (empty DEVICE: the first device)
//
// The answer ends with mkDone, mkError or mkNotInstalled. After an error the process leaves at
// once, without sane_cancel or sane_close: cancelling a failed scan is where backends hang.
#include "platform/scanner/ScanWire.h"

#include <sane/sane.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace scanwire;

namespace {

// Larger pictures are refused by the program too (the picture cap).
constexpr uint64_t kMaxPictureBytes = uint64_t(1) << 30;

void Send(const std::string& message)
{
    const char* at = message.data();
    size_t left = message.size();
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(2);  // the program is gone
        at += n;
        left -= size_t(n);
    }
}

void SendEmpty(TKind kind) { Send(TWriter().Take(kind)); }

// A failure the request ends with; the helper reports it and leaves.
struct TFailure {
    std::string text;  // empty: SANE is missing or has no device
};

struct TSaneApi {
    decltype(&sane_init) init = nullptr;
    decltype(&sane_get_devices) getDevices = nullptr;
    decltype(&sane_open) open = nullptr;
    decltype(&sane_close) close = nullptr;
    decltype(&sane_exit) exit = nullptr;
    decltype(&sane_get_option_descriptor) optionDescriptor = nullptr;
    decltype(&sane_control_option) controlOption = nullptr;
    decltype(&sane_get_parameters) getParameters = nullptr;
    decltype(&sane_start) start = nullptr;
    decltype(&sane_read) read = nullptr;
    decltype(&sane_cancel) cancel = nullptr;
    decltype(&sane_strstatus) strstatus = nullptr;
};

// libsane is loaded at run time, so the program installs and runs on a system without it.
TSaneApi LoadSane()
{
    TSaneApi a;
    void* lib = dlopen("libsane.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        lib = dlopen("libsane.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        throw TFailure{};
    bool all = true;
    auto resolve = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        all = all && fn;
    };
    resolve(a.init, "sane_init");
    resolve(a.getDevices, "sane_get_devices");
    resolve(a.open, "sane_open");
    resolve(a.close, "sane_close");
    resolve(a.exit, "sane_exit");
    resolve(a.optionDescriptor, "sane_get_option_descriptor");
    resolve(a.controlOption, "sane_control_option");
    resolve(a.getParameters, "sane_get_parameters");
    resolve(a.start, "sane_start");
    resolve(a.read, "sane_read");
    resolve(a.cancel, "sane_cancel");
    resolve(a.strstatus, "sane_strstatus");
    if (!all)
        throw TFailure{};
    SANE_Int version = 0;
    if (a.init(&version, nullptr) != SANE_STATUS_GOOD)
        throw TFailure{};
    return a;
}

TSaneApi sane;
SANE_Handle handle = nullptr;

[[noreturn]] void Fail(SANE_Status status)
{
    const char* text = sane.strstatus(status);
    throw TFailure{std::string("The scanner reported an error: ") + (text ? text : "unknown error") + "."};
}

std::vector<TScannerDevice> Devices()
{
    std::vector<TScannerDevice> list;
    const SANE_Device** devices = nullptr;
    if (sane.getDevices(&devices, SANE_FALSE) != SANE_STATUS_GOOD || !devices)
        return list;
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    for (const SANE_Device** d = devices; *d; ++d)
        if ((*d)->name && *(*d)->name)
            list.push_back({text((*d)->name), text((*d)->vendor), text((*d)->model), text((*d)->type)});
    return list;
}

void Open(std::string name)
{
    if (name.empty()) {
        const std::vector<TScannerDevice> devices = Devices();
        if (devices.empty())
            throw TFailure{};
        name = devices.front().Name;
    }
    const SANE_Status status = sane.open(name.c_str(), &handle);
    if (status != SANE_STATUS_GOOD || !handle)
        Fail(status == SANE_STATUS_GOOD ? SANE_STATUS_INVAL : status);
}

void SetOption(SANE_Int index, const SANE_Option_Descriptor& d, const std::string& value)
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
        // Only single values; tables (gamma curves) are not set by name.
        if (d.size != SANE_Int(sizeof(SANE_Word)))
            return;
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(value.c_str(), &end);
        if (value.empty() || *end || errno || !std::isfinite(v) || std::fabs(v) > 1e9)
            throw TFailure{"The scanner setting \"" + std::string(d.name) + "\" takes a number, not \"" + value + "\"."};
        word = d.type == SANE_TYPE_INT ? SANE_Word(std::lround(v)) : SANE_FIX(v);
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
    const SANE_Status status = sane.controlOption(handle, index, SANE_ACTION_SET_VALUE, data, &info);
    if (status != SANE_STATUS_GOOD)
        Fail(status);
}

// Descriptors are looked up again for every setting: setting one may change the others.
void Apply(const std::string& name, const std::string& value)
{
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane.optionDescriptor(handle, i);
        if (!d)
            return;
        if (!d->name || name != d->name)
            continue;
        if (SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap))
            SetOption(i, *d, value);
        return;
    }
}

std::string FormatNumber(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.4g", v);
    if (std::fabs(v) >= 1e4)
        std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

std::vector<TScanOption> Options()
{
    std::vector<TScanOption> list;
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    static const char* const units[] = {"", "pixel", "bit", "mm", "dpi", "%", "us"};
    for (SANE_Int i = 1; i < 10000; ++i) {
        const SANE_Option_Descriptor* d = sane.optionDescriptor(handle, i);
        if (!d)
            break;
        TScanOption o;
        o.Name = text(d->name);
        o.Title = text(d->title);
        o.Description = text(d->desc);
        o.Unit = d->unit >= 0 && size_t(d->unit) < std::size(units) ? units[d->unit] : "";
        o.Active = SANE_OPTION_IS_ACTIVE(d->cap);
        o.Settable = SANE_OPTION_IS_SETTABLE(d->cap);
        o.Advanced = d->cap & SANE_CAP_ADVANCED;
        const bool number = d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED;
        auto value = [&](SANE_Word w) { return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w); };
        switch (d->type) {
        case SANE_TYPE_BOOL: o.Type = TScanOption::otBool; break;
        case SANE_TYPE_INT: o.Type = TScanOption::otInt; break;
        case SANE_TYPE_FIXED: o.Type = TScanOption::otFixed; break;
        case SANE_TYPE_STRING: o.Type = TScanOption::otString; break;
        case SANE_TYPE_BUTTON: o.Type = TScanOption::otButton; break;
        default: o.Type = TScanOption::otGroup; break;
        }
        if (number)
            o.Count = std::max(1, int(d->size / SANE_Int(sizeof(SANE_Word))));
        if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range && number) {
            o.Constraint = TScanOption::ocRange;
            o.Min = value(d->constraint.range->min);
            o.Max = value(d->constraint.range->max);
            o.Step = value(d->constraint.range->quant);
        } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list && number) {
            o.Constraint = TScanOption::ocList;
            const SANE_Int n = std::clamp(d->constraint.word_list[0], 0, 4096);
            for (SANE_Int k = 1; k <= n; ++k)
                o.List.push_back(value(d->constraint.word_list[k]));
        } else if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list) {
            o.Constraint = TScanOption::ocStrings;
            for (const SANE_String_Const* s = d->constraint.string_list; *s && o.Strings.size() < 4096; ++s)
                o.Strings.push_back(*s);
        }
        const bool readable = o.Active && d->size > 0 && d->size <= 65536 && d->type != SANE_TYPE_BUTTON &&
                              d->type != SANE_TYPE_GROUP && (d->cap & SANE_CAP_SOFT_DETECT);
        if (readable && (o.Count == 1 || d->type == SANE_TYPE_STRING)) {
            std::vector<SANE_Word> buffer(size_t(d->size) / sizeof(SANE_Word) + 2, 0);
            if (sane.controlOption(handle, i, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) == SANE_STATUS_GOOD) {
                if (d->type == SANE_TYPE_BOOL)
                    o.Value = buffer[0] ? "yes" : "no";
                else if (number)
                    o.Value = FormatNumber(value(buffer[0]));
                else {
                    const char* s = reinterpret_cast<const char*>(buffer.data());
                    o.Value.assign(s, strnlen(s, size_t(d->size)));
                }
            }
        }
        list.push_back(std::move(o));
    }
    return list;
}

uint32_t Argb(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

// Collects the rows of one scan, one or three frames, as opaque pixels.
class TScanImage {
public:
    void BeginFrame(const SANE_Parameters& p, bool first)
    {
        const bool single = p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
        if (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB && !single)
            throw TFailure{"The scanner sends a kind of picture that is not supported."};
        const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
        const bool depthOk = p.depth == 8 || p.depth == 16 || (p.depth == 1 && p.format == SANE_FRAME_GRAY);
        // The device's line length must hold its pixels; larger lines carry padding.
        const int64_t needed = (int64_t(p.pixels_per_line) * channels * p.depth + 7) / 8;
        if (!depthOk || p.pixels_per_line <= 0 || p.bytes_per_line < needed || p.lines < -1 ||
            int64_t(p.pixels_per_line) * std::max(1, p.lines) * 4 > int64_t(kMaxPictureBytes))
            throw TFailure{"The scanner sends a picture of an invalid size."};
        if (first) {
            width_ = p.pixels_per_line;
            known_ = p.lines >= 0 ? p.lines : -1;
            pixels_.clear();
            if (known_ > 0)
                pixels_.reserve(size_t(width_) * size_t(known_));
        } else if (p.pixels_per_line != width_ || (p.lines >= 0 && known_ >= 0 && p.lines != known_)) {
            throw TFailure{"The scanner sends a picture of an invalid size."};
        }
        frame_ = p;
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

    void Send() const
    {
        const size_t height = pixels_.size() / size_t(std::max(1, width_));
        if (height == 0)
            throw TFailure{"The scanner sent no picture."};
        TWriter w;
        w.U32(uint32_t(width_));
        w.U32(uint32_t(height));
        ::Send(w.Take(mkPicture));
        const char* bytes = reinterpret_cast<const char*>(pixels_.data());
        const size_t total = size_t(width_) * height * 4;
        for (size_t at = 0; at < total; at += kPixelChunk) {
            std::string message = TWriter().Take(mkPixels);
            const uint32_t n = uint32_t(std::min<size_t>(kPixelChunk, total - at));
            for (int i = 0; i < 4; ++i)
                message[size_t(1 + i)] = char((n >> (8 * i)) & 0xFF);
            message.append(bytes + at, n);
            ::Send(message);
        }
    }

private:
    SANE_Parameters frame_{};
    int width_ = 0, known_ = -1, row_ = 0;
    std::vector<uint8_t> line_;
    size_t filled_ = 0;
    std::vector<uint32_t> pixels_;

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
                throw TFailure{"The scanner sends a picture of an invalid size."};
            pixels_.resize(at + size_t(width_), 0xFF000000u);
        }
        uint32_t* out = pixels_.data() + at;
        for (int x = 0; x < width_; ++x) {
            switch (frame_.format) {
            case SANE_FRAME_GRAY: {
                // In line art a set bit is black.
                const uint8_t v = frame_.depth == 1 ? ((line_[size_t(x) / 8] >> (7 - x % 8)) & 1 ? 0 : 255) : sample(x);
                out[x] = Argb(v, v, v);
                break;
            }
            case SANE_FRAME_RGB:
                out[x] = Argb(sample(x * 3), sample(x * 3 + 1), sample(x * 3 + 2));
                break;
            default: {
                const int shift = frame_.format == SANE_FRAME_RED ? 16 : frame_.format == SANE_FRAME_GREEN ? 8 : 0;
                out[x] = (out[x] & ~(uint32_t(0xFF) << shift)) | (uint32_t(sample(x)) << shift);
                break;
            }
            }
        }
        ++row_;
    }
};

void Scan()
{
    TScanImage image;
    std::vector<SANE_Byte> buffer(64 * 1024);
    int lastPercent = -2;
    // One frame, or three for a scanner that sends red, green and blue one after the other.
    for (int frame = 0; frame < 3; ++frame) {
        SANE_Status status = sane.start(handle);
        if (status != SANE_STATUS_GOOD)
            Fail(status);
        SANE_Parameters p{};
        status = sane.getParameters(handle, &p);
        if (status != SANE_STATUS_GOOD)
            Fail(status);
        image.BeginFrame(p, frame == 0);
        const int64_t expected = image.BytesExpected();
        int64_t got = 0;
        for (;;) {
            SANE_Int n = 0;
            status = sane.read(handle, buffer.data(), SANE_Int(buffer.size()), &n);
            if (status == SANE_STATUS_EOF)
                break;
            if (status != SANE_STATUS_GOOD)
                Fail(status);
            if (n < 0 || size_t(n) > buffer.size())
                Fail(SANE_STATUS_IO_ERROR);
            image.Add(buffer.data(), size_t(n));
            got += n;
            // Three passes share the bar; every message also tells the program the scan goes on.
            const int percent = expected > 0 ? int(std::min<int64_t>(100, got * 100 / expected)) : -1;
            if (percent != lastPercent || percent < 0) {
                TWriter w;
                w.I32(percent);
                Send(w.Take(mkProgress));
                lastPercent = percent;
            }
            // The last line is in: the picture goes out before the read that would say so. That
            // read is where backends join their reader threads, and a thread cancelled while it
            // held an allocator lock hangs it now and then; past the answer, that costs nothing.
            if (p.last_frame && expected > 0 && got >= expected)
                break;
        }
        if (p.last_frame)
            break;
    }
    image.Send();
}

} // namespace

int main(int argc, char** argv)
{
    // Ends with the program, and a program gone is no reason for a signal to report.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGPIPE, SIG_IGN);
    const std::string request = argc > 1 ? argv[1] : "";
    try {
        if (request != "probe" && request != "devices" && request != "options" && request != "scan") {
            std::fprintf(stderr, "usage: lorvantica-scan probe | devices | options DEVICE [NAME VALUE]... | "
                                 "scan DEVICE [NAME VALUE]...\n");
            return 64;
        }
        sane = LoadSane();
        if (request == "devices")
            Send(EncodeDevices(Devices()));
        if (request == "options" || request == "scan") {
            Open(argc > 2 ? argv[2] : "");
            for (int i = 3; i + 1 < argc; i += 2)
                Apply(argv[i], argv[i + 1]);
            if (request == "options")
                Send(EncodeOptions(Options()));
            else
                Scan();
        }
        SendEmpty(mkDone);
    } catch (const TFailure& f) {
        if (f.text.empty())
            SendEmpty(mkNotInstalled);
        else {
            TWriter w;
            w.Str(f.text);
            Send(w.Take(mkError));
        }
        // Straight out: no cleanup that a failed backend could hang in, no leak report at exit.
        _exit(1);
    } catch (const std::exception& e) {
        TWriter w;
        w.Str(std::string("The scanner helper failed: ") + e.what());
        Send(w.Take(mkError));
        _exit(1);
    }
    // The answer is out: what follows only puts the device back to rest, and the program does not
    // wait for it.
    if (handle) {
        sane.cancel(handle);
        sane.close(handle);
    }
    if (sane.exit)
        sane.exit();
    _exit(0);
}
