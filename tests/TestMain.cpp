#include <gtest/gtest.h>

#ifdef QN_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include <QtGlobal>

#ifdef QN_TEST_IMAGING_UNITS
#include "imaging/ImagingUnits.h"
#endif

#include "platform/scanner/Scanner.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kTestScanNoAnswerMs = 5000;

// Every test gets a temporary folder of its own as TMPDIR, removed when it ends; whatever a test
// or the code under test leaves there goes with it.
class PrivateTempFolders : public ::testing::EmptyTestEventListener {
public:
    explicit PrivateTempFolders(std::filesystem::path root) : root_(std::move(root)) {}
    void OnTestStart(const ::testing::TestInfo&) override
    {
        current_ = root_ / ("t" + std::to_string(count_++));
        std::filesystem::create_directories(current_);
        qputenv("TMPDIR", QByteArray::fromStdString(current_.string()));
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        qputenv("TMPDIR", QByteArray::fromStdString(root_.string()));
        std::error_code ec;
        std::filesystem::remove_all(current_, ec);
    }

private:
    std::filesystem::path root_, current_;
    int count_ = 0;
};

} // namespace

// Tests that paint need a Qt application; the offscreen platform keeps them headless.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Temporary files, settings, program folder and caches of the tests live in one private folder.
    std::string base = (std::filesystem::temp_directory_path() / "qn-test-XXXXXX").string();
    if (!mkdtemp(base.data()))
        return 2;
    const std::filesystem::path root = base;
    setenv("TMPDIR", root.c_str(), 1);
    // Qt falls back to a runtime folder under /tmp when the session has none.
    if (!getenv("XDG_RUNTIME_DIR")) {
        std::filesystem::create_directory(root / "runtime");
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    }
    if (!getenv("LORVANTICA_HOME"))
        setenv("LORVANTICA_HOME", (root / "home").c_str(), 1);
    // No test probes the machine's scanners (slow, and not the same everywhere): SANE sees the
    // devices of a private configuration, none unless a test writes one.
    std::filesystem::create_directory(root / "sane");
    std::ofstream(root / "sane" / "dll.conf").close();
    setenv("SANE_CONFIG_DIR", (root / "sane").c_str(), 1);
    // Scans run this build's scanner helper, which does not lie beside the test programs.
    setenv("QN_SCAN_HELPER", QN_SCAN_HELPER_PATH, 0);
    // The SANE test backend answers within a second even beside other work; a helper stuck in one
    // of its rare faults is given up after a few seconds instead of the lamp's 90.
    SetScanNoAnswerMs(kTestScanNoAnswerMs);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new PrivateTempFolders(root));
    int result;
    {
        TestApplication app(argc, argv);
#ifdef QN_TEST_IMAGING_UNITS
        // As the program does at start-up: every format registered before any picture is loaded.
        InitializeImagingUnits();
#endif
        result = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return result;
}
