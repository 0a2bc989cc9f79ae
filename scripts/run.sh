#!/usr/bin/env bash
# Sets up, builds both programs (release build) and starts one of them: the tray program
# on a desktop, the console tool mirel_fetch on the configured repositories otherwise or
# when arguments are given (they go to mirel_fetch). See scripts/start.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIREL_BUILD_TESTS=OFF -DMIREL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
exec bash scripts/start.sh build/release "$@"
