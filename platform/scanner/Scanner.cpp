#include "platform/scanner/Scanner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace scanwire;

const char* const kScannerNotInstalled = "Twain is not installed.";
const char* const kScannerStoppedResponding = "The scanner stopped responding.";
const TScanSettings kDefaultScanSettings = {{"mode", "Color"}};

namespace {

// After its answer the helper puts the device back to rest; past this it is killed.
constexpr int kRestMs = 5000;
// An error text longer than this is not a device's message.
constexpr size_t kMaxErrorText = 1000;

// Helpers let go of: killed at once, or once they had time to put the device back to rest, and
// reaped when the event loop sees them end. Whatever is left when the program ends is killed
// before the application object goes.
std::vector<QPointer<QProcess>>& Released()
{
    static std::vector<QPointer<QProcess>> list;
    return list;
}

bool killAtExitRegistered = false;

void KillReleased()
{
    for (const QPointer<QProcess>& p : Released())
        if (p) {
            p->kill();
            p->waitForFinished(1000);
            delete p.data();
        }
    Released().clear();
    killAtExitRegistered = false;
}

void Release(QProcess* p, int restMs)
{
    p->disconnect();
    if (p->state() == QProcess::NotRunning) {
        p->deleteLater();
        return;
    }
    if (!killAtExitRegistered) {
        qAddPostRoutine(KillReleased);
        killAtExitRegistered = true;
    }
    auto& list = Released();
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
    list.emplace_back(p);
    p->setParent(QCoreApplication::instance());
    QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
    if (restMs > 0)
        QTimer::singleShot(restMs, p, [p] { p->kill(); });
    else
        p->kill();
}

} // namespace

std::string ScanHelperPath()
{
    if (const char* path = std::getenv("QN_SCAN_HELPER"); path && *path)
        return path;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path("lorvantica-scan") : self.parent_path() / "lorvantica-scan").string();
}

TScanJob::TScanJob(TRequest request, std::string device, TScanSettings settings, QObject* parent)
    : QObject(parent), request_(request), device_(std::move(device)), settings_(std::move(settings))
{
}

TScanJob::~TScanJob()
{
    if (process_)
        Release(process_, 0);
}

void TScanJob::Start()
{
    if (process_ || Finished())
        return;
    static const char* const names[] = {"probe", "devices", "options", "scan"};
    QStringList args{names[request_]};
    if (request_ == rqOptions || request_ == rqScan) {
        args << QString::fromStdString(device_);
        for (const auto& [name, value] : settings_)
            args << QString::fromStdString(name) << QString::fromStdString(value);
    }
    process_ = new QProcess(this);
    process_->setProgram(QString::fromStdString(ScanHelperPath()));
    process_->setArguments(args);
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    silence_ = new QTimer(this);
    silence_->setSingleShot(true);
    connect(silence_, &QTimer::timeout, this, [this] { finish(ocFailed, kScannerStoppedResponding); });
    connect(process_, &QProcess::readyReadStandardOutput, this, [this] { readAvailable(); });
    connect(process_, &QProcess::finished, this, [this] {
        readAvailable();
        finish(ocFailed, kScannerStoppedResponding);
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        // No helper to run: the program cannot reach a scanner at all.
        if (e == QProcess::FailedToStart)
            finish(ocNotInstalled, kScannerNotInstalled);
    });
    silence_->start(NoAnswerMs);
    process_->start(QIODevice::ReadOnly);
}

void TScanJob::Cancel() { finish(ocCancelled); }

void TScanJob::Check() const
{
    switch (outcome_) {
    case ocDone:
        return;
    case ocCancelled:
        throw EScannerError("The scan was cancelled.");
    case ocRunning:
        throw EScannerError(kScannerStoppedResponding);
    default:
        throw EScannerError(error_);
    }
}

void TScanJob::readAvailable()
{
    if (Finished() || !process_)
        return;
    const QByteArray bytes = process_->readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    silence_->start(NoAnswerMs);
    buffer_.append(bytes.constData(), size_t(bytes.size()));
    size_t at = 0;
    while (!Finished() && buffer_.size() - at >= kHeaderSize) {
        const char kind = buffer_[at];
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= uint32_t(uint8_t(buffer_[at + 1 + size_t(i)])) << (8 * i);
        if (length > kMaxPayload) {
            finish(ocFailed, kScannerStoppedResponding);
            return;
        }
        if (buffer_.size() - at - kHeaderSize < length)
            break;
        const std::string payload = buffer_.substr(at + kHeaderSize, length);
        at += kHeaderSize + length;
        if (!take(kind, payload)) {
            finish(ocFailed, kScannerStoppedResponding);
            return;
        }
    }
    if (!Finished())
        buffer_.erase(0, at);
}

