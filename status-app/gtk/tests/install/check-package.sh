#!/usr/bin/env bash
# check-package.sh BUILD_DIR NAME VERSION DESCRIPTION: builds the Debian package of the
# build with CPack and checks its name, version, description and library dependencies.
set -euo pipefail
build=$1 name=$2 version=$3 description=$4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
deb=$(find "$out" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || { echo "no package built"; cat "$out/cpack.log"; exit 1; }
status=0
check() {
  local field=$1 expected=$2 actual
  actual=$(dpkg-deb -f "$deb" "$field")
  [ "$actual" = "$expected" ] || { echo "$field: '$actual', expected '$expected'"; status=1; }
}
check Package "$name"
check Version "$version"
check Description "$description"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libc6* ]] || { echo "no library dependencies found"; status=1; }
if dpkg-deb -c "$deb" | grep -q './usr/bin/mirel_status_app$'; then
  for library in libgtk-3-0 libwebkit2gtk-4.1-0 libkeybinder-3.0-0; do
    [[ $depends == *$library* ]] || { echo "tray program without $library dependency"; status=1; }
  done
fi
exit "$status"
