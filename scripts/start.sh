#!/usr/bin/env bash
# start.sh BUILD_DIR [ARG...]: starts one of the programs of a finished build.
#   On a desktop (DISPLAY or WAYLAND_DISPLAY set and not empty) and without arguments:
#   the tray program, mirel_status_app, which takes no arguments.
#   Otherwise (a console, a server, or any argument given): the console tool,
#   mirel_fetch, with the arguments.
# The program replaces this script, so its exit status is the script's.
set -euo pipefail
build=${1:?usage: start.sh BUILD_DIR [ARG...]}
shift

if [ $# -eq 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  program=$build/status-app/mirel_status_app
else
  program=$build/fetch/mirel_fetch
fi
if [ ! -x "$program" ]; then
  echo "$program is not built" >&2
  exit 1
fi
exec "$program" "$@"
