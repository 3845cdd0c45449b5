#!/usr/bin/env bash
# tamsrec with Linux paths (./tams.sh rec, after the win64 build): registers
# the module in a Wine prefix of its own, maps the output's folder to the
# drive o:, records, and names every file made both as a Windows and as a
# Linux path. It mounts nothing and attaches nothing.
#   rec.sh TREE [tamsrec options] INPUT|- OUTPUT
# INPUT and OUTPUT are Linux paths; TREE is the win64 build tree.
# TAMS_REC_PREFIX names another prefix than TREE/rec-prefix.
set -euo pipefail
tree=${1:?build tree}
shift
tree=$(cd "$tree" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${TAMS_REC_PREFIX:-$tree/rec-prefix}
recorder=$tree/tamsrec.exe
module=$tree/TamsFileWrite.ax
. "$here/cmake/wine-paths.sh"
server=$wineserver
letter=o

say() { printf 'rec: %s\n' "$*"; }
fail() { printf 'rec: %s\n' "$1" >&2; exit "${2:-1}"; }
usage() {
  cat <<'EOF'
usage: ./tams.sh rec [options] INPUT|- OUTPUT
Records INPUT (a file, or - for standard input) through the filter under Wine
to OUTPUT, both Linux paths; the deepest existing folder of OUTPUT becomes the
drive o:, and INPUT is read through z:. The options are tamsrec's; --help
lists them.
EOF
}

# The last two arguments are the paths; what comes before them goes to
# tamsrec as it is, which judges it.
help=0
for arg in "$@"; do
  case $arg in -h | --help) help=1 ;; esac
done
if [ "$help" = 0 ] && [ $# -lt 2 ]; then
  usage >&2
  fail "give two paths, INPUT and OUTPUT, last; the command line has $# arguments" 2
fi
options=()
paths=()
if [ "$help" = 0 ]; then
  options=("${@:1:$#-2}")
  paths=("${@: -2:1}" "${@: -1}")
  for arg in "${paths[@]}"; do
    [[ $arg != -?* ]] || { usage >&2; fail "the last two arguments are the paths, not $arg" 2; }
  done
fi

[ -f "$recorder" ] && [ -f "$module" ] ||
  fail "$recorder or $module is missing: build the win64 preset"

wine_run() { "$here/cmake/wine-run.sh" --prefix="$prefix" "$@"; }
wine_reg() { wine_run reg add 'HKLM\Software\Wine\Drives' /v "$1" /d "$2" /f >/dev/null 2>&1; }

# The prefix, once: o: takes segments as a fixed drive; z: (the host's /,
# through which the input is read) is typed network, so that a drive change
# never puts a segment in the host's root directory.
if [ ! -f "$prefix/tams-rec.ready" ]; then
  say "setting up the Wine prefix $prefix"
  "$here/tests/wine/prefix.sh" plain "$prefix" >/dev/null
  wine_reg "$letter:" hd
  wine_reg z: network
  WINEPREFIX=$prefix "$server" -k 2>/dev/null || true  # drive types show only to a new server
  WINEPREFIX=$prefix "$server" -w 2>/dev/null || true
  touch "$prefix/tams-rec.ready"
fi
prefix=$(cd "$prefix" && pwd)

# Registered again whenever the module changes.
stamp=$prefix/tams-rec.registered
made=$(stat -c '%n %Y %s' -- "$module")
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$made" ]; then
  wine_run regsvr32 /s "Z:${module//\//\\}" || fail "regsvr32 could not register $module"
  echo "$made" >"$stamp"
  say "registered $module in $prefix"
fi

if [ "$help" = 1 ]; then
  usage
  echo
  exec "$here/cmake/wine-run.sh" --prefix="$prefix" "$recorder" --help
fi

# A Windows path for a Linux one through a drive letter, and back.
windows_path() {  # letter folder path
  local rest=${3#"$2"}
  [ "$2" != / ] || rest=$3
  rest=${rest//\//\\}
  printf '%s:%s' "$1" "${rest:-\\}"
}
linux_path() {  # windows-path
  local drive=${1:0:1} rest=${1:2} target
  target=$(readlink -f -- "$prefix/dosdevices/${drive,,}:") || return 1
  rest=${rest//\\//}
  [ "$target" != / ] || target=
  printf '%s%s' "$target" "$rest"
}

input=${paths[0]}
[ "$input" = - ] || input=$(windows_path Z / "$(realpath -m -- "$input")")
output=$(realpath -m -- "${paths[1]}")
# The deepest folder that exists becomes o:; the filter makes the rest.
folder=$(dirname -- "$output")
while [ ! -d "$folder" ]; do folder=$(dirname -- "$folder"); done
ln -sfn -- "$folder" "$prefix/dosdevices/$letter:"
output_windows=$(windows_path "$letter" "$folder" "$output")
say "$letter: is $folder"
say "recording to $output_windows ($output)"

list=$(mktemp)
trap 'rm -f -- "$list"' EXIT
set +e
wine_run "$recorder" "${options[@]}" "$input" "$output_windows" |
  while IFS= read -r line; do
    case $line in
    "file: "*)
      file=${line#file: }
      linux=$(linux_path "$file" || echo "?")
      printf '%s  (%s)\n' "$line" "$linux"
      printf '%s\t%s\n' "$file" "$linux" >>"$list"
      ;;
    *) printf '%s\n' "$line" ;;
    esac
  done
status=${PIPESTATUS[0]}
set -e

count=0
if [ -s "$list" ]; then
  say "the files, in order (Windows path, Linux path, bytes):"
  while IFS=$'\t' read -r file linux; do
    size=$(stat -c %s -- "$linux" 2>/dev/null || echo "missing")
    printf 'rec:   %s  %s  %s\n' "$file" "$linux" "$size"
    count=$((count + 1))
  done <"$list"
fi
[ "$count" != 0 ] || say "no file was made"
exit "$status"
