#include "win/native/GlDriver.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdlib>

namespace Tessarine::Win::Native {

namespace {

void LoadDriver() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return;
    }
    // The first GLX question sets up the screen's driver. Nothing that could raise an X error is
    // asked: Xlib would report it through the process's one error handler, which is Qt's.
    glXQueryExtensionsString(display, DefaultScreen(display));
    XCloseDisplay(display);
}

} // namespace

GlDriverWarmUp::GlDriverWarmUp() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        worker = std::thread(LoadDriver);
    }
}

GlDriverWarmUp::~GlDriverWarmUp() {
    if (worker.joinable()) {
        worker.join();
    }
}

} // namespace Tessarine::Win::Native
