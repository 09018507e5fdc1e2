#include <gtest/gtest.h>

#include <QApplication>

#include "app/chrome/chrome_style.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // CTest lists the cases by running this binary without the test environment, so the
    // offscreen platform is the default here too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    pellwyn::chrome::installChromeFonts();
    return RUN_ALL_TESTS();
}
