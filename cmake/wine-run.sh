#!/usr/bin/env bash
# Runs a Windows program under Wine in a build tree's private prefix, never
# the user's own. The first arguments may name the prefix as --prefix=DIR
# (each build tree has its own; the default is build/win64/wineprefix) and
# the loader as --wine=PATH. Without --wine, a program given as a file runs
# with the loader of its own bitness (wine32 for a 32-bit one, wine64
# otherwise; cmake/wine-paths.sh says where they are); one named without a path, such as regsvr32, runs as the
# 64-bit program of the prefix. A missing prefix is made plain: the test
# drives, with their mounts, are laid out only by the test suite
# (tests/wine/prefix.sh setup).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/cmake/wine-paths.sh"
prefix=$here/build/win64/wineprefix
wine=
while [ $# -gt 0 ]; do
  case $1 in
  --prefix=*) prefix=${1#--prefix=}; shift ;;
  --wine=*) wine=${1#--wine=}; shift ;;
  *) break ;;
  esac
done

# The machine field of a PE file's header: 014c for i386, 8664 for x86-64.
pe_machine() {
  local at
  at=$(od -An -tu4 -j60 -N4 -- "$1" 2>/dev/null | tr -d ' ') || return 0
  [ -n "$at" ] && od -An -tx2 -j$((at + 4)) -N2 -- "$1" 2>/dev/null | tr -d ' '
}

if [ -z "$wine" ]; then
  wine=$wine64
  if [ $# -gt 0 ] && [ -f "$1" ] && [ "$(pe_machine "$1")" = 014c ]; then
    wine=$wine32
  fi
fi
[ -f "$prefix/system.reg" ] || "$here/tests/wine/prefix.sh" plain "$prefix" >/dev/null
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
exec "$wine" "$@"
