#!/usr/bin/env bash
# The private Wine prefix the tests run in, inside the build tree.
#   prefix.sh plain PREFIX     create it (once) with Wine's own drives only
#   prefix.sh setup PREFIX     create it (once) and lay out the test drives
#   prefix.sh nodrive PREFIX MAIN  lay it out beside the test prefix MAIN with
#                              no drive that takes a segment and has room (root
#                              only; otherwise c: is MAIN's drive_c, and its tests skip)
#   prefix.sh teardown PREFIX  end its wineserver, unmount and detach what it made
# Only setup mounts volumes or attaches loop devices, and only as root.
# Drives: c: fixed (the prefix's drive_c), d: CD-ROM, e: fixed folder,
# n: network, f: a 48 MiB tmpfs as a real full volume (root only), r: a
# CD-ROM on a read-only mount (root only; Wine lets a program write into a
# CD-ROM folder otherwise), w: and x: network folders whose volumes read as
# FAT and FAT32 (root with loop devices only), and z: (the host's /) typed as
# network so that no segment can land there.
# The nodrive prefix has c: alone: an overlay of the test prefix's drive_c
# whose writes go to a 48 MiB tmpfs, so that the system files are there and
# a filler file leaves no room, and z: typed network. The marker c.overlay
# says it is laid out.
set -euo pipefail
# A step that fails says which, so a fixture that did not come up can be read.
trap 'echo "prefix.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR
action=${1:?plain, setup, nodrive or teardown}
prefix=${2:?prefix}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
drives=$(dirname "$prefix")/drives
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
. "$(dirname "$0")/../../cmake/wine-paths.sh"
wine=$wine64
server=$wineserver

reg() { "$wine" reg add "$@" /f >/dev/null 2>&1; }

# Wine reads a drive's boot sector through its device link (x::) while files
# go through the folder link (x:), so a FAT image on a loop device gives the
# folder a FAT file-system name. The marker <letter>.fat names the device.
attached() { { losetup -j "$1" 2>/dev/null || true; } | sed -n '1s/:.*//p'; }

fat_volume() {  # letter mkfs-fat-bits size
  local letter=$1 image=$drives/$1.img dev=""
  if [ -f "$image" ]; then dev=$(attached "$image"); fi
  if [ -z "$dev" ] && [ "$(id -u)" = 0 ] && command -v mkfs.vfat >/dev/null &&
    command -v losetup >/dev/null; then
    rm -f "$image"
    truncate -s "$3" "$image"
    if mkfs.vfat -F "$2" "$image" >/dev/null 2>&1; then dev=$(losetup -f --show "$image" 2>/dev/null || true); fi
  fi
  if [ -n "$dev" ]; then
    echo "$dev" >"$drives/$letter.fat"
    ln -sfn "$dev" "$prefix/dosdevices/$letter::"
  else
    rm -f "$drives/$letter.fat" "$image" "$prefix/dosdevices/$letter::"
  fi
}

fat_volume_detach() {  # letter
  local image=$drives/$1.img dev
  if [ -f "$image" ]; then
    while dev=$(attached "$image") && [ -n "$dev" ]; do losetup -d "$dev" || break; done
  fi
  rm -f "$drives/$1.fat" "$image" "$prefix/dosdevices/$1::"
}

# A prefix that runs without a display and never waits on a crash dialog.
plain() {
  if [ ! -f "$prefix/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
    "$server" -w
  fi
  reg 'HKCU\Software\Wine\Drivers' /v Graphics /d null
  reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
}

case $action in
plain)
  plain
  ;;
