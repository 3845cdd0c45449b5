#!/usr/bin/env bash
# The script behind ./tams.sh rec, end to end: Linux paths in and out, the
# files it names joining back into the input, the refusal to record over
# them, standard input, the package hint when the WAVE parser is missing,
# and a prefix that mounts nothing and lays out no test drive.
#   rec-test.sh BUILD-TREE
set -euo pipefail
tree=$(cd "${1:?build tree}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../cmake/wine-paths.sh"
base=$tree/rec-test
export TAMS_REC_PREFIX=$base/prefix  # kept between runs: made once
work=$base/work
rm -rf -- "$work"
mkdir -p -- "$work"
cd -- "$work"

failures=0
check() {  # description command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
rec() {  # log-file rec.sh-arguments...; the status goes to $status
  local log=$1
  shift
  status=0
  "$here/rec.sh" "$tree" "$@" >"$log" 2>&1 || status=$?
  sed 's/^/  | /' "$log"
}
# The files of one recording in order: NAME.ts, NAME_1.ts, ...
segments() {  # folder
  local n=0 name=take.ts
  while [ -f "$1/$name" ]; do
    printf '%s\n' "$1/$name"
    n=$((n + 1))
    name=take_$n.ts
  done
}
joins() {  # folder input
  local files=()
  mapfile -t files < <(segments "$1")
  [ ${#files[@]} -gt 1 ] && [ "$(find "$1" -type f | wc -l)" = ${#files[@]} ] &&
    cat -- "${files[@]}" | cmp -- - "$2"
}
names_each_file() {  # log folder windows-folder: every file with its Windows and Linux path
  local f name
  while IFS= read -r f; do
    name=${f##*/}
    grep -qF "file: $3\\$name  ($f)" "$1" || return 1
    grep -qF "rec:   $3\\$name  $f  $(stat -c %s -- "$f")" "$1" || return 1
  done < <(segments "$2")
}

# Each 16-byte line is its own number; an odd length leaves a short last sample.
seq -f '%015.0f' 0 70000 >input.bin
printf 'tail' >>input.bin
out="$work/out/new folder"  # neither folder exists yet: the filter makes them

rec first.log --segment-kb 256 --buffer-kb 16 input.bin "out/new folder/take.ts"
check "a file recorded from relative Linux paths exits 0" [ "$status" = 0 ]
check "its segments join back into the input, byte for byte" joins "$out" input.bin
check "each file is named as a Windows and a Linux path" \
  names_each_file first.log "$out" 'o:\out\new folder'
check "o: is the deepest folder that existed" grep -qF "rec: o: is $work" first.log

sums=$(cat -- "$out"/* | md5sum)
rec again.log --segment-kb 256 input.bin "out/new folder/take.ts"
check "a second recording to the same path is refused" [ "$status" = 1 ]
check "with a word about --overwrite" grep -qF "give --overwrite" again.log
check "and the earlier files untouched" [ "$(cat -- "$out"/* | md5sum)" = "$sums" ]

rec stdin.log --overwrite --segment-kb 200 - "out/new folder/take.ts" <input.bin
check "--overwrite records standard input over it" [ "$status" = 0 ]
check "the new segments join back into the input" joins "$out" input.bin

# GStreamer finds no plugins, so the WAVE parser under Wine has no wavparse.
GST_PLUGIN_SYSTEM_PATH_1_0=/nonexistent GST_REGISTRY_1_0=/nonexistent/registry.bin \
  rec parser.log --wav input.bin wave/take.wav
check "with the WAVE parser missing --wav fails" [ "$status" = 1 ]
check "and names the package it needs" grep -qF "gstreamer1.0-plugins-good" parser.log

# Wine's own drives and o:, nothing mounted in or beside the prefix.
drives=$(cd "$TAMS_REC_PREFIX/dosdevices" && find . -maxdepth 1 -name '?:*' | sort | tr '\n' ' ')
check "the prefix has only c:, o: and z: ($drives)" [ "$drives" = "./c: ./o: ./z: " ]
check "nothing is mounted under $base" [ -z "$(findmnt -rn -o TARGET | grep -F "$base" || true)" ]
check "no drives folder beside the prefix" [ ! -e "$base/drives" ]

WINEPREFIX=$TAMS_REC_PREFIX "$wineserver" -w 2>/dev/null || true
[ "$failures" = 0 ] || { echo "$failures failed; the files are in $work"; exit 1; }
rm -rf -- "$work"
