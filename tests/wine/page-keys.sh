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
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
xvfb_pid=""

command -v xdotool >/dev/null || { echo "xdotool is not installed"; exit 1; }

drivers() { "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$1" /f >/dev/null 2>&1; }

cleanup() {
  drivers null
  "$server" -k 2>/dev/null || true
  "$server" -w 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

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
