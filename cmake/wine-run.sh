#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's private prefix.
# The first argument may name the prefix as --prefix=DIR (each build tree
# has its own); it is never the user's own.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
prefix=${TAMS_WINEPREFIX:-$here/build/wineprefix}
[ -f "$prefix/system.reg" ] || "$here/tests/wine/prefix.sh" setup "$prefix" >/dev/null
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
exec /usr/lib/wine/wine64 "$@"
