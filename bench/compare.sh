#!/usr/bin/env bash
# The window's benchmarks of two builds side by side, alternately in one private display session, so
# that both see the same machine and the same load. Each round runs the other tree's build first,
# then this one's, and prints the load average before each; a table of the figures that matter for
# the set follows the rounds.
#
#   bench/compare.sh [--set window|race|pen|chain|readme] OTHER_TREE [ROUNDS]
#
#   window  (the default) frames of the main window, its hover and library changes, program start
#   race    the send sheet's window while the stamping race runs (longest and median input wait,
#           frame interval), and the race's attempts per second beside bare Argon2id loops on as
#           many threads, each pair from the same run
#   pen     the label editor: a pen move to its drawn frame, beside a frame with nothing changed
#   chain   the longest chain a contact can send: the core receiving it, refusing one a hop too long
#           and opening it at rest, a library starting with it among 100 disks (in the case or in the
#           outbox), the window's longest input wait while receiving it, how long the window takes to
#           go when closed while it checks one, the program's start to its first frame with it in
#           the case, and a window starting with thirty long disks in the case (the most threads at
#           once, the longest input wait from the first frame and from the first long disk in, the
#           time until all are in). A tree from before these benchmarks builds them once given
#           bench/LongChainBench.cpp, bench/LongChainFiles.h, bench/ProgramStartBench.cpp and
#           tests/support/LongChain.h of this tree. The chains are made once (a minute or so) and
#           kept in build/release/bench-cache; TESSARINE_BENCH_CACHE names a folder to share.
#   readme  a README of every shape a contact can send, a whole disk each, in the running window:
#           the longest input wait while its disk is taken, put back, taken again and the window
#           closed (BM_ReadmeOpen/<shape>), and keystroke to frame while typing, deleting and
#           pasting in it (BM_ReadmeTyping/<shape>), beside plain words and a 1 KB README; text
#           costly to shape is among the shapes; and the longest input wait and the most memory
#           taken while a letter typed at its end is saved as the disk is put back and as the
#           window closes (BM_ReadmeCommit/<shape>). TESSARINE_README_SHAPES, a regular expression
#           over the benchmarks' names, runs some of them only. Each runs in a process of its own:
#           a window held longer than TESSARINE_BENCH_HOLD_LIMIT seconds (60 by default) is given
#           up on and its line says so. A tree from before these benchmarks builds them once given
#           bench/ReadmeWindowBench.cpp, tests/support/XProbe.h, tests/support/ProcessStatus.h and
#           tests/support/HostileRtf.h of this tree.
#
# OTHER_TREE is a worktree with its own release build, e.g. one of main made with
#   git worktree add --detach ../base main && (cd ../base && scripts/deps.sh && cmake --preset release \
#     && cmake --build --preset release -j 4)
# Both builds must be up to date. Mesa's software rasteriser draws with 8 threads (LP_NUM_THREADS).
# For the figures the goals are stated in: bench/compare.sh --set race ../base 5, --set pen, and
# --set readme ../base 3.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
set_name=window
if [ "${1:-}" = "--set" ]; then
  set_name=${2:?usage: bench/compare.sh [--set window|race|pen|chain|readme] OTHER_TREE [ROUNDS]}
  shift 2
fi
other=$(cd "${1:?usage: bench/compare.sh [--set window|race|pen|chain|readme] OTHER_TREE [ROUNDS]}" && pwd)
rounds=${2:-2}

if [ -z "${TESSARINE_IN_SESSION:-}" ]; then
  exec "$here/scripts/session.sh" "$0" --set "$set_name" "$other" "$rounds"
fi