bool TScanJob::take(char kind, const std::string& payload)
{
    TReader r(payload.data(), payload.size());
    switch (kind) {
    case mkProgress: {
        const int32_t percent = r.I32();
        if (!r.Ok() || !r.AtEnd() || request_ != rqScan)
            return false;
        emit Progress(std::clamp(percent, -1, 100));
        return true;
    }
    case mkDevices:
        return request_ == rqDevices && DecodeDevices(payload, Devices);
    case mkOptions:
        return request_ == rqOptions && DecodeOptions(payload, Options);
    case mkPicture: {
        const uint64_t width = r.U32(), height = r.U32();
        // The size is checked before a byte is set aside for it.
        if (!r.Ok() || !r.AtEnd() || request_ != rqScan || pictureAnnounced_ || width == 0 || height == 0 ||
            width > INT_MAX || height > INT_MAX || width * height * 4 > kMaxPictureBytes)
            return false;
        Picture.SetSizeForOverwrite(int(width), int(height));
        pictureAnnounced_ = true;
        pictureBytes_ = width * height * 4;
        return true;
    }
    case mkPixels: {
        if (!pictureAnnounced_ || pictureFilled_ + payload.size() > pictureBytes_)
            return false;
        std::memcpy(reinterpret_cast<char*>(Picture.Bits()) + pictureFilled_, payload.data(), payload.size());
        pictureFilled_ += payload.size();
        return true;
    }
    case mkError: {
        const std::string text = r.Str();
        if (!r.Ok() || !r.AtEnd() || text.empty() || text.size() > kMaxErrorText)
            return false;
        finish(ocFailed, text);
        return true;
    }
    case mkNotInstalled:
        if (!payload.empty())
            return false;
        finish(ocNotInstalled, kScannerNotInstalled);
        return true;
    case mkDone:
        if (!payload.empty() || (request_ == rqScan && (!pictureAnnounced_ || pictureFilled_ != pictureBytes_)))
            return false;
        finish(ocDone);
        return true;
    default:
        return false;
    }
}

void TScanJob::finish(TOutcome outcome, const std::string& error)
{
    if (Finished())
        return;
    outcome_ = outcome;
    error_ = error;
    if (outcome != ocDone)
        Picture = TBitmap32();
    buffer_.clear();
    buffer_.shrink_to_fit();
    if (silence_)
        silence_->stop();
    if (QProcess* p = process_) {
        process_ = nullptr;
        // A helper that answered gets a moment to put the device back to rest; any other is
        // killed now. Either way the program does not wait for it.
        Release(p, outcome == ocDone ? kRestMs : 0);
    }
    emit Done();
}

void RunScanJob(TScanJob& job)
{
    QEventLoop loop;
    QObject::connect(&job, &TScanJob::Done, &loop, &QEventLoop::quit);
    job.Start();
    if (!job.Finished())
        loop.exec();
}

bool ScannerLibraryAvailable()
{
    TScanJob job(TScanJob::rqProbe);
    RunScanJob(job);
    return job.Outcome() == TScanJob::ocDone;
}

std::vector<TScannerDevice> ScannerDevices()
{
    TScanJob job(TScanJob::rqDevices);
    RunScanJob(job);
    return job.Outcome() == TScanJob::ocDone ? job.Devices : std::vector<TScannerDevice>{};
}

std::vector<TScanOption> ScannerOptions(const std::string& device, const TScanSettings& settings)
{
    TScanJob job(TScanJob::rqOptions, device, settings);
    RunScanJob(job);
    job.Check();
    return job.Options;
}

TBitmap32 AcquireImage(const std::string& device, const TScanSettings& settings, const TScanProgress& progress)
{
    TScanJob job(TScanJob::rqScan, device, settings);
    if (progress)
        QObject::connect(&job, &TScanJob::Progress, &job, [&](int percent) { progress(percent); });
    RunScanJob(job);
    job.Check();
    return std::move(job.Picture);
}
