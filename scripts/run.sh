#!/usr/bin/env bash
# Sets up, builds the programs (release build) and runs mirel_fetch on the
# configured repositories. Extra arguments go to mirel_fetch.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIREL_BUILD_TESTS=OFF -DMIREL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -x build/release/fetch/mirel_fetch ]; then
  exec build/release/fetch/mirel_fetch "$@"
fi
echo "mirel_fetch is not built yet; the libraries are."
