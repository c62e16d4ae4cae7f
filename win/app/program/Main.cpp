#include "win/app/Program.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::string_view HugePagesTunable = "glibc.malloc.hugetlb";

// Mesa's software rasteriser keeps its pictures (the multisampled targets, the shadow map, every
// texture) in malloc'd memory, tens of megabytes of it, and in a virtual machine each 4 KB page
// touched for the first time is a costly fault, which made up much of the time to the first frame. With
// this tunable the C library asks for transparent huge pages, 2 MB a fault; it is read only when a
// process starts, so the program starts itself once more with it. Someone who set it either way
// keeps their choice, and a failed start just goes on without it.
void StartAgainWithHugePages(char** argv) {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string current = tunables ? tunables : "";
    if (current.find(HugePagesTunable) != std::string::npos) {
        return;
    }
    const std::string wanted = (current.empty() ? "" : current + ":") + std::string(HugePagesTunable) + "=1";
    if (::setenv("GLIBC_TUNABLES", wanted.c_str(), 1) != 0) {
        return;
    }
    ::execv("/proc/self/exe", argv);
    // Still here: the environment goes back to what it was, so that nothing started later sees a
    // setting this process does not have.
    if (tunables) {
        ::setenv("GLIBC_TUNABLES", current.c_str(), 1);
    } else {
        ::unsetenv("GLIBC_TUNABLES");
    }
}

} // namespace

int main(int argc, char** argv) {
    StartAgainWithHugePages(argv);
    return Tessarine::Win::App::Program::Main(argc, argv);
}
