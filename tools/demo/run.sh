#!/usr/bin/env bash
# The recorder demo (./tams.sh demo, after the win64 build): registers the
# module in a private Wine prefix of its own, records a generated stream (or
# the file given) through tamsrec into 8 MiB segments, lists them and checks
# that they join back into the input.
#   run.sh ROOT [INPUT-FILE]
set -euo pipefail
root=${1:?source root}
root=$(cd "$root" && pwd)
given=${2:-}

tree=$root/build/win64
demo=$tree/demo                  # everything the demo makes lives here
prefix=$demo/wineprefix
. "$root/cmake/wine-paths.sh"
server=$wineserver
recorder=$tree/tamsrec.exe
module=$tree/TamsFileWrite.ax
segment_kb=8192
input_mib=48

say() { printf 'demo: %s\n' "$*"; }
fail() { printf 'demo: FAILED: %s\n' "$*" >&2; exit 1; }

# A host path as Wine sees it: z: is the host's root in the prefix.
windows_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
wine_run() { "$root/cmake/wine-run.sh" --prefix="$prefix" "$@"; }

[ -f "$recorder" ] || fail "$recorder is missing: build the win64 preset first"
[ -f "$module" ] || fail "$module is missing: build the win64 preset first"

mkdir -p "$demo"
if [ -n "$given" ]; then
  [ -f "$given" ] && [ -r "$given" ] || fail "not a readable file: $given"
  input=$(cd "$(dirname -- "$given")" && pwd)/$(basename -- "$given")
  say "input: $input ($(stat -c %s -- "$input") bytes)"
else
  # A deterministic stream: each 16-byte line is its own line number, so a
  # misplaced byte tells where it came from.
  input=$demo/input.bin
  seq -f '%015.0f' 0 $((input_mib * 65536 - 1)) >"$input"
  say "input: $input, a generated stream of $input_mib MiB ($(stat -c %s "$input") bytes)"
fi

say "setting up the Wine prefix $prefix"
# Wine's own drives only: the demo records to c: and mounts nothing.
"$root/tests/wine/prefix.sh" plain "$prefix" >/dev/null
trap '"$root/tests/wine/prefix.sh" teardown "$prefix" >/dev/null 2>&1 || true' EXIT
wine_run regsvr32 /s "$(windows_path "$module")" || fail "regsvr32 could not register $module"
say "registered $module with the prefix's regsvr32"

out_host=$prefix/drive_c/tams-demo
out_windows='c:\tams-demo'
rm -rf -- "$out_host"
say "output folder: $out_host (in Windows: $out_windows)"
say "running: tamsrec --segment-kb $segment_kb INPUT $out_windows\\demo.mpg"
status=0
wine_run "$recorder" --segment-kb "$segment_kb" "$(windows_path "$input")" "$out_windows\\demo.mpg" || status=$?
"$server" -w 2>/dev/null || true
[ "$status" = 0 ] || fail "tamsrec exited with status $status"

# The segments in order: demo.mpg, demo_1.mpg, demo_2.mpg, ...
files=()
n=0
name=demo.mpg
while [ -f "$out_host/$name" ]; do
  files+=("$out_host/$name")
  n=$((n + 1))
  name=demo_$n.mpg
done
[ ${#files[@]} -gt 0 ] || fail "no output file in $out_host"
present=$(find "$out_host" -type f ! -name demo.mpg.parts | wc -l)  # beside them, their join list
[ "$present" = ${#files[@]} ] || fail "$out_host holds $present files, ${#files[@]} of them in sequence"

say "files:"
total=0
for f in "${files[@]}"; do
  size=$(stat -c %s -- "$f")
  total=$((total + size))
  printf '  %12d  %s\n' "$size" "$(basename -- "$f")"
done
count="${#files[@]} file"
[ ${#files[@]} = 1 ] || count+=s
printf '  %12d  in %s\n' "$total" "$count"

joined="the $count join back into the input"
[ ${#files[@]} != 1 ] || joined="the one file matches the input"
if cat -- "${files[@]}" | cmp -- - "$input"; then
  say "PASSED: $joined, byte for byte"
else
  fail "the joined segments differ from the input"
fi
