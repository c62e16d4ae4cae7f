#pragma once
// Mesa's software rasteriser keeps its pictures (the multisampled targets, the shadow map, every
// texture) in malloc'd memory, tens of megabytes of it, and in a virtual machine each 4 KB page
// touched for the first time is a costly fault, which made up much of the time to the first frame.
// With the C library's tunable below it asks for transparent huge pages, 2 MB a fault. The tunable
// is read only when a process starts, so a process that wants it starts itself once more with it,
// first thing in main. Someone who set it either way keeps their choice, and a failed start just
// goes on without it.

#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace Tessarine::Win::App {

inline void StartAgainWithHugePages(char** argv) {
    constexpr std::string_view tunable = "glibc.malloc.hugetlb";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string current = tunables ? tunables : "";
    if (current.find(tunable) != std::string::npos) {
        return;
    }
    const std::string wanted = (current.empty() ? "" : current + ":") + std::string(tunable) + "=1";
    if (::setenv("GLIBC_TUNABLES", wanted.c_str(), 1) != 0) {
        return;
    }
    // By the file's own path rather than /proc/self/exe, whose name the process would take on.
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        ::execv(path, argv);
    }
    // Still here: the environment goes back to what it was, so that nothing started later sees a
    // setting this process does not have.
    if (tunables) {
        ::setenv("GLIBC_TUNABLES", current.c_str(), 1);
    } else {
        ::unsetenv("GLIBC_TUNABLES");
    }
}

} // namespace Tessarine::Win::App