setup)
  mkdir -p "$drives"/{d,e,n,f,r,w,x}
  plain
  for letter in d e n f r w x; do ln -sfn "$drives/$letter" "$prefix/dosdevices/$letter:"; done
  reg 'HKLM\Software\Wine\Drives' /v d: /d cdrom
  reg 'HKLM\Software\Wine\Drives' /v e: /d hd
  reg 'HKLM\Software\Wine\Drives' /v n: /d network
  reg 'HKLM\Software\Wine\Drives' /v f: /d hd
  reg 'HKLM\Software\Wine\Drives' /v r: /d cdrom
  # Typed network so that they never take segments; Wine still reads their
  # boot sectors for the file-system name.
  reg 'HKLM\Software\Wine\Drives' /v w: /d network
  reg 'HKLM\Software\Wine\Drives' /v x: /d network
  reg 'HKLM\Software\Wine\Drives' /v z: /d network
  # Each test program runs as its own version record where it asks for one.
  reg 'HKCU\Software\Wine\AppDefaults\win32_storage_tests_xp.exe' /v Version /d winxp
  for version in win98 nt40 win2k winxp winxp64; do
    reg "HKCU\\Software\\Wine\\AppDefaults\\contract_tests_$version.exe" /v Version /d "$version"
  done
  rm -f "$drives/f.tmpfs"
  if mountpoint -q "$drives/f" || { [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=48m tmpfs "$drives/f" 2>/dev/null; }; then
    touch "$drives/f.tmpfs"
  fi
  rm -f "$drives/r.readonly"
  if mountpoint -q "$drives/r" || { [ "$(id -u)" = 0 ] && mount -t tmpfs -o ro,size=1m tmpfs "$drives/r" 2>/dev/null; }; then
    touch "$drives/r.readonly"
  fi
  fat_volume w 16 16M
  fat_volume x 32 40M
  "$server" -k 2>/dev/null || true  # drive types show only to a new server
  "$server" -w 2>/dev/null || true
  ;;
nodrive)
  # The test prefix's registry and system files (its drive_c, read through
  # the overlay and never written) rather than a second copy of them.
  main=${3:?the test prefix whose system files it reads}
  main=$(cd "$main" && pwd)
  mkdir -p "$drives"/{c,cwrites} "$prefix/dosdevices"
  rm -f "$drives/c.overlay"
  for file in system.reg user.reg userdef.reg .update-timestamp; do cp "$main/$file" "$prefix/"; done
  ln -sfn / "$prefix/dosdevices/z:"
  echo "$main/drive_c" >"$drives/c.lower"
  ln -sfn "$main/drive_c" "$prefix/dosdevices/c:"
  if [ "$(id -u)" = 0 ]; then
    mountpoint -q "$drives/cwrites" || mount -t tmpfs -o size=48m tmpfs "$drives/cwrites"
    mkdir -p "$drives/cwrites/upper" "$drives/cwrites/work"
    mountpoint -q "$drives/c" || mount -t overlay overlay \
      -o "lowerdir=$main/drive_c,upperdir=$drives/cwrites/upper,workdir=$drives/cwrites/work" \
      "$drives/c"
    ln -sfn "$drives/c" "$prefix/dosdevices/c:"
    touch "$drives/c.overlay"
  fi
  reg 'HKLM\Software\Wine\Drives' /v z: /d network
  "$server" -k 2>/dev/null || true  # drive types show only to a new server
  "$server" -w 2>/dev/null || true
  ;;
teardown)
  "$server" -k 2>/dev/null || true
  "$server" -w 2>/dev/null || true
  if [ -f "$drives/c.lower" ]; then ln -sfn "$(cat "$drives/c.lower")" "$prefix/dosdevices/c:"; fi
  if [ -d "$drives/c" ] && mountpoint -q "$drives/c"; then umount "$drives/c" || true; fi
  if [ -d "$drives/cwrites" ] && mountpoint -q "$drives/cwrites"; then umount "$drives/cwrites" || true; fi
  rm -f "$drives/c.overlay"
  if [ -d "$drives/f" ] && mountpoint -q "$drives/f"; then umount "$drives/f" || true; fi
  rm -f "$drives/f.tmpfs"
  if [ -d "$drives/r" ] && mountpoint -q "$drives/r"; then umount "$drives/r" || true; fi
  rm -f "$drives/r.readonly"
  fat_volume_detach w
  fat_volume_detach x
  ;;
*)
  echo "usage: $0 plain|setup|nodrive|teardown PREFIX" >&2
  exit 2
  ;;
esac
