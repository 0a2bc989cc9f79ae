#!/usr/bin/env bash
# Installs the Debian packages and npm modules the project needs:
#   setup.sh run   what building and running the programs needs
#   setup.sh       that, plus what the tests and benchmarks need
# Idempotent: packages already present are skipped. Runs as root, without standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-test}

packages=(
  g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libtomlplusplus-dev libicu-dev libfmt-dev libexpected-dev
  libcurl4-openssl-dev libglib2.0-dev ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libkeybinder-3.0-dev libx11-dev libdbusmenu-glib-dev
  xdg-utils  # the tray program opens GitHub pages and its configuration file with xdg-open
)
if [ "$mode" != run ]; then
  packages+=(
    clang-format libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
    clang libfuzzer-14-dev libclang-rt-14-dev
    nodejs chromium fonts-noto-color-emoji
    xvfb openbox trayer xdotool x11-utils x11-xserver-utils wmctrl imagemagick
    xserver-xorg-core xserver-xorg-video-dummy dpkg-dev
    dbus-daemon haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
    lxqt-panel tint2  # real panels: an item drawn from its icon name, an X11 tray to fall back on
    xdg-desktop-portal xdg-desktop-portal-kde libkf5globalaccel-bin  # KDE's shortcut portal
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Debian's nodejs ships without npm; a Node.js build that bundles npm needs nothing more.
[ "$mode" = run ] || command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

if [ "$mode" != run ] && [ -f package.json ] && { [ ! -d node_modules ] || [ package.json -nt node_modules ]; }; then
  npm install --no-audit --no-fund --silent </dev/null
  touch node_modules
fi
