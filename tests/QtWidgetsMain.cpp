// Test entry for folders whose code needs a Qt application with widgets. Under the project's test
// session the tests run on its private X server; without a display they fall back to the
// "offscreen" platform, where the tests that need a real X11 selection skip themselves.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
