// The entry point of widget test binaries: one QApplication for the whole binary, on Qt's
// offscreen platform unless the environment names another (CTest lists the cases by running the
// binary without the test environment, so the default matters there too).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
