#include "widgets/ScanProgress.h"
#include "widgets/ScanSettings.h"

#include "support/FakeScanHelper.h"
#include "support/SaneConfig.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>

using namespace fakescan;

namespace {

const TScannerDevice kTestDevice{"test:0", "Noname", "frontend-tester", "virtual device"};

// Lets the dialog's helper requests finish.
void Settle(const TScanSettingsDialog& d)
{
    QElapsedTimer t;
    t.start();
    while (d.Busy() && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
    EXPECT_FALSE(d.Busy());
}

QStringList TabTitles(const QTabWidget& tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs.count(); ++i)
        titles << tabs.tabText(i);
    return titles;
}

} // namespace

// The dialog is made from the device's options, a page per group; a choice made in a control is
// a setting, the options are read again after it (a mode without colour has no three passes), a
// refused value is said and undone, and the preview scans the whole bed small.
TEST(ScanSettings, DialogFromTheDeviceOptionsWithPreview)
{
    if (!SaneTestBackendInstalled())
        GTEST_SKIP() << "the SANE test backend is not installed";
    SaneConfig config("test\n");
    TScanSettingsDialog d(nullptr, kTestDevice, kDefaultScanSettings, ScannerOptions("test:0", kDefaultScanSettings));
    EXPECT_EQ(d.windowTitle(), "Noname frontend-tester (test:0)");
    const QStringList titles = TabTitles(*d.Tabs);
    EXPECT_TRUE(titles.contains("Scan Mode")) << titles.join(",").toStdString();
    EXPECT_TRUE(titles.contains("Geometry")) << titles.join(",").toStdString();
    auto* mode = d.Tabs->findChild<QComboBox*>("mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->currentText(), "Color");
    ASSERT_TRUE(d.Tabs->findChild<QWidget*>("three-pass"));
    ASSERT_TRUE(d.Tabs->findChild<QDoubleSpinBox*>("br-x"));

    mode->setCurrentText("Gray");
    emit mode->activated(mode->currentIndex());
    Settle(d);
    EXPECT_EQ(*FindScanSetting(d.Settings(), "mode"), "Gray");
    EXPECT_FALSE(d.Tabs->findChild<QWidget*>("three-pass"));
    mode = d.Tabs->findChild<QComboBox*>("mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->currentText(), "Gray");

    auto* resolution = d.Tabs->findChild<QDoubleSpinBox*>("resolution");
    ASSERT_TRUE(resolution);
    resolution->setValue(25);
    Settle(d);
    EXPECT_EQ(*FindScanSetting(d.Settings(), "resolution"), "25");

    d.Set("resolution", "many");
    Settle(d);
    EXPECT_FALSE(d.Status->text().isEmpty());
    EXPECT_EQ(*FindScanSetting(d.Settings(), "resolution"), "25");

    // The area drawn on the preview is the scan's, in mm.
    emit d.Preview->AreaDrawn(QRectF(QPointF(10, 20), QPointF(61, 71)));
    Settle(d);
    EXPECT_EQ(*FindScanSetting(d.Settings(), "tl-x"), "10");
    EXPECT_EQ(*FindScanSetting(d.Settings(), "br-y"), "71");
    EXPECT_EQ(d.Preview->Area(), QRectF(QPointF(10, 20), QPointF(61, 71)));
    const TBitmap32 scan = AcquireImage("test:0", d.Settings());
    EXPECT_EQ(scan.Width(), 50);  // 51 mm at 25 dpi
    EXPECT_EQ(scan.Height(), 50);

    const TScanSettings before = d.Settings();
    d.PreviewClick();
    EXPECT_FALSE(d.PreviewBar->isHidden());
    EXPECT_EQ(d.PreviewBtn->text(), "&Stop");
    Settle(d);
    EXPECT_TRUE(d.Status->text().isEmpty()) << d.Status->text().toStdString();
    EXPECT_EQ(d.Settings(), before);
    EXPECT_EQ(d.PreviewBtn->text(), "&Preview");
    EXPECT_TRUE(d.PreviewBar->isHidden());
    // The bed is 200 mm wide: the preview is about 400 pixels across (51 dpi, the next whole step).
    EXPECT_EQ(d.Preview->Picture().width(), 401);
}

// The progress window of a scan: the bar follows the device, the program goes on handling events
// while the helper works, and Cancel ends the scan at once.
TEST(ScanProgress, CancelEndsAScanThatHangs)
{
    testfiles::TempDir dir("scanprogress");
    HelperOverride helper(FakeHelper(dir.dir, "stuck", Message('P', U32s({30})), "exec sleep 60"));
    TScanJob job(rqScan, "test:0");
    int ticks = 0, barValue = -1;
    bool cancelled = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!window || ticks < 10 || cancelled)
            return;
        EXPECT_EQ(window->objectName(), "ScanProgress");
        auto* bar = window->findChild<QProgressBar*>("Bar");
        // Beside other work the helper's report may come later than the tenth tick: Cancel is
        // pressed once the bar shows it (or after 5 s, and the check below fails).
        if (bar && bar->value() != 30 && ticks < 250)
            return;
        if (bar)
            barValue = bar->value();
        auto* cancel = window->findChild<QPushButton*>("Cancel");
        ASSERT_TRUE(cancel);
        cancelled = true;
        cancel->click();
    });
    ticker.start(20);
    const auto start = std::chrono::steady_clock::now();
    RunScanJobWithProgress(nullptr, job, "Scanning...");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(cancelled);
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(barValue, 30);
    EXPECT_EQ(job.Outcome(), TScanJob::ocCancelled);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The whole acquisition: no device is "Twain is not installed.", and the user's choices of device
// and settings reach the scan.
TEST(ScanProgress, AcquireWithProgressRunsTheUsersChoices)
{
    std::vector<std::string> asked;
    TAcquireChoices choices{[&](const std::vector<TScannerDevice>& devices, int& index) {
                                for (const TScannerDevice& d : devices)
                                    asked.push_back(d.Name);
                                index = int(devices.size()) - 1;
                                return true;
                            },
                            [&](const TScannerDevice& device, TScanSettings& settings) {
                                asked.push_back("settings " + device.Name);
                                SetScanSetting(settings, "resolution", "20");
                                return true;
                            }};
    TBitmap32 picture;
    try {
        AcquireWithProgress(nullptr, choices, picture);
        FAIL() << "acquired without a device";
    } catch (const EScannerError& e) {
        EXPECT_STREQ(e.what(), "Twain is not installed.");
    }
    if (!SaneTestBackendInstalled())
        GTEST_SKIP() << "the SANE test backend is not installed";
    SaneConfig config("test\n", "number_of_devices 2\ntest-picture \"Grid\"\n");
    ASSERT_TRUE(AcquireWithProgress(nullptr, choices, picture));
    EXPECT_EQ(asked, (std::vector<std::string>{"test:0", "test:1", "settings test:1"}));
    EXPECT_EQ(picture.Width(), 62);  // 80 mm at 20 dpi
    EXPECT_EQ(picture.Height(), 78);
}
