#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>

// Tests that paint need a Qt application; the offscreen platform keeps them headless.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
