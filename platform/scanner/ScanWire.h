// What the scanner helper (lorvantica-scan, a child process that alone loads SANE) and the program
// say to each other, and the plain data they exchange. The helper writes messages to its standard
// output: a kind byte, a 32-bit little-endian payload length, the payload. Nothing here trusts
// the other side: every read is bounds-checked and a malformed message is reported, not followed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TScannerDevice {
    std::string Name;  // what a scan takes, e.g. "test:0"
    std::string Vendor, Model, Type;
    // "Vendor Model (name)", for a list the user chooses from.
    std::string Caption() const
    {
        std::string text = Vendor;
        if (!Model.empty())
            text += (text.empty() ? "" : " ") + Model;
        return text.empty() ? Name : text + " (" + Name + ")";
    }
};

// Option settings by SANE option name, values as text: "Color", "50", "yes", applied in order. A
// setting the device does not offer (or not at the moment) is skipped; a value it refuses fails.
using TScanSettings = std::vector<std::pair<std::string, std::string>>;

// Sets name to value, in place when the name is there already, otherwise at the end.
void SetScanSetting(TScanSettings& settings, const std::string& name, const std::string& value);
// The value set for name, or null.
const std::string* FindScanSetting(const TScanSettings& settings, const std::string& name);

// One of a device's options as SANE describes it, with its value at the time it was asked.
struct TScanOption {
    enum TType : uint8_t { otBool, otInt, otFixed, otString, otButton, otGroup };
    enum TConstraint : uint8_t { ocNone, ocRange, ocList, ocStrings };
    std::string Name, Title, Description;
    TType Type = otInt;
    std::string Unit;  // "dpi", "mm", "%", "bit", "us", "pixel" or empty
    int Count = 1;     // values held: more than one for a table (gamma curves), not offered for setting
    bool Active = true, Settable = true, Advanced = false;
    TConstraint Constraint = ocNone;
    double Min = 0, Max = 0, Step = 0;  // ocRange; Step 0 means any value
    std::vector<double> List;           // ocList
    std::vector<std::string> Strings;   // ocStrings
    std::string Value;                  // "yes"/"no", a number or the text; empty for a table
    // Whether the settings dialog can offer it.
    bool Editable() const { return Active && Settable && Count == 1 && Type != otButton && Type != otGroup; }
};

namespace scanwire {

enum TKind : char {
    mkProgress = 'P',      // int32 percent, -1 when the length is unknown
    mkDevices = 'D',       // the device list
    mkOptions = 'O',       // the option list
    mkPicture = 'I',       // uint32 width, uint32 height: the pixels follow in mkPixels messages
    mkPixels = 'B',        // the next bytes of the picture, 32-bit ARGB rows top down
    mkError = 'E',         // the device's text
    mkNotInstalled = 'N',  // no SANE, or no device
    mkDone = 'K',          // the request is answered
};

// No message is larger: a picture comes in many.
constexpr uint32_t kMaxPayload = 4u << 20;
constexpr uint32_t kPixelChunk = 256u << 10;
constexpr size_t kHeaderSize = 5;

class TWriter {
public:
    void U32(uint32_t v);
    void I32(int32_t v) { U32(uint32_t(v)); }
    void F64(double v);
    void Str(const std::string& s);
    std::string Take(TKind kind);  // the whole message: header and payload

private:
    std::string data_;
};

class TReader {
public:
    TReader(const char* data, size_t size) : at_(data), end_(data + size) {}
    uint32_t U32();
    int32_t I32() { return int32_t(U32()); }
    double F64();
    std::string Str();
    // False once a read ran past the end; what was read then is nonsense.
    bool Ok() const { return ok_; }
    bool AtEnd() const { return at_ == end_; }

private:
    const char* at_;
    const char* end_;
    bool ok_ = true;
};

std::string EncodeDevices(const std::vector<TScannerDevice>& devices);
std::string EncodeOptions(const std::vector<TScanOption>& options);
// False when the payload is malformed.
bool DecodeDevices(const std::string& payload, std::vector<TScannerDevice>& devices);
bool DecodeOptions(const std::string& payload, std::vector<TScanOption>& options);

} // namespace scanwire
