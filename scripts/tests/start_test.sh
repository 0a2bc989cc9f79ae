#!/usr/bin/env bash
# Which program scripts/start.sh starts, against a build folder of stand-ins that say
# who they are and what they were given: no desktop, network or real build is needed.
set -uo pipefail
start=$(cd "$(dirname "$0")/.." && pwd)/start.sh
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

stand_in() {  # stand_in PATH NAME STATUS
  mkdir -p "$(dirname "$1")"
  printf '#!/usr/bin/env bash\necho "%s[$*]"\nexit %s\n' "$2" "$3" >"$1"
  chmod +x "$1"
}
stand_in "$build/status-app/mirel_status_app" app 0
stand_in "$build/fetch/mirel_fetch" fetch 3

failed=0
# case name | DISPLAY | WAYLAND_DISPLAY ("-" = unset) | arguments | expected output | status
cases=(
  "x11 desktop|:0|-||app[]|0"
  "wayland desktop|-|wayland-0||app[]|0"
  "both set|:1|wayland-1||app[]|0"
  "console|-|-||fetch[]|3"
  "display variables set but empty||||fetch[]|3"
  "desktop with a repository|:0|-|owner/name|fetch[owner/name]|3"
  "desktop with the snapshot option|-|wayland-0|--snapshot out.json|fetch[--snapshot out.json]|3"
  "console with a repository|-|-|a/b c/d|fetch[a/b c/d]|3"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name display wayland args want want_status <<<"$row"
  env_args=(-u DISPLAY -u WAYLAND_DISPLAY)
  [ "$display" = - ] || env_args+=("DISPLAY=$display")
  [ "$wayland" = - ] || env_args+=("WAYLAND_DISPLAY=$wayland")
  read -r -a argv <<<"$args"
  got=$(env "${env_args[@]}" bash "$start" "$build" "${argv[@]}" 2>&1)
  status=$?
  if [ "$got" != "$want" ] || [ "$status" != "$want_status" ]; then
    echo "FAIL $name: got '$got' (status $status), want '$want' (status $want_status)"
    failed=1
  else
    echo "ok   $name"
  fi
done

# A program the build did not make is named, not run or guessed at.
rm "$build/status-app/mirel_status_app"
got=$(env -u WAYLAND_DISPLAY DISPLAY=:0 bash "$start" "$build" 2>&1)
status=$?
if [ "$status" != 1 ] || [ "$got" != "$build/status-app/mirel_status_app is not built" ]; then
  echo "FAIL missing program: got '$got' (status $status)"
  failed=1
else
  echo "ok   missing program"
fi
exit $failed
