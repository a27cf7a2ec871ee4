// The scanner as the windows use it: every helper request runs under a small modal window with a
// progress bar and Cancel while the event loop goes on, so the program never waits on a device.
#pragma once

#include "platform/scanner/Scanner.h"

#include <QString>

#include <functional>
#include <vector>

class QWidget;

// Runs the job to its end. The window shows after showAfterMs (a quick device list does not
// flash it); until then the program takes no input. Cancel kills the helper.
void RunScanJobWithProgress(QWidget* parent, TScanJob& job, const QString& text, int showAfterMs = 0);

// The steps the user takes between the device list and the scan.
struct TAcquireChoices {
    // The device to scan from, as an index into the list; false when none was chosen.
    std::function<bool(const std::vector<TScannerDevice>& devices, int& index)> ChooseDevice;
    // The device's settings, changed by the user; false when cancelled.
    std::function<bool(const TScannerDevice& device, TScanSettings& settings)> EditSettings;
};

// An acquisition as both Acquire commands run it: the device list, the user's device and
// settings, the scan with progress and Cancel. False when the user stopped at any step. Raises
// EScannerError with "Twain is not installed." when there is no device, and with the device's
// text or "The scanner stopped responding." when the scan failed.
bool AcquireWithProgress(QWidget* parent, const TAcquireChoices& choices, TBitmap32& picture);
