// Picture acquisition from a scanner through SANE. SANE is never loaded into the program: every
// request runs the helper lorvantica-scan (installed beside the program; QN_SCAN_HELPER names
// another) as a child process and reads its answer from a pipe as the event loop delivers it. A
// helper that dies, sends nonsense or stays silent past its time is killed and reported as
// "The scanner stopped responding."; Cancel kills it too. Without SANE, or when SANE knows no
// device, the answer is "Twain is not installed." (the message users know from the menu item).
#pragma once

#include "platform/classlib/SysUtils.h"
#include "platform/graphics32/GR32.h"
#include "platform/scanner/ScanWire.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

QN_DECLARE_EXCEPTION(EScannerError, Exception)

// The text raised when no scanner can be used at all.
extern const char* const kScannerNotInstalled;
// The text for a helper that died, hung or sent what it must not.
extern const char* const kScannerStoppedResponding;

// Colour mode, asked for when the device offers it and the settings say nothing else.
extern const TScanSettings kDefaultScanSettings;

// How long the helper may stay silent: a real scanner's lamp warms up before the first line.
constexpr int kScanNoAnswerMs = 90000;
// The silence limit new jobs start with: kScanNoAnswerMs unless set. Tests set a short one, so a
// helper stuck in a device fault costs them seconds, not the lamp's minute and a half.
int ScanNoAnswerMs();
void SetScanNoAnswerMs(int ms);

// Reports the progress of one scan, 0..100 (or -1 when the device does not say how long it is).
using TScanProgress = std::function<void(int percent)>;

class QProcess;
class QTimer;

enum TScanRequest { rqProbe, rqDevices, rqOptions, rqScan };

// The helper's answer as it arrives: bytes in, in pieces of any size, and what they bring out.
// Kept apart from the process so that any malformed answer can be tried on it.
class TScanAnswer {
public:
    enum TEnd { aeNone, aeDone, aeFailed, aeNotInstalled };
    explicit TScanAnswer(TScanRequest request) : request_(request) {}

    // False when the bytes break the protocol; the answer is then of no use and takes no more.
    bool Feed(const char* data, size_t size);
    // Takes no more bytes: what follows is not wanted (a progress report may cancel the scan).
    void Stop() { stopped_ = true; }
    TEnd End() const { return end_; }
    // The device's text for aeFailed.
    const std::string& Error() const { return error_; }

    std::function<void(int percent)> OnProgress;
    std::vector<TScannerDevice> Devices;
    std::vector<TScanOption> Options;
    // Whole once the answer is done; until then one row of room for the pixels received so far.
    TBitmap32 Picture;

private:
    TScanRequest request_;
    std::string buffer_;
    int pictureWidth_ = 0, pictureHeight_ = 0;
    uint64_t pictureBytes_ = 0, pictureFilled_ = 0;
    bool pictureAnnounced_ = false, listed_ = false, stopped_ = false, broken_ = false;
    TEnd end_ = aeNone;
    std::string error_;
    bool take(char kind, const std::string& payload);
    // Makes room for the first `bytes` of the picture.
    void growPicture(uint64_t bytes);
};

// One request to the helper. Start it, wait for Finished (the event loop must run), then read
// the outcome and what it brought. Destroying a job that still runs kills its helper.
class TScanJob : public QObject {
    Q_OBJECT
public:
    enum TOutcome { ocRunning, ocDone, ocFailed, ocNotInstalled, ocCancelled };

    TScanJob(TScanRequest request, std::string device = {}, TScanSettings settings = {}, QObject* parent = nullptr);
    ~TScanJob() override;

    int NoAnswerMs = ScanNoAnswerMs();

    void Start();
    // Kills the helper; Finished follows at once with ocCancelled. Nothing when already finished.
    void Cancel();
    bool Finished() const { return outcome_ != ocRunning; }
    TOutcome Outcome() const { return outcome_; }
    // The text for ocFailed (the device's own or kScannerStoppedResponding) and ocNotInstalled.
    const std::string& Error() const { return error_; }
    // Raises EScannerError for any outcome but ocDone.
    void Check() const;

    std::vector<TScannerDevice> Devices;
    std::vector<TScanOption> Options;
    TBitmap32 Picture;

signals:
    void Progress(int percent);
    void Done();

private:
    TScanRequest request_;
    std::string device_;
    TScanSettings settings_;
    QProcess* process_ = nullptr;
    QTimer* silence_ = nullptr;
    TScanAnswer answer_;
    TOutcome outcome_ = ocRunning;
    std::string error_;

    void readAvailable();
    void finish(TOutcome outcome, const std::string& error = {});
};

// The helper program's path: QN_SCAN_HELPER, or lorvantica-scan beside the running program.
std::string ScanHelperPath();

// Runs a job to its end in a local event loop. For code without a window (tests, tools): the
// windows show a progress window with Cancel instead (widgets/ScanProgress.h).
void RunScanJob(TScanJob& job);

// Whether the helper can load libsane.
bool ScannerLibraryAvailable();

// The devices SANE finds now (it reads its configuration again on every call, so
// SANE_CONFIG_DIR counts). Empty without libsane or when the helper fails.
std::vector<TScannerDevice> ScannerDevices();

// The device's options once the settings are applied; raises EScannerError.
std::vector<TScanOption> ScannerOptions(const std::string& device, const TScanSettings& settings = {});

// Scans one picture from the device (empty name: the first device found) with the settings. Raises
// EScannerError with kScannerNotInstalled when SANE is missing or has no device, with SANE's own
// text when the device fails. Grey, line-art, colour and three-pass scans of 8 and 16 bits become
// opaque pictures; a scan whose height the device did not know is read until it ends.
TBitmap32 AcquireImage(const std::string& device = {}, const TScanSettings& settings = kDefaultScanSettings,
                       const TScanProgress& progress = {});
