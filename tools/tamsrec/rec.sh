#!/usr/bin/env bash
# tamsrec with Linux paths (./tams.sh rec, after the win64 build): registers
# the module in a Wine prefix that no other recording uses while this one
# runs, maps the output's folder to its drive o:, records, and names every
# file made both as a Windows and as a Linux path. It mounts nothing and
# attaches nothing.
#   rec.sh TREE [tamsrec options] INPUT|- OUTPUT [tamsrec options]
# INPUT and OUTPUT are Linux paths; TREE is the win64 build tree.
set -euo pipefail
shopt -s extglob
tree=${1:?build tree}
shift
tree=$(cd "$tree" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/cmake/wine-paths.sh"
. "$here/tools/tamsrec/rec-paths.sh"
recorder=$tree/tamsrec.exe
module=$tree/TamsFileWrite.ax
server=$wineserver
letter=o

say() { printf 'rec: %s\n' "$*"; }
fail() { printf 'rec: %s\n' "$1" >&2; exit "${2:-1}"; }
usage() {
  cat <<EOF
usage: ./tams.sh rec [options] INPUT|- OUTPUT
Records INPUT (a file, or - for standard input) through the filter under Wine
to OUTPUT, both Linux paths; the deepest existing folder of OUTPUT becomes the
drive o:, and INPUT is read through z:. The options are tamsrec's, before or
after the paths; --help lists them. Each recording running at once has a Wine
prefix of its own under $rec_prefixes (0, 1, ...):
with --auto-change-disk a segment that finds o: full goes to the root of that
prefix's c:, the Linux folder PREFIX/drive_c, which the file's line names.
./tams.sh join OUTPUT.parts FILE joins a recording back into FILE.
EOF
}

# The paths are the two arguments that are not options; tamsrec judges the
# options, of which these take the next argument as their value.
help=0
options=()
paths=()
ended=0
while [ $# -gt 0 ]; do
  arg=$1
  shift
  if [ "$ended" = 1 ] || [ "$arg" = - ] || [[ $arg != -* ]]; then
    paths+=("$arg")
    continue
  fi
  case $arg in
  --) ended=1 ;;
  -h | --help) help=1 ;;
  --segment-kb | --buffer-kb)
    options+=("$arg")
    [ $# = 0 ] || { options+=("$1"); shift; }
    ;;
  *) options+=("$arg") ;;
  esac
