// The benchmarks' entry: the window's benchmarks run the program's window in this process, so it
// starts with the memory setting the program starts with.
#include "win/app/HugePages.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    Tessarine::Win::App::StartAgainWithHugePages(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
