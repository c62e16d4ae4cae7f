#pragma once
// Figures of a process that the kernel keeps in /proc/<pid>/status, for tests and benchmarks that
// measure what a piece of work holds.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace Tessarine::Testing {

// A figure of a process's status as the kernel writes it, such as "Threads:" or "VmHWM:" (in KiB);
// 0 when absent or when the process is gone.
inline long StatusFigure(const std::string& path, const std::string& field) {
    std::ifstream status(path);
    std::string word;
    while (status >> word) {
        if (word == field) {
            long figure = 0;
            status >> figure;
            return figure;
        }
    }
    return 0;
}

// A figure of this process's status in bytes, such as "VmRSS:", "VmHWM:" or "VmSize:"; 0 when absent.
inline long ProcessStatus(const std::string& field) { return StatusFigure("/proc/self/status", field) * 1024; }

// How many threads a process runs now; 0 once it is gone.
inline long ThreadsOf(pid_t pid) { return StatusFigure("/proc/" + std::to_string(pid) + "/status", "Threads:"); }

// Starts "VmHWM:" again from what the process holds now, so that it tells the most held by the work
// that follows; false where the kernel does not allow it.
inline bool ResetPeakHeld() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

} // namespace Tessarine::Testing
