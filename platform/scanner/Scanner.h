// Picture acquisition from a scanner through SANE. libsane is loaded when first needed, so the
// program starts and runs on a system without it; then, as when SANE knows no device, acquiring
// raises "Twain is not installed." (the message users know from the acquisition menu item).
#pragma once

#include "platform/classlib/SysUtils.h"
#include "platform/graphics32/GR32.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

QN_DECLARE_EXCEPTION(EScannerError, Exception)

// The text raised when no scanner can be used at all.
extern const char* const kScannerNotInstalled;

struct TScannerDevice {
    std::string Name;  // what Acquire takes, e.g. "test:0"
    std::string Vendor, Model, Type;
    // "Vendor Model (name)", for a list the user chooses from.
    std::string Caption() const;
};

// Option settings by SANE option name, values as text: "Color", "50", "yes". A setting the device
// does not offer (or not at the moment) is skipped; a value it refuses raises EScannerError.
using TScanSettings = std::vector<std::pair<std::string, std::string>>;

// Colour mode, asked for when the device offers it and the settings say nothing else.
extern const TScanSettings kDefaultScanSettings;

// Reports the progress of one scan, 0..100 (or -1 when the device does not say how long it is).
using TScanProgress = std::function<void(int percent)>;

// Whether libsane could be loaded.
bool ScannerLibraryAvailable();

// The devices SANE finds now (it reads its configuration again on every call, so
// SANE_CONFIG_DIR counts). Empty without libsane.
std::vector<TScannerDevice> ScannerDevices();

// Scans one picture from the device (empty name: the first device found) with the settings. Raises
// EScannerError with kScannerNotInstalled when SANE is missing or has no device, with SANE's own
// text when the device fails. Grey, line-art, colour and three-pass scans of 8 and 16 bits become
// opaque pictures; a scan whose height the device did not know is read until it ends.
TBitmap32 AcquireImage(const std::string& device = {}, const TScanSettings& settings = kDefaultScanSettings,
                       const TScanProgress& progress = {});
