#pragma once
// Loading the OpenGL driver takes a tenth of a second or more (Mesa's software rasteriser brings
// LLVM with it), and the window cannot draw before it is loaded. WarmUp loads it on a thread of its
// own over an X connection of its own while the program reads its home and builds its window; the
// window's context then finds the driver's libraries loaded and its compiler set up.

#include <thread>

namespace Tessarine::Win::Native {

class GlDriverWarmUp {
public:
    // Starts loading when the environment names an X display; does nothing otherwise.
    GlDriverWarmUp();
    // Waits for the loading to end.
    ~GlDriverWarmUp();
    GlDriverWarmUp(const GlDriverWarmUp&) = delete;
    GlDriverWarmUp& operator=(const GlDriverWarmUp&) = delete;

private:
    std::thread worker;
};

} // namespace Tessarine::Win::Native
