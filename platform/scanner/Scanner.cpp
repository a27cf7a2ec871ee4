#include "platform/scanner/Scanner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace scanwire;

const char* const kScannerNotInstalled = "Twain is not installed.";
const char* const kScannerStoppedResponding = "The scanner stopped responding.";
const TScanSettings kDefaultScanSettings = {{"mode", "Color"}};

namespace {
std::atomic<int> noAnswerMs{kScanNoAnswerMs};
}

int ScanNoAnswerMs() { return noAnswerMs.load(std::memory_order_relaxed); }
void SetScanNoAnswerMs(int ms) { noAnswerMs.store(ms, std::memory_order_relaxed); }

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

TScanJob::TScanJob(TScanRequest request, std::string device, TScanSettings settings, QObject* parent)
    : QObject(parent), request_(request), device_(std::move(device)), settings_(std::move(settings)), answer_(request)
{
    answer_.OnProgress = [this](int percent) { emit Progress(percent); };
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
    if (!answer_.Feed(bytes.constData(), size_t(bytes.size())))
        finish(ocFailed, kScannerStoppedResponding);
    else if (answer_.End() == TScanAnswer::aeDone)
        finish(ocDone);
    else if (answer_.End() == TScanAnswer::aeFailed)
        finish(ocFailed, answer_.Error());
    else if (answer_.End() == TScanAnswer::aeNotInstalled)
        finish(ocNotInstalled, kScannerNotInstalled);
}

bool TScanAnswer::Feed(const char* data, size_t size)
{
    if (broken_ || end_ != aeNone || stopped_)
        return !broken_;
    buffer_.append(data, size);
    size_t at = 0;
    while (end_ == aeNone && !stopped_ && buffer_.size() - at >= kHeaderSize) {
        const char kind = buffer_[at];
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= uint32_t(uint8_t(buffer_[at + 1 + size_t(i)])) << (8 * i);
        if (length > kMaxPayload)
            broken_ = true;
        if (broken_ || buffer_.size() - at - kHeaderSize < length)
            break;
        const std::string payload = buffer_.substr(at + kHeaderSize, length);
        at += kHeaderSize + length;
        broken_ = !take(kind, payload);
    }
    buffer_.erase(0, at);
    // Bytes after the end are as wrong as a broken message.
    broken_ = broken_ || (end_ != aeNone && !buffer_.empty());
    if (broken_ || end_ != aeNone) {
        buffer_.clear();
        buffer_.shrink_to_fit();
    }
    if (broken_ || (end_ != aeNone && end_ != aeDone))
        Picture = TBitmap32();
    return !broken_;
}

void TScanAnswer::growPicture(uint64_t bytes)
{
    const int64_t needed = int64_t((bytes + 3) / 4), held = Picture.Width();
    if (needed <= held)
        return;
    // The pixels are set aside as their bytes arrive, in one row that doubles: what a scan holds
    // follows what the helper sent, not what its header claims (one row of a wide picture may be
    // most of it). Once half the picture would be held, all of it is, so the copies never hold
    // more than one and a half pictures.
    const int64_t total = int64_t(pictureBytes_ / 4);
    int64_t count = std::max(needed, 2 * held);
    if (count > total / 2)
        count = total;
    TBitmap32 grown;
    grown.SetSizeForOverwrite(int(count), 1);
    if (pictureFilled_ > 0)
        std::memcpy(grown.Bits(), Picture.Bits(), pictureFilled_);
    Picture.TakePixels(grown);
}

bool TScanAnswer::take(char kind, const std::string& payload)
{
    TReader r(payload.data(), payload.size());
    switch (kind) {
    case mkProgress: {
        const int32_t percent = r.I32();
        if (!r.Ok() || !r.AtEnd() || request_ != rqScan)
            return false;
        if (OnProgress)
            OnProgress(std::clamp(percent, -1, 100));
        return true;
    }
    case mkDevices:
        if (request_ != rqDevices || listed_)
            return false;
        listed_ = true;
        return DecodeDevices(payload, Devices);
    case mkOptions:
        if (request_ != rqOptions || listed_)
            return false;
        listed_ = true;
        return DecodeOptions(payload, Options);
    case mkPicture: {
        const uint64_t width = r.U32(), height = r.U32();
        // The size is checked before a byte is set aside for it.
        if (!r.Ok() || !r.AtEnd() || request_ != rqScan || pictureAnnounced_ || width == 0 || height == 0 ||
            width > INT_MAX || height > INT_MAX || width * height * 4 > kMaxPictureBytes)
            return false;
        pictureAnnounced_ = true;
        pictureWidth_ = int(width);
        pictureHeight_ = int(height);
        pictureBytes_ = width * height * 4;
        return true;
    }
    case mkPixels: {
        if (!pictureAnnounced_ || pictureFilled_ + payload.size() > pictureBytes_)
            return false;
        if (payload.empty())
            return true;  // before any pixel there is no memory to copy to
        growPicture(pictureFilled_ + payload.size());
        std::memcpy(reinterpret_cast<char*>(Picture.Bits()) + pictureFilled_, payload.data(), payload.size());
        pictureFilled_ += payload.size();
        if (pictureFilled_ == pictureBytes_)
            Picture.Reshape(pictureWidth_, pictureHeight_);
        return true;
    }
    case mkError: {
        const std::string text = r.Str();
        if (!r.Ok() || !r.AtEnd() || text.empty() || text.size() > kMaxErrorText)
            return false;
        error_ = text;
        end_ = aeFailed;
        return true;
    }
    case mkNotInstalled:
        if (!payload.empty())
            return false;
        end_ = aeNotInstalled;
        return true;
    case mkDone: {
        // Each request has its one answer before the end.
        const bool answered = request_ == rqProbe || ((request_ == rqDevices || request_ == rqOptions) && listed_) ||
                              (request_ == rqScan && pictureAnnounced_ && pictureFilled_ == pictureBytes_);
        if (!payload.empty() || !answered)
            return false;
        end_ = aeDone;
        return true;
    }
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
    answer_.Stop();
    if (outcome == ocDone) {
        Devices = std::move(answer_.Devices);
        Options = std::move(answer_.Options);
        Picture = std::move(answer_.Picture);
    } else {
        answer_.Picture = TBitmap32();
    }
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
    TScanJob job(rqProbe);
    RunScanJob(job);
    return job.Outcome() == TScanJob::ocDone;
}

std::vector<TScannerDevice> ScannerDevices()
{
    TScanJob job(rqDevices);
    RunScanJob(job);
    return job.Outcome() == TScanJob::ocDone ? job.Devices : std::vector<TScannerDevice>{};
}

std::vector<TScanOption> ScannerOptions(const std::string& device, const TScanSettings& settings)
{
    TScanJob job(rqOptions, device, settings);
    RunScanJob(job);
    job.Check();
    return job.Options;
}

TBitmap32 AcquireImage(const std::string& device, const TScanSettings& settings, const TScanProgress& progress)
{
    TScanJob job(rqScan, device, settings);
    if (progress)
        QObject::connect(&job, &TScanJob::Progress, &job, [&](int percent) { progress(percent); });
    RunScanJob(job);
    job.Check();
    return std::move(job.Picture);
}
