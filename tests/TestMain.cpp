#include <gtest/gtest.h>

#ifdef QN_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include <cstdlib>
#include <string>
#include <unistd.h>

// Tests that paint need a Qt application; the offscreen platform keeps them headless.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Settings, program folder and caches of the tests live in a private folder.
    if (!getenv("LORVANTICA_HOME")) {
        static std::string home = std::string("/tmp/qn-test-home-") + std::to_string(getpid());
        setenv("LORVANTICA_HOME", home.c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
