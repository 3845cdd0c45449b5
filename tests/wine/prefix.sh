#!/usr/bin/env bash
# The private Wine prefix the tests run in, inside the build tree.
#   prefix.sh setup PREFIX     create it (once) and lay out the test drives
#   prefix.sh teardown PREFIX  end its wineserver and unmount the small volume
# Drives: c: fixed (the prefix's drive_c), d: CD-ROM, e: fixed folder,
# n: network, f: a 48 MiB tmpfs as a real full volume (root only), and z:
# (the host's /) typed as network so that no segment can land there.
set -euo pipefail
action=${1:?setup or teardown}
prefix=${2:?prefix}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
drives=$(dirname "$prefix")/drives
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver

reg() { "$wine" reg add "$@" /f >/dev/null 2>&1; }

case $action in
setup)
  mkdir -p "$drives"/{d,e,n,f}
  if [ ! -f "$prefix/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
    "$server" -w
  fi
  reg 'HKCU\Software\Wine\Drivers' /v Graphics /d null
  reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
  for letter in d e n f; do ln -sfn "$drives/$letter" "$prefix/dosdevices/$letter:"; done
  reg 'HKLM\Software\Wine\Drives' /v d: /d cdrom
  reg 'HKLM\Software\Wine\Drives' /v e: /d hd
  reg 'HKLM\Software\Wine\Drives' /v n: /d network
  reg 'HKLM\Software\Wine\Drives' /v f: /d hd
  reg 'HKLM\Software\Wine\Drives' /v z: /d network
  # Each test program runs as its own version record where it asks for one.
  reg 'HKCU\Software\Wine\AppDefaults\win32_storage_tests_xp.exe' /v Version /d winxp
  rm -f "$drives/f.tmpfs"
  if mountpoint -q "$drives/f" || { [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=48m tmpfs "$drives/f" 2>/dev/null; }; then
    touch "$drives/f.tmpfs"
  fi
  "$server" -k 2>/dev/null || true  # drive types show only to a new server
  "$server" -w 2>/dev/null || true
  ;;
teardown)
  "$server" -k 2>/dev/null || true
  "$server" -w 2>/dev/null || true
  if [ -d "$drives/f" ] && mountpoint -q "$drives/f"; then umount "$drives/f" || true; fi
  rm -f "$drives/f.tmpfs"
  ;;
*)
  echo "usage: $0 setup|teardown PREFIX" >&2
  exit 2
  ;;
esac
