// Test entry for code that draws with OpenGL. Under scripts/session.sh the X server gives a real
// (software) OpenGL 3.3 core context; without any display the "offscreen" platform lets the tests
// start and report that no context could be made.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Widgets too: the renderer also runs inside the window's QOpenGLWidget.
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
