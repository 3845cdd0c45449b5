#!/usr/bin/env bash
# Both modules registered side by side in one prefix: the 64-bit one with the
# 64-bit regsvr32 (system32), the 32-bit one with the 32-bit regsvr32
# (syswow64), each into its own registry view. A host of each bitness
# creates the filter by the same class identifier and must get its own
# module's; unregistering one module leaves the other creatable.
#   side-by-side.sh WORK MODULE64 HOST64 MODULE32 HOST32
# WORK holds the prefix, which nothing else uses. Exits 77 (skipped) when
# the 64-bit tree is not built.
set -uo pipefail
work=${1:?work folder}
module64=${2:?} host64=${3:?} module32=${4:?} host32=${5:?}
for file in "$module64" "$host64"; do
  [ -f "$file" ] || { echo "skipped: no $file (build the win64 preset first)"; exit 77; }
done
mkdir -p "$work"
prefix=$(cd "$work" && pwd)/wineprefix
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
. "$(dirname "$0")/../../cmake/wine-paths.sh"
server=$wineserver
failures=0

# A host path as Wine sees it: z: is the host's root.
windows() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

if [ ! -f "$prefix/system.reg" ]; then
  "$wine64" wineboot -i >/dev/null 2>&1
  "$server" -w
fi
if [ ! -d "$prefix/drive_c/windows/syswow64" ]; then
  echo "FAILED: $prefix has no syswow64: it was made before wine32 was installed; remove it"
  exit 1
fi
# One server for the whole run, started away from the output pipes, and no
# crash dialog waiting on a display that is not there.
"$server" -p >/dev/null 2>&1
trap '"$server" -k 2>/dev/null; "$server" -w 2>/dev/null' EXIT
"$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
"$wine64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  >/dev/null 2>&1

regsvr64() { "$wine64" 'C:\windows\system32\regsvr32.exe' /s "$@"; }
regsvr32() { "$wine32" 'C:\windows\syswow64\regsvr32.exe' /s "$@"; }

# check WHAT COMMAND...: runs it, shows its output, counts a failure.
check() {
  local what=$1 status=0
  shift
  "$@" >"$work/out" 2>&1 || status=$?
  tr -d '\r' <"$work/out" | sed 's/^/    /'
  if [ "$status" = 0 ]; then
    echo "ok: $what"
  else
    echo "FAILED: $what (exit $status)"
    failures=$((failures + 1))
  fi
}

m64=$(windows "$module64")
m32=$(windows "$module32")
# Whatever an earlier run left registered goes first.
regsvr64 /u "$m64" >/dev/null 2>&1
regsvr32 /u "$m32" >/dev/null 2>&1

check "the 64-bit regsvr32 registers the 64-bit module" regsvr64 "$m64"
check "the 32-bit regsvr32 registers the 32-bit module" regsvr32 "$m32"
check "a 64-bit host creates the 64-bit module's filter and records" \
  "$wine64" "$host64" record "$m64"
check "a 32-bit host creates the 32-bit module's filter and records" \
  "$wine32" "$host32" record "$m32"

check "the 32-bit module unregisters" regsvr32 /u "$m32"
check "the 32-bit host finds the class gone" "$wine32" "$host32" absent
check "the 64-bit host still records" "$wine64" "$host64" record "$m64"

check "the 32-bit module registers again" regsvr32 "$m32"
check "the 64-bit module unregisters" regsvr64 /u "$m64"
check "the 64-bit host finds the class gone" "$wine64" "$host64" absent
check "the 32-bit host still records" "$wine32" "$host32" record "$m32"

check "the 32-bit module unregisters" regsvr32 /u "$m32"
check "neither host finds the class" sh -c '"$1" "$2" absent && "$3" "$4" absent' sh \
  "$wine64" "$host64" "$wine32" "$host32"

rm -f "$work/out"
echo "$failures failed"
[ "$failures" = 0 ]
