#!/usr/bin/env bash
# Builds every fuzz program (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each
# for a short while on its seeds, so that none of them stops building or starting unnoticed. Only
# the fuzz programs and the libraries under them are built, not the program and its tests again.
# Installs what is missing on Debian 12 first. Exits non-zero when a build fails or a run finds a
# crash, a leak or a hang.
#   scripts/fuzz.sh [SECONDS]    how long each program runs (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)
cmake --preset fuzz -DTESSARINE_FUZZ_SECONDS="${1:-10}"
cmake --build --preset fuzz -j "$jobs" --target fuzzers
ctest --preset fuzz -j "$jobs"