export LP_NUM_THREADS=8
workers=$(nproc)
case "$set_name" in
  window)
    filter='BM_MainWindowFrame/20/1280/800|BM_MainWindowHoverFrame|BM_MainWindowLibraryChange|BM_ProgramStart/(100/|disks:100/long_chain:0)'
    counters='' ;;
  race)
    filter="BM_SendSheetWhileRacing/1/|RaceAttempts/workers:$workers/|RawArgon2idLoops/threads:$workers/|RawArgon2idHasherLoops/threads:$workers/"
    counters='input_max_ms input_ms interval_ms frame_ms tries items_per_second' ;;
  pen)
    filter='BM_LabelEditorPenMoveToFrame|BM_LabelEditorFrameAtRest'
    counters='median_ms p95_ms frame_median_ms renders' ;;
  chain)
    if [ ! -f "$other/bench/LongChainBench.cpp" ]; then
      echo "$other has no long-chain benchmarks: copy bench/LongChainBench.cpp, bench/LongChainFiles.h," >&2
      echo "bench/ProgramStartBench.cpp and tests/support/LongChain.h of this tree into it and build it." >&2
      exit 2
    fi
    filter='BM_LongChain|BM_ProgramStart/disks:100/long_chain:1'
    counters='input_max_ms input_ms arrive_ms quit_ms start_ms all_there_ms peak_threads threads_before input_later_max_ms first_frame_median_ms first_frame_max_ms' ;;
  readme)
    if [ ! -f "$other/bench/ReadmeWindowBench.cpp" ]; then
      echo "$other has no README window benchmarks: copy bench/ReadmeWindowBench.cpp, tests/support/XProbe.h," >&2
      echo "tests/support/ProcessStatus.h and tests/support/HostileRtf.h of this tree into it and build it." >&2
      exit 2
    fi
    # One process per benchmark, as this tree lists them: a held window ends its process.
    filter=''
    for name in $("$here/build/release/bench/tessarine_bench" --benchmark_list_tests \
                    --benchmark_filter="^BM_Readme(Open|Typing|Commit)/" | grep -E "${TESSARINE_README_SHAPES:-.}"); do
      filter="$filter ^$name\$"
    done
    counters='longest_wait_ms longest_cpu_ms median_wait_ms start_shown_ms shown_ms keystroke_median_ms keystroke_max_ms keystroke_cpu_max_ms peak_mb put_back_ms close_ms put_back_wait_ms close_wait_ms refused stopped' ;;
  *)
    echo "unknown set: $set_name (window, race, pen, chain or readme)" >&2
    exit 2 ;;
esac

results=$(mktemp)
run=$(mktemp)
trap 'rm -f "$results" "$run"' EXIT
for round in $(seq 1 "$rounds"); do
  for tree in "$other" "$here"; do
    label=$([ "$tree" = "$here" ] && echo after || echo before)
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    echo "== round $round: $tree ($(git -C "$tree" rev-parse --short HEAD))"
    echo "load: $load"
    if [ "$set_name" = readme ]; then
      : >"$run"
      for one in $filter; do
        "$tree/build/release/bench/tessarine_bench" --benchmark_filter="$one" >>"$run" 2>&1 || true
      done
    else
      "$tree/build/release/bench/tessarine_bench" --benchmark_filter="$filter" >"$run" 2>&1 || true
    fi
    grep -E '^(BM_|Raw|Race|Benchmark|-)' "$run" || true
    grep -E '^(BM_|Raw|Race)' "$run" | sed "s|^|$round $label ${load%% *} |" >>"$results" || true
  done
done

if [ -n "$counters" ]; then
  echo
  echo "== $set_name: the figures of every run (load = 1-minute load average before the run)"
  # Benchmark's console counters read "name=1.23k" or "items_per_second=4.56/s".
  awk -v wanted="$counters" '
    function value(text,   number, unit) {
      sub(/\/s$/, "", text)
      number = text + 0
      unit = substr(text, length(text))
      if (unit == "k") number *= 1e3
      else if (unit == "M") number *= 1e6
      else if (unit == "G") number *= 1e9
      return number
    }
    BEGIN { n = split(wanted, names, " ") }
    {
      round = $1; build = $2; load = $3; bench = $4
      sub(/\/(iterations|min_time|real_time|manual_time).*/, "", bench)
      family = bench
      sub(/\/.*/, "", family)
      line = sprintf("%-5s %-6s %-6s %-34s", round, build, load, bench)
      for (i = 5; i <= NF; i++) {
        split($i, pair, "=")
        for (j = 1; j <= n; j++) {
          if (pair[1] == names[j]) {
            line = line sprintf(" %s=%.4g", names[j], value(pair[2]))
            if (names[j] == "items_per_second") rate[round, build, family] = value(pair[2])
          }
        }
      }
      print line
      seen[round, build] = 1
    }
    END {
      for (key in seen) {
        split(key, part, SUBSEP)
        race = rate[part[1], part[2], "RaceAttempts"]
        raw = rate[part[1], part[2], "RawArgon2idLoops"]
        kept = rate[part[1], part[2], "RawArgon2idHasherLoops"]
        if (race > 0 && raw > 0)
          printf("%-5s %-6s race attempts/s over bare libsodium loops: %.3f; over bare kept-memory loops: %.3f\n",
                 part[1], part[2], race / raw, kept > 0 ? race / kept : 0)
      }
    }' "$results" | sort -k1,1n -k2,2r -s
fi
