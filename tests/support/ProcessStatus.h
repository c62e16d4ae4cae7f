#pragma once
// Figures of this process that the kernel keeps in /proc/self/status, for tests and benchmarks
// that measure what a piece of work holds.

#include <fstream>
#include <string>

namespace Tessarine::Testing {

// A figure of the status in bytes, such as "VmRSS:", "VmHWM:" or "VmSize:"; 0 when absent.
inline long ProcessStatus(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == field) {
            long kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

// Starts "VmHWM:" again from what the process holds now, so that it tells the most held by the work
// that follows; false where the kernel does not allow it.
inline bool ResetPeakHeld() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

} // namespace Tessarine::Testing
