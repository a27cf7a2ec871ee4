/*
 * Turns scanner device and option lists into length-prefixed byte messages and back again. The
 * encoders append fields to a TWriter, whose Take puts the kind byte and payload length in front;
 * the decoders receive the payload alone and walk it with a TReader. Fields carry no tags, so each
 * encoder and its decoder must handle the same fields in the same order. A failed read is
 * remembered by the reader, which lets a decoder read on and judge the whole payload at its end.
 */
#include "platform/scanner/ScanWire.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void SetScanSetting(TScanSettings& settings, const std::string& name, const std::string& value)
{
    for (auto& [k, v] : settings)
        if (k == name) {
            v = value;
            return;
        }
    settings.emplace_back(name, value);
}

// The pointer refers into settings, so adding a setting may leave it dangling.
const std::string* FindScanSetting(const TScanSettings& settings, const std::string& name)
{
    for (const auto& [k, v] : settings)
        if (k == name)
            return &v;
    return nullptr;
}

namespace scanwire {

// Shifting fixes the byte order whatever the host's: 258 becomes 2, 1, 0, 0.
void TWriter::U32(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        data_ += char((v >> (8 * i)) & 0xFF);
}

void TWriter::F64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    U32(uint32_t(bits));
    U32(uint32_t(bits >> 32));
}

void TWriter::Str(const std::string& s)
{
    U32(uint32_t(s.size()));
    data_ += s;
}

// Leaves the writer empty, ready for another message.
std::string TWriter::Take(TKind kind)
{
    std::string message(1, char(kind));
    const uint32_t n = uint32_t(data_.size());
    for (int i = 0; i < 4; ++i)
        message += char((n >> (8 * i)) & 0xFF);
    message += data_;
    data_.clear();
    return message;
}

uint32_t TReader::U32()
{
    if (end_ - at_ < 4) {
        ok_ = false;
        // Jumping to the end makes later reads fail too, but also makes AtEnd true, so callers
        // must test Ok as well.
        at_ = end_;
        return 0;
    }
    uint32_t v = 0;
    // Without the uint8_t step a signed char of 0x80 or more would spread ones over the higher
    // bytes.
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(at_[i])) << (8 * i);
    at_ += 4;
    return v;
}

double TReader::F64()
{
    // The low half needs its own statement, since C++ does not fix which operand of | is evaluated
    // first.
    const uint64_t low = U32();
    const uint64_t bits = low | (uint64_t(U32()) << 32);
    double v;
    std::memcpy(&v, &bits, 8);
    // Infinity and NaN become 0 without marking the payload as malformed.
    return std::isfinite(v) ? v : 0;
}

std::string TReader::Str()
{
    const uint32_t n = U32();
    // Comparing with the bytes left avoids forming a pointer beyond the buffer from a huge length.
    if (size_t(end_ - at_) < n) {
        ok_ = false;
        at_ = end_;
        return {};
    }
    std::string s(at_, n);
    at_ += n;
    return s;
}

std::string EncodeDevices(const std::vector<TScannerDevice>& devices)
{
    TWriter w;
    w.U32(uint32_t(devices.size()));
    for (const TScannerDevice& d : devices) {
        w.Str(d.Name);
        w.Str(d.Vendor);
        w.Str(d.Model);
        w.Str(d.Type);
    }
    return w.Take(mkDevices);
}

bool DecodeDevices(const std::string& payload, std::vector<TScannerDevice>& devices)
{
    TReader r(payload.data(), payload.size());
    const uint32_t n = r.U32();
    devices.clear();
    // Every device takes at least its four lengths: a count beyond that is a lie.
    if (n > payload.size() / 16)
        return false;
    for (uint32_t i = 0; i < n && r.Ok(); ++i) {
        TScannerDevice d;
        d.Name = r.Str();
        d.Vendor = r.Str();
        d.Model = r.Str();
        d.Type = r.Str();
        devices.push_back(std::move(d));
    }
    return r.Ok() && r.AtEnd();
}

std::string EncodeOptions(const std::vector<TScanOption>& options)
{
    TWriter w;
    w.U32(uint32_t(options.size()));
    for (const TScanOption& o : options) {
        w.Str(o.Name);
        w.Str(o.Title);
        w.Str(o.Description);
        w.U32(o.Type);
        w.Str(o.Unit);
        w.I32(o.Count);
        // Packs three flags into one word: active and advanced but not settable gives 1 + 4 = 5.
        w.U32((o.Active ? 1 : 0) | (o.Settable ? 2 : 0) | (o.Advanced ? 4 : 0));
        w.U32(o.Constraint);
        w.F64(o.Min);
        w.F64(o.Max);
        w.F64(o.Step);
        w.U32(uint32_t(o.List.size()));
        for (double v : o.List)
            w.F64(v);
        w.U32(uint32_t(o.Strings.size()));
        for (const std::string& s : o.Strings)
            w.Str(s);
        w.Str(o.Value);
    }
    return w.Take(mkOptions);
}

bool DecodeOptions(const std::string& payload, std::vector<TScanOption>& options)
{
    TReader r(payload.data(), payload.size());
    const uint32_t n = r.U32();
    options.clear();
    // A loose cap, as even an empty option takes 68 bytes; the reads catch smaller lies.
    if (n > payload.size() / 16)
        return false;
    for (uint32_t i = 0; i < n && r.Ok(); ++i) {
        TScanOption o;
        o.Name = r.Str();
        o.Title = r.Str();
        o.Description = r.Str();
        const uint32_t type = r.U32();
        // Checked before the cast, so no value outside the enum gets into an option.
        if (type > TScanOption::otGroup)
            return false;
        o.Type = TScanOption::TType(type);
        o.Unit = r.Str();
        o.Count = r.I32();
        const uint32_t caps = r.U32();
        o.Active = caps & 1;
        o.Settable = caps & 2;
        o.Advanced = caps & 4;
        const uint32_t constraint = r.U32();
        if (constraint > TScanOption::ocStrings)
            return false;
        o.Constraint = TScanOption::TConstraint(constraint);
        o.Min = r.F64();
        o.Max = r.F64();
        o.Step = r.F64();
        const uint32_t words = r.U32();
        // Each number takes 8 bytes, so an 80-byte payload can never claim more than 10.
        if (words > payload.size() / 8)
            return false;
        for (uint32_t k = 0; k < words && r.Ok(); ++k)
            o.List.push_back(r.F64());
        const uint32_t strings = r.U32();
        if (strings > payload.size() / 4)
            return false;
        for (uint32_t k = 0; k < strings && r.Ok(); ++k)
            o.Strings.push_back(r.Str());
        o.Value = r.Str();
        options.push_back(std::move(o));
    }
    // Leftover bytes count as malformed; on false, options may hold partly read entries.
    return r.Ok() && r.AtEnd();
}

} // namespace scanwire
