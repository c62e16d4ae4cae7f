#!/usr/bin/env bash
# The window's benchmarks of two builds side by side, alternately in one private display session, so
# that both see the same machine and the same load. Each round runs the other tree's build first,
# then this one's, and prints the load average before each.
#
#   bench/compare.sh OTHER_TREE [ROUNDS]
#
# OTHER_TREE is a worktree with its own release build, e.g. one of main made with
#   git worktree add --detach ../base main && (cd ../base && scripts/deps.sh && cmake --preset release \
#     && cmake --build --preset release -j 4)
# Both builds must be up to date. Mesa's software rasteriser draws with 8 threads (LP_NUM_THREADS).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
other=$(cd "${1:?usage: bench/compare.sh OTHER_TREE [ROUNDS]}" && pwd)
rounds=${2:-2}

if [ -z "${TESSARINE_IN_SESSION:-}" ]; then
  exec "$here/scripts/session.sh" "$0" "$other" "$rounds"
fi

export LP_NUM_THREADS=8
filter='BM_MainWindowFrame/20/1280/800|BM_MainWindowHoverFrame|BM_MainWindowLibraryChange|BM_ProgramStart'
for round in $(seq 1 "$rounds"); do
  for tree in "$other" "$here"; do
    echo "== round $round: $tree ($(git -C "$tree" rev-parse --short HEAD))"
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
    "$tree/build/release/bench/tessarine_bench" --benchmark_filter="$filter" 2>&1 |
      grep -E '^(BM_|Benchmark|-)' || true
  done
done
