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
. "$here/tests/wine/x-display.sh"

mkdir -p "$artifacts"
rm -f "$shot"

start_display

"$here/cmake/wine-run.sh" --prefix="$prefix" "$program" "Z:$work/ready" "Z:$work/done" &
program_pid=$!
for _ in $(seq 1 1200); do
  [ -e "$work/ready" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -e "$work/ready" ]; then
  # The frame has painted, but its picture reaches the X server a little
  # later: taken again until it shows more than a blank screen, for a while.
  for _ in $(seq 1 100); do
    import -display "$DISPLAY" -window root "$shot" || echo "screenshot failed"
    [ "$(identify -format '%k' "$shot" 2>/dev/null || echo 0)" -gt 2 ] && break
    sleep 0.1
  done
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
