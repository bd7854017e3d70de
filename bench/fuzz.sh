#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) in build-fuzz and runs each for
# a given time, starting from its seed corpus in fuzz/corpus/<target>/. Any finding (a crash, a
# sanitizer report, a broken property) stops that target, leaves the input in build-fuzz/findings/
# and makes the script fail. At the end it prints the executions each target reached.
#
# Usage: bench/fuzz.sh [seconds-per-target] [target...]     (default: 20 s, every target)
#   FUZZ_BUILD=dir   build folder (default build-fuzz)
#   FUZZ_TIMEOUT=s   seconds one input may take before it counts as a finding (default 10)
#   FUZZ_RESULTS=1   also print the table as a Markdown section for bench/RESULTS.md
set -euo pipefail

cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-20}
shift || true
BUILD=${FUZZ_BUILD:-build-fuzz}
ALL=(fuzz_command_line fuzz_exclusions fuzz_paths fuzz_cli_output fuzz_csv fuzz_settings fuzz_history_rows)
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=("${ALL[@]}")

CLANG=${CLANG:-clang-14}
CLANGXX=${CLANGXX:-clang++-14}
command -v "$CLANGXX" >/dev/null || { echo "fuzz.sh: $CLANGXX not found (scripts/setup.sh installs it)" >&2; exit 1; }

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$CLANG" -DCMAKE_CXX_COMPILER="$CLANGXX" "${launcher[@]}" \
  -DVORLANE_FUZZ=ON -DVORLANE_BUILD_APP=OFF -DVORLANE_BUILD_TESTS=OFF -DVORLANE_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$BUILD" -j "${FUZZ_JOBS:-2}" --target "${TARGETS[@]}"

mkdir -p "$BUILD/findings"
declare -A EXECS
failed=0
for target in "${TARGETS[@]}"; do
  work="$BUILD/corpus/$target"
  mkdir -p "$work"
  log="$BUILD/$target.log"
  echo "== $target: ${SECONDS_EACH}s"
  # The growing corpus stays in the build folder; the seeds in the repository are only read.
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "$BUILD/fuzz/$target" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
       -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -artifact_prefix="$BUILD/findings/$target-" \
       "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    EXECS[$target]=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  else
    failed=1
    EXECS[$target]="FINDING (see $log)"
    grep -E "property broken|ERROR: |SUMMARY: |input: " "$log" | head -8 || true
  fi
done

echo
echo "| target | seconds | executions |"
echo "|---|---|---|"
total=0
for target in "${TARGETS[@]}"; do
  echo "| $target | $SECONDS_EACH | ${EXECS[$target]} |"
  [[ ${EXECS[$target]} =~ ^[0-9]+$ ]] && total=$((total + EXECS[$target]))
done
echo "| total | | $total |"
exit $failed
