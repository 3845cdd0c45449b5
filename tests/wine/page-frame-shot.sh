#!/usr/bin/env bash
# Shows the property page in Wine's own property frame on an Xvfb display
# of its own and saves a screenshot of it.
#   page-frame-shot.sh BUILD-TREE PROGRAM
# The tree's prefix runs Wine's X11 graphics driver for this run only; the
# null driver is put back at the end. The program closes the frame once the
# picture is taken and fails when the page did not appear.
set -uo pipefail
tree=$(cd "${1:?build tree}" && pwd)
program=${2:?program}
here=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$tree/wineprefix
artifacts=$tree/artifacts
shot=$artifacts/property-page.png
work=$(mktemp -d)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
. "$here/cmake/wine-paths.sh"
wine=$wine64
server=$wineserver
xvfb_pid=""

drivers() { "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$1" /f >/dev/null 2>&1; }

cleanup() {
  drivers null
  "$server" -k 2>/dev/null || true
  "$server" -w 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$artifacts"
rm -f "$shot"

# Xvfb picks a free display number itself and reports it when it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
echo "display $DISPLAY"

# The desktop process chooses its driver when it starts: a new server
# after the change (reg itself may have started one with the old driver).
drivers x11
"$server" -k 2>/dev/null || true
"$server" -w 2>/dev/null || true

"$here/cmake/wine-run.sh" --prefix="$prefix" "$program" "Z:$work/ready" "Z:$work/done" &
program_pid=$!
for _ in $(seq 1 1200); do
  [ -e "$work/ready" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -e "$work/ready" ]; then
  import -display "$DISPLAY" -window root "$shot" || echo "screenshot failed"
fi
touch "$work/done"
wait "$program_pid"
rc=$?

if [ "$rc" = 0 ]; then
  [ -s "$shot" ] || { echo "no screenshot at $shot"; exit 1; }
  colours=$(identify -format '%k' "$shot" 2>/dev/null || echo 0)
  echo "screenshot $shot, $colours colours"
  [ "$colours" -gt 2 ] || { echo "the screenshot is blank"; exit 1; }
fi
exit "$rc"
