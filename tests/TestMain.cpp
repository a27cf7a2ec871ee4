#include <gtest/gtest.h>

#ifdef QN_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// Tests that paint need a Qt application; the offscreen platform keeps them headless.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Settings, program folder and caches of the tests live in a private folder.
    std::string privateHome;
    if (!getenv("LORVANTICA_HOME")) {
        privateHome = std::string("/tmp/qn-test-home-") + std::to_string(getpid());
        setenv("LORVANTICA_HOME", privateHome.c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    int result = RUN_ALL_TESTS();
    if (!privateHome.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(privateHome, ec);
    }
    return result;
}
