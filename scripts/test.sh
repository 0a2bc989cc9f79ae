#!/usr/bin/env bash
# Sets up, builds (warnings as errors, AddressSanitizer + UBSan) and runs every test:
# the C++ suites under CTest, the threaded ones again under ThreadSanitizer, the page's
# node and browser tests, and a short run of every fuzz target.
# Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DMIREL_WERROR=ON -DMIREL_SANITIZE=ON -DMIREL_API_BASE_FROM_ENV=ON \
  -DMIREL_BUILD_BENCHMARKS=OFF >/dev/null || exit 1
cmake --build "$build" -j "$(nproc)" || exit 1
cmake --build "$build" --target format-check || exit 1

passed=0
failed=0
log=$(mktemp)
fuzz_work=$(mktemp -d)
trap 'rm -f "$log"; rm -rf "$fuzz_work"' EXIT

# Adds the totals of the CTest run logged in $log.
count_ctest() {
  local total bad
  total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  bad=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  if [ -z "$total" ]; then
    failed=$((failed + 1))  # CTest did not finish: count it as a failure
  else
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure 2>&1 | tee "$log"
count_ctest

# The tests with threads of their own (CTest label "threads") once more under
# ThreadSanitizer, in a build of their own: it cannot share one with AddressSanitizer. Any
# report fails the test.
tsan=build/tsan
if cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIREL_WERROR=ON \
  -DMIREL_SANITIZE_THREAD=ON -DMIREL_BUILD_BENCHMARKS=OFF >/dev/null &&
  cmake --build "$tsan" --target mirel_app_thread_tests -j "$(nproc)"; then
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$tsan" -L threads -j "$(nproc)" \
    --output-on-failure 2>&1 | tee "$log"
  count_ctest
else
  failed=$((failed + 1))  # the ThreadSanitizer build failed
fi

# Every *.test.mjs file of the page and of the client (schema checks) runs under
# node's test runner.
if [ -f package.json ]; then
  node --test --test-reporter=tap $(find ui github fetch -name '*.test.mjs' -not -path '*/node_modules/*' 2>/dev/null | sort) 2>&1 | tee "$log"
  p=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  f=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  if [ -z "$p" ]; then
    failed=$((failed + 1))
  else
    passed=$((passed + p))
    failed=$((failed + f))
  fi
fi

# Every fuzz target, built with clang in build/fuzz, runs a few seconds from its seeds;
# what it finds goes to a temporary folder, never among the committed seeds.
MIREL_FUZZ_WORK="$fuzz_work" MIREL_FUZZ_RUNS= MIREL_FUZZ_JOBS=${MIREL_FUZZ_JOBS:-3} \
  bash scripts/fuzz.sh 2 2>&1 | tee "$log"
p=$(sed -n 's/^fuzz targets: \([0-9]*\) passed, [0-9]* failed$/\1/p' "$log" | tail -n 1)
f=$(sed -n 's/^fuzz targets: [0-9]* passed, \([0-9]*\) failed$/\1/p' "$log" | tail -n 1)
if [ -z "$p" ]; then
  failed=$((failed + 1))  # the fuzz targets did not build
else
  passed=$((passed + p))
  failed=$((failed + f))
fi

# Screenshots of the light and dark dashboard, kept in test-artifacts/ for a look by eye.
if [ -f package.json ]; then
  node ui/tests/support/screenshots.mjs || failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
