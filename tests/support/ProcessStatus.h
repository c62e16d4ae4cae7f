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

} // namespace Tessarine::Testing
