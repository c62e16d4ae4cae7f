#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then the disk core's tests
# once more under AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)
cmake --preset release -DTESSARINE_WERROR=ON
cmake --build --preset release -j "$jobs"
scripts/session.sh ctest --preset release -j "$jobs"

cmake --preset asan -DTESSARINE_WERROR=ON
cmake --build --preset asan -j "$jobs" --target tests_core
ctest --preset asan -L '^core$' -j "$jobs"
