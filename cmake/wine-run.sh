#!/usr/bin/env bash
# Runs a Windows program under Wine in a build tree's private prefix, never
# the user's own. The first argument may name the prefix as --prefix=DIR
# (each build tree has its own); the default is build/win64/wineprefix.
# A missing prefix is made plain: the test drives, with their mounts, are
# laid out only by the test suite (tests/wine/prefix.sh setup).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
prefix=$here/build/win64/wineprefix
case "${1:-}" in --prefix=*) prefix=${1#--prefix=}; shift ;; esac
[ -f "$prefix/system.reg" ] || "$here/tests/wine/prefix.sh" plain "$prefix" >/dev/null
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
exec /usr/lib/wine/wine64 "$@"
