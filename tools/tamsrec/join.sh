#!/usr/bin/env bash
# ./tams.sh join: joins a recording back into one file from its join list,
# in the list's order, after checking that every file holds the bytes the
# list says. FILE must not exist: nothing is ever written over.
#   join.sh LIST FILE
# A path in the list is relative to the list's folder, or a Windows path on
# another drive of a ./tams.sh rec prefix (a segment moved by
# --auto-change-disk), found through the prefixes' drive links.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/tools/tamsrec/rec-paths.sh"
fail() { printf 'join: %s\n' "$1" >&2; exit "${2:-1}"; }
[ $# = 2 ] || fail "usage: ./tams.sh join LIST FILE (LIST is OUTPUT.parts of a recording)" 2
list=$1 joined=$2
[ -f "$list" ] || fail "no join list \"$list\""
[ ! -e "$joined" ] && [ ! -L "$joined" ] || fail "\"$joined\" exists: give a FILE that does not"
folder=$(dirname -- "$list")

# The Linux file of a Windows path on a prefix's drive: the one that holds
# the listed bytes.
drive_file() {  # windows-path bytes
  local drive=${1:0:1} rest=${1:3} candidate
  rest=${rest//\\//}
  for candidate in "$rec_prefixes"/*/dosdevices/"${drive,,}:"; do
    candidate=$(readlink -f -- "$candidate")/$rest
    if [ -f "$candidate" ] && [ "$(stat -c %s -- "$candidate")" = "$2" ]; then
      printf '%s' "$candidate"
      return 0
    fi
  done
  return 1
}

files=()
total=0
line_number=0
while IFS= read -r line || { [ -n "$line" ] && fail "\"$list\": its last line is cut short"; }; do
  line_number=$((line_number + 1))
  bytes=${line%%$'\t'*}
  path=${line#*$'\t'}
  [[ $line == *$'\t'* && $bytes =~ ^[0-9]+$ && -n $path ]] ||
    fail "\"$list\" line $line_number is not BYTES<TAB>PATH"
  # A recording's files are plain names in the list's folder, or in a
  # drive's root after a drive change: the list leads nowhere else.
  name=${path#[A-Za-z]:\\}
  [[ $name != *[/\\]* && $name != . && $name != .. ]] ||
    fail "\"$list\" line $line_number names \"$path\", which no recording makes"
  if [ "$name" != "$path" ]; then
    file=$(drive_file "$path" "$bytes") || fail "\"$path\" with $bytes bytes is on no drive of $rec_prefixes"
  else
    file=$folder/$name
  fi
  [ -f "$file" ] || fail "\"$file\", listed in \"$list\", is missing"
  size=$(stat -c %s -- "$file")
  [ "$size" = "$bytes" ] || fail "\"$file\" holds $size bytes; \"$list\" says $bytes"
  files+=("$file")
  total=$((total + bytes))
done <"$list"

set -C  # never over a file that appeared meanwhile
if [ ${#files[@]} = 0 ]; then
  : >"$joined"
else
  cat -- "${files[@]}" >"$joined"
fi
printf 'join: %s bytes from %s files into %s\n' "$total" "${#files[@]}" "$joined"
