#!/usr/bin/env bash
# Installs every Debian package and npm module the build, the programs and the tests need.
# Idempotent: packages already present are skipped. Runs as root, without standard input.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libtomlplusplus-dev libicu-dev libfmt-dev libexpected-dev
  libcurl4-openssl-dev libcpp-httplib-dev libglib2.0-dev
  nodejs chromium fonts-noto-color-emoji
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Debian's nodejs ships without npm; a Node.js build that bundles npm needs nothing more.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

if [ -f package.json ] && { [ ! -d node_modules ] || [ package.json -nt node_modules ]; }; then
  npm install --no-audit --no-fund --silent </dev/null
  touch node_modules
fi
