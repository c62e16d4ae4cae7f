// Loaded into the program by the start-up benchmark (LD_PRELOAD): at the first buffer swap, the
// program's first frame on the screen, it writes one byte to the descriptor named by
// TESSARINE_FIRST_FRAME_FD and closes it. Every swap is passed on unchanged.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void Announce() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    const char* name = std::getenv("TESSARINE_FIRST_FRAME_FD");
    if (name == nullptr) {
        return;
    }
    const int fd = std::atoi(name);
    if (fd > 2) {
        const char byte = 1;
        (void)!write(fd, &byte, 1);
        close(fd);
    }
}

using GlxSwap = void (*)(void*, unsigned long);
using EglSwap = unsigned (*)(void*, void*);

} // namespace

extern "C" void glXSwapBuffers(void* display, unsigned long drawable) {
    static GlxSwap next = nullptr;
    if (next == nullptr) {
        next = reinterpret_cast<GlxSwap>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    }
    next(display, drawable);
    Announce();
}

extern "C" unsigned eglSwapBuffers(void* display, void* surface) {
    static EglSwap next = nullptr;
    if (next == nullptr) {
        next = reinterpret_cast<EglSwap>(dlsym(RTLD_NEXT, "eglSwapBuffers"));
    }
    const unsigned result = next(display, surface);
    Announce();
    return result;
}
