#!/usr/bin/env bash
# Drives the property page with keys from the X server: an Xvfb display of
# its own, Wine's X11 graphics driver for this run only (the null driver is
# put back at the end), and xdotool pressing each key the program asks for.
#   page-keys.sh BUILD-TREE PROGRAM MODE   (MODE: wine or own, the frame)
set -uo pipefail
tree=$(cd "${1:?build tree}" && pwd)
program=${2:?program}
mode=${3:?mode}
here=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$tree/wineprefix
work=$(mktemp -d)
. "$here/tests/wine/x-display.sh"

command -v xdotool >/dev/null || { echo "xdotool is not installed"; exit 1; }

start_display

"$here/cmake/wine-run.sh" --prefix="$prefix" "$program" "$mode" "Z:$work" &
program_pid=$!
n=0
while kill -0 "$program_pid" 2>/dev/null; do
  if [ -e "$work/key-$n" ]; then
    key=$(cat "$work/key-$n")
    # No window manager gives the frame the X focus, as a click on it would:
    # without it the keys go to whatever lies under the pointer.
    if [ "$n" = 0 ]; then
      frame=$(xdotool search --onlyvisible --name 'Tamsolite FileWrite' | head -n1)
      [ -n "$frame" ] && xdotool windowfocus --sync "$frame"
      echo "X focus on $(xdotool getwindowfocus getwindowname 2>&1)"
    fi
    # shellcheck disable=SC2086  # one or more key names, each a word
    xdotool key --clearmodifiers $key
    touch "$work/sent-$n"
    n=$((n + 1))
  else
    sleep 0.02
  fi
done
wait "$program_pid"
rc=$?
echo "$n keys pressed"
exit "$rc"
