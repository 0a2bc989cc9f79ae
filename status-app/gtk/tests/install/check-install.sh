#!/usr/bin/env bash
# check-install.sh BUILD_DIR FILE...: installs the build into a temporary DESTDIR under
# /usr and checks that every FILE is there: programs executable, icons PNGs of the size
# their folder names, the desktop entry naming the program and the icon.
set -euo pipefail
build=$1
shift
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
root=$stage/usr
status=0
for file in "$@"; do
  path=$root/$file
  if [ ! -f "$path" ]; then
    echo "missing: /usr/$file"
    status=1
    continue
  fi
  case $file in
    bin/*)
      [ -x "$path" ] || { echo "not executable: /usr/$file"; status=1; } ;;
    */apps/*.png)
      # The PNG header holds width and height as big-endian numbers at bytes 16 and 20.
      expected=$(echo "$file" | sed -n 's#.*/\([0-9]*\)x\([0-9]*\)/apps/.*#\1 \2#p')
      actual=$(od -An -tu1 -j16 -N8 "$path" | awk '{print $3*256+$4, $7*256+$8}')
      [ "$expected" = "$actual" ] || { echo "/usr/$file is $actual, not $expected"; status=1; } ;;
    *.desktop)
      grep -qx 'Exec=mirel_status_app' "$path" && grep -qx 'Icon=mirel-status' "$path" &&
        grep -qx 'Type=Application' "$path" || { echo "bad desktop entry: /usr/$file"; status=1; } ;;
  esac
done
[ "$status" -eq 0 ] && echo "installed: $# files"
exit "$status"
