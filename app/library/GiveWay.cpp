#include "app/library/GiveWay.h"

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Tessarine::Win::App {

namespace {

// Below the window's threads, above nothing in particular: a nice value the user can still undo.
constexpr int WorkerNice = 10;

} // namespace

void GiveWayToTheWindow() noexcept {
    // On Linux the nice value and the policy belong to the thread. A nice value alone is not
    // enough: a waking thread of the window or of the software rasteriser may wait out a worker's
    // whole time slice, which stretched every frame by a few milliseconds.
    const auto self = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    if (const int nice = ::getpriority(PRIO_PROCESS, self); errno == 0 && nice < WorkerNice) {
        ::setpriority(PRIO_PROCESS, self, WorkerNice);
    }
    const sched_param idle{};
    ::sched_setscheduler(0, SCHED_IDLE, &idle);
}

} // namespace Tessarine::Win::App
