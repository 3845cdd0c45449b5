# Sourced by the scripts that show the page on a real X server: an Xvfb
# display of their own and Wine's X11 graphics driver for that run only (the
# null driver is put back at the end). The script sets `here`, `prefix` and
# `work` first; start_display then exports DISPLAY.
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

start_display() {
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
}
