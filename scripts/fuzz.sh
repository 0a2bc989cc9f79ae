#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer + UBSan) in
# build/fuzz and runs every target, or the named ones, for SECONDS each (default 60):
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Each target starts from its committed seeds in fuzz/corpus/<target> and keeps what it
# finds in $MIREL_FUZZ_WORK/corpus/<target> (default build/fuzz/work), never among the
# seeds; an input that breaks a target is saved in $MIREL_FUZZ_WORK/findings/<target>/.
# MIREL_FUZZ_JOBS targets run side by side (default 1); MIREL_FUZZ_RUNS, when set, runs
# each target for that many inputs instead of SECONDS.
# Prints one line per target with its executions and coverage, then
# "fuzz targets: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
work=${MIREL_FUZZ_WORK:-build/fuzz/work}
jobs=${MIREL_FUZZ_JOBS:-1}

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMIREL_FUZZ=ON -DMIREL_BUILD_TESTS=OFF -DMIREL_BUILD_BENCHMARKS=OFF >/dev/null || exit 1
cmake --build "$build" --target mirel_fuzzers -j "${MIREL_BUILD_JOBS:-$(nproc)}" >/dev/null || exit 1

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/fuzz/mirel_fuzz_*; do targets+=("${binary##*/mirel_fuzz_}"); done
fi

# Runs one target; its log ends with libFuzzer's final statistics.
run_target() {
  local name=$1
  local corpus="$work/corpus/$name" findings="$work/findings/$name"
  mkdir -p "$corpus" "$findings"
  local args=(-print_final_stats=1 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/")
  if [ -n "${MIREL_FUZZ_RUNS:-}" ]; then
    args+=(-runs="$MIREL_FUZZ_RUNS")
  else
    args+=(-max_total_time="$seconds")
  fi
  [ -f "fuzz/dict/$name.dict" ] && args+=(-dict="fuzz/dict/$name.dict")
  "$build/fuzz/mirel_fuzz_$name" "${args[@]}" "$corpus" "fuzz/corpus/$name" \
    >"$work/logs/$name.log" 2>&1
}

# "<target>: ok, N runs, cov C ft F" from a finished target's log.
report() {
  local name=$1 status=$2 log="$work/logs/$1.log"
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\)$/\1/p' "$log" | tail -n 1)
  cov=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
  if [ "$status" -eq 0 ]; then
    echo "$name: ok, ${runs:-?} runs, ${cov:-no coverage figures}"
  else
    echo "$name: FAILED (exit $status), see $log and $work/findings/$name/"
    grep -m 5 -E 'ERROR|check failed|runtime error' "$log" | sed 's/^/  /'
  fi
}

mkdir -p "$work/logs"
passed=0
failed=0
declare -A running=()
finish_one() {
  local pid status
  wait -n -p pid "${!running[@]}"
  status=$?
  report "${running[$pid]}" "$status"
  if [ "$status" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  unset "running[$pid]"
}
for name in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/mirel_fuzz_$name" ]; then
    echo "$name: FAILED, no such fuzz target"
    failed=$((failed + 1))
    continue
  fi
  while [ ${#running[@]} -ge "$jobs" ]; do finish_one; done
  run_target "$name" &
  running[$!]=$name
done
while [ ${#running[@]} -gt 0 ]; do finish_one; done

echo "fuzz targets: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
