/*
 * Runs scanner jobs behind a modal progress window while a local event loop keeps the program
 * painting. RunScanJobWithProgress wires the job's signals to the window, starts the job and
 * returns once it has finished; the caller then reads the outcome. AcquireWithProgress chains two
 * such runs, a device list and a scan, with the user's choices in between, and hands over the
 * picture only after the scan has passed its check.
 */
#include "widgets/ScanProgress.h"

#include "widgets/Guard.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How long a device list may take before its window shows.
constexpr int kListQuietMs = 400;

// Drops input meant for any other window while a job runs before its window is up.
class TInputBlocker : public QObject {
public:
    // Returning true swallows the event. Paint and timer events are let through, so windows still
    // redraw and the delay timer still fires.
    bool eventFilter(QObject*, QEvent* e) override
    {
        return Guard::Run(nullptr, false, [e] {
            switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Wheel:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
                return true;
            default:
                return false;
            }
        });
    }
};

} // namespace

void RunScanJobWithProgress(QWidget* parent, TScanJob& job, const QString& text, int showAfterMs)
{
    QDialog window(parent ? parent->window() : nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window.setObjectName("ScanProgress");
    window.setWindowTitle("Acquire Image");
    window.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(text);
    layout->addWidget(label);
    auto* bar = new QProgressBar;
    bar->setObjectName("Bar");
    bar->setMinimumWidth(280);
    bar->setRange(0, 0);  // busy until the device says how far it is
    layout->addWidget(bar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("Cancel");
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    QEventLoop loop;
    // Cancel does not end the loop itself; the function returns only when the job reports Done, so
    // the job is no longer running when the caller reads its outcome.
    Guard::Connect(cancel, &QPushButton::clicked, &window, [&] { job.Cancel(); });
    // Closing the window is Cancel too: Escape and the title bar's close both reject.
    Guard::Connect(&window, &QDialog::rejected, &window, [&] { job.Cancel(); });
    Guard::Connect(&job, &TScanJob::Progress, &window, [bar](int percent) {
        if (percent < 0) {
            bar->setRange(0, 0);
        } else {
            bar->setRange(0, 100);
            bar->setValue(percent);
        }
    });
    Guard::Connect(&job, &TScanJob::Done, &window, [&] { loop.quit(); });

    TInputBlocker blocker;
    QTimer show;
    show.setSingleShot(true);
    Guard::Connect(&show, &QTimer::timeout, &window, [&] {
        // The filter sits on the whole application and would also swallow clicks on Cancel, so it
        // goes before the window shows. From then on the window's modality keeps input from the
        // others.
        qApp->removeEventFilter(&blocker);
        window.show();
    });
    if (showAfterMs > 0) {
        qApp->installEventFilter(&blocker);
        show.start(showAfterMs);
    } else {
        window.show();
    }
    job.Start();
    // A job that finishes inside Start() has already called quit(), which has no effect on a loop
    // not yet running; exec() would then wait forever.
    if (!job.Finished())
        loop.exec();
    // Needed when the job ends before the timer fires; removing a filter that is already gone does
    // nothing.
    qApp->removeEventFilter(&blocker);
    window.hide();
}

bool AcquireWithProgress(QWidget* parent, const TAcquireChoices& choices, TBitmap32& picture)
{
    TScanJob list(rqDevices);
    RunScanJobWithProgress(parent, list, "Looking for scanners...", kListQuietMs);
    // A cancel is an ordinary false, so it is sorted out before Check() looks at the result.
    if (list.Outcome() == TScanJob::ocCancelled)
        return false;
    list.Check();
    const std::vector<TScannerDevice>& devices = list.Devices;
    if (devices.empty())
        throw EScannerError(kScannerNotInstalled);
    int index = 0;
    // ChooseDevice must be set, as it is called without a test. The index it returns is checked
    // against the list before use.
    if (!choices.ChooseDevice(devices, index) || index < 0 || size_t(index) >= devices.size())
        return false;
    const TScannerDevice& device = devices[size_t(index)];
    TScanSettings settings = kDefaultScanSettings;
    // EditSettings may be left empty; the scan then runs with the default settings.
    if (choices.EditSettings && !choices.EditSettings(device, settings))
        return false;
    TScanJob scan(rqScan, device.Name, settings);
    RunScanJobWithProgress(parent, scan, QString::fromStdString("Scanning from " + device.Caption() + "..."));
    if (scan.Outcome() == TScanJob::ocCancelled)
        return false;
    scan.Check();
    // Reached only after a successful scan, so the caller's picture is untouched on cancel or
    // error.
    picture = std::move(scan.Picture);
    return true;
}