done
if [ "$help" = 0 ] && [ ${#paths[@]} != 2 ]; then
  fail "give two paths, INPUT and OUTPUT; the command line has ${#paths[@]} (see ./tams.sh rec --help)" 2
fi

[ -f "$recorder" ] && [ -f "$module" ] ||
  fail "$recorder or $module is missing: build the win64 preset"

# What tamsrec would say through a Windows path the user never typed.
if [ "$help" = 0 ]; then
  input=${paths[0]}
  if [ "$input" != - ]; then
    [ -e "$input" ] || fail "cannot open input \"$input\": no such file"
    [ ! -d "$input" ] || fail "the input \"$input\" is a folder: name a file"
    [ -r "$input" ] || fail "cannot open input \"$input\": not readable"
  fi
  output=$(realpath -m -- "${paths[1]}")
  # The deepest folder that exists becomes o:; the filter makes the rest.
  folder=$(dirname -- "$output")
  while [ ! -d "$folder" ]; do folder=$(dirname -- "$folder"); done
  [ -w "$folder" ] && [ -x "$folder" ] ||
    fail "cannot record to \"${paths[1]}\": the folder \"$folder\" is read-only or not writable"

  # The input is never written or removed: not OUTPUT, its list or a file
  # named as one of its segments, compared by device and inode, and by name
  # without case, as Wine finds a name.
  if [ "$input" != - ] && [ -d "$(dirname -- "$output")" ]; then
    identity=$(stat -L -c '%d:%i' -- "$input")
    name=${output##*/}
    base=${name%.*} ext=.${name##*.}
    [[ $name == *.* ]] || { base=$name ext=; }
    for file in "$(dirname -- "$output")"/*; do
      [ -f "$file" ] || continue
      candidate=${file##*/}
      candidate=${candidate,,}
      middle=${candidate#"${base,,}"}
      middle=${middle%"${ext,,}"}
      if [ "$candidate" = "${name,,}" ] || [ "$candidate" = "${name,,}.parts" ] ||
        { [ "$candidate" = "${base,,}$middle${ext,,}" ] &&
          [[ $middle == *(\(+([0-9])\))_+([0-9]) ]]; }; then
        [ "$(stat -L -c '%d:%i' -- "$file")" != "$identity" ] ||
          fail "the input \"$input\" is \"$file\", a file the recording to \"${paths[1]}\" would write or replace: record it to another OUTPUT"
      fi
    done
  fi
fi

# A prefix of its own for as long as this recording runs: the first one no
# other recording holds, made the first time it is needed. The lock is not
# handed to Wine, whose server outlives the recording.
mkdir -p -- "$rec_prefixes"
slot=0
while :; do
  exec {lock}>"$rec_prefixes/$slot.lock"
  flock -n "$lock" && break
  exec {lock}>&-
  slot=$((slot + 1))
done
prefix=$rec_prefixes/$slot

wine_run() { "$here/cmake/wine-run.sh" --prefix="$prefix" "$@" {lock}>&-; }
wine_reg() { wine_run reg add 'HKLM\Software\Wine\Drives' /v "$1" /d "$2" /f >/dev/null 2>&1; }

# The prefix, once: o: takes segments as a fixed drive; z: (the host's /,
# through which the input is read) is typed network, so that a drive change
# never puts a segment in the host's root directory.
if [ ! -f "$prefix/tams-rec.ready" ]; then
  say "setting up the Wine prefix $prefix"
  "$here/tests/wine/prefix.sh" plain "$prefix" >/dev/null {lock}>&-
  wine_reg "$letter:" hd
  wine_reg z: network
  WINEPREFIX=$prefix "$server" -k {lock}>&- 2>/dev/null || true  # drive types show only to a new server
  WINEPREFIX=$prefix "$server" -w {lock}>&- 2>/dev/null || true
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
  wine_run "$recorder" --help
  exit 0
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

[ "$input" = - ] || input=$(windows_path Z / "$(realpath -m -- "$input")")
ln -sfn -- "$folder" "$prefix/dosdevices/$letter:"
output_windows=$(windows_path "$letter" "$folder" "$output")
say "$letter: is $folder; c: is $prefix/drive_c"

# One ordered report: tamsrec's lines as they come, its own errors to
# stderr, a Linux path beside each Windows one, and nothing of Wine's own
# (its diagnostics share tamsrec's stderr). Ctrl-C is tamsrec's to answer:
# this script and the reader wait for its last line.
# Wine's lines are kept aside, to be shown only when tamsrec never spoke.
wine_said=$prefix/tams-rec.wine.log
spoke=$prefix/tams-rec.spoke
rm -f -- "$wine_said" "$spoke"
interrupted=0
trap 'interrupted=1' INT
set +e
wine_run "$recorder" "${options[@]}" -- "$input" "$output_windows" 2>&1 |
  {
    trap '' INT
    while IFS= read -r line; do
      line=${line%$'\r'}
      case $line in
      "tamsrec: "* | "recording: "* | "done: "* | "interrupted: "*) [ -e "$spoke" ] || : >"$spoke" ;;
      esac
      case $line in
      "tamsrec: "*) printf '%s\n' "$line" >&2 ;;
      "file: "* | "list: "*)
        linux=$(linux_path "${line#*: }" || echo "?")
        printf '%s  (%s)\n' "$line" "$linux"
        ;;
      "recording: "* | "segments: "* | "one file: "* | "progress: "* | "status "[FCA]": "* | \
        "overwrite: "* | "done: "* | "interrupted: "*)
        printf '%s\n' "$line"
        ;;
      *) printf '%s\n' "$line" >>"$wine_said" ;;
      esac
    done
  }
status=${PIPESTATUS[0]}
set -e
if [ "$status" != 0 ] && [ ! -e "$spoke" ]; then
  printf 'rec: tamsrec did not run (status %s); Wine said:\n' "$status" >&2
  tail -n 5 -- "$wine_said" 2>/dev/null | sed 's/^/rec:   /' >&2 || true
fi
# Ctrl-C also ends the writer of a pipe, whose end can reach tamsrec first:
# it then recorded to that end, which its list accounts for.
if [ "$interrupted" = 1 ] && [ "$status" = 0 ]; then
  account=$(awk -F '\t' '{ bytes += $1 } END { printf "%.0f bytes in %d file%s", bytes, NR, NR == 1 ? "" : "s" }' \
    <"$output.parts" 2>/dev/null) || account="what $output.parts lists"
  printf 'interrupted: %s, the input cut short by Ctrl-C\n' "$account"
  status=130
fi
exit "$status"
