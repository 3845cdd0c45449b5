#!/usr/bin/env bash
# The script behind ./tams.sh rec, end to end, as a table of user commands:
# for each its exit status, what it says, the files its join list names with
# the bytes they hold, the join of them (./tams.sh join) and that the input
# is never touched; then Ctrl-C in a pipeline and alone, SIGKILL of a
# recording that gathers its samples, two recordings at once, the join of a
# segment on another drive and of lists it refuses, the package hint when
# the WAVE parser is missing, and prefixes that mount nothing and lay out
# no test drive.
#   rec-test.sh BUILD-TREE
set -euo pipefail
tree=$(cd "${1:?build tree}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../cmake/wine-paths.sh"
base=$tree/rec-test
export TAMS_REC_PREFIX=$base/prefixes  # kept between runs: made once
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
# Every line is the script's or tamsrec's: none of Wine's own.
only_ours() {  # log
  ! grep -vE '^(rec|tamsrec|recording|segments|one file|file|progress|status [FCA]|overwrite|list|done|interrupted): ' "$1"
}
# The join list names files that hold the bytes it says, the folder holds
# nothing else of the recording's, and ./tams.sh join gives `expected`.
joins_as_listed() {  # list expected [kept-foreign-name...]
  local list=$1 expected=$2 bytes path folder=${1%/*} joined
  shift 2
  [ -f "$list" ] || { echo "  no join list $list"; return 1; }
  local listed=("${list##*/}" "$@")
  while IFS=$'\t' read -r bytes path; do
    [ "$(stat -c %s -- "$folder/$path" 2>/dev/null)" = "$bytes" ] ||
      { echo "  $path does not hold $bytes bytes"; return 1; }
    listed+=("$path")
  done <"$list"
  local present
  present=$(cd -- "$folder" && find . -maxdepth 1 -type f -printf '%f\n' | sort)
  [ "$present" = "$(printf '%s\n' "${listed[@]}" | sort)" ] ||
    { echo "  $folder holds: $present"; return 1; }
  joined=$(mktemp -u "$work/joined.XXXXXX")
  "$here/join.sh" "$list" "$joined" >/dev/null && cmp -- "$joined" "$expected"
}
files_in() { find "$1" -maxdepth 1 -type f | wc -l; }

# Each 16-byte line is its own number; an odd length leaves a short last sample.
seq -f '%015.0f' 0 70000 >input.bin
printf 'tail' >>input.bin
seq -f '%015.0f' 5 30000 >second.bin
: >empty.bin
inputs_sum=$(cat input.bin second.bin | md5sum)

# ---- The table: a command, its status, a text it prints, the list it leaves ----
# setup (a function, or -), name, status, text, join list, what it joins to
# (a file, or - for no list), the foreign files kept beside it, then the command.
setup_none() { :; }
setup_earlier() {  # an earlier recording of input.bin at earlier/show.ts, in 100 KB files
  rm -rf -- earlier
  "$here/rec.sh" "$tree" --segment-kb 100 input.bin earlier/show.ts >/dev/null 2>&1
  sums=$(cat -- earlier/* | md5sum)
}
setup_foreign() {  # a foreign file among the segment names, and no earlier recording
  rm -rf -- foreign
  mkdir -p foreign
  printf 'abc' >foreign/show_3.ts
}
setup_both() {  # the earlier recording and a foreign file among its names
  setup_earlier
  printf 'abc' >earlier/show_20.ts  # the earlier one ends at show_16.ts
  sums=$(cat -- earlier/* | md5sum)
}
setup_input_is_output() {
  rm -rf -- same
  mkdir same
  cp input.bin same/v.bin
  sums=$(md5sum <same/v.bin)
}
untouched() { [ "$(cat -- "$1"/* | md5sum)" = "$sums" ]; }
rows=(
  # setup | name | status | text | list | joins to | kept foreign files | stdin | arguments, ;-separated
  "none|segments from relative paths into new folders|0|done: 1120020 bytes (1.1 MiB) in 5 files|out/new folder/take.ts.parts|input.bin|||--segment-kb;256;--buffer-kb;16;input.bin;out/new folder/take.ts"
  "none|options after the paths|0|file: o:\\after\\take_1.ts|after/take.ts.parts|input.bin|||input.bin;after/take.ts;--segment-kb;256"
  "none|standard input into one file|0|done: 1120020 bytes (1.1 MiB) in 1 file|stdin/take.ts.parts|input.bin||input.bin|-;stdin/take.ts"
  "none|--share-read records the same|0|done: 1120020 bytes|shared/take.ts.parts|input.bin|||--share-read;--segment-kb;512;input.bin;shared/take.ts"
  "none|empty input leaves no file and an empty list|0|done: 0 bytes in 0 files|empty/e.out.parts|empty.bin|||empty.bin;empty/e.out"
  "earlier|a second run is refused and names the list|1|give --overwrite to replace the earlier recording (17 files in|-|-|||--segment-kb;100;second.bin;earlier/show.ts"
  "earlier|--overwrite removes exactly the listed files|0|overwrite: removed the earlier recording's 17 files and its join list|earlier/show.ts.parts|second.bin||second.bin|--overwrite;--segment-kb;256;-;earlier/show.ts"
  "foreign|a foreign file among the segment names is refused|1|show_3.ts\"|-|-|||--segment-kb;100;input.bin;foreign/show.ts"
  "foreign|--overwrite without a list removes nothing|1|no join list|-|-|||--overwrite;--segment-kb;100;input.bin;foreign/show.ts"
  "both|--overwrite keeps a file the list does not name|0|file: o:\\show(1)_20.ts|earlier/show.ts.parts|second.bin|show_20.ts||--overwrite;--segment-kb;20;second.bin;earlier/show.ts"
  "earlier|the input as a segment of OUTPUT is refused|1|a file the recording|-|-|||--overwrite;--segment-kb;100;earlier/show_1.ts;earlier/show.ts"
  "earlier|the input as a segment, differing in case|1|a file the recording|-|-|||--overwrite;--segment-kb;100;earlier/show_1.ts;earlier/SHOW.TS"
  "input_is_output|the input as OUTPUT is refused|1|a file the recording|-|-|||--overwrite;same/v.bin;same/v.bin"
  "input_is_output|the input as OUTPUT, differing in case|1|a file the recording|-|-|||--overwrite;same/v.bin;same/V.BIN"
  "none|a bad value is one line and a hint|2|see tamsrec --help|-|-|||--segment-kb;0;input.bin;bad/x.ts"
  "none|a missing input names what was typed|1|cannot open input \"missing.bin\"|-|-|||missing.bin;missing/x.ts"
  "none|a folder as INPUT says so|1|the input \".\" is a folder|-|-|||.;folder/x.ts"
  "none|one path is not enough|2|the command line has 1|-|-|||input.bin"
)
for row in "${rows[@]}"; do
  IFS='|' read -r setup name want text list joins kept stdin command <<<"$row"
  IFS=';' read -r -a args <<<"$command"
  echo "-- $name: ./tams.sh rec ${args[*]}"
  "setup_$setup"
  log=$work/$(echo "$name" | tr -c 'a-z0-9\n' '_').log
  rec "$log" "${args[@]}" <"${stdin:-/dev/null}"
  check "$name: exits $want" [ "$status" = "$want" ]
  check "$name: says \"$text\"" grep -qF -- "$text" "$log"
  check "$name: prints nothing of Wine's" only_ours "$log"
  check "$name: the inputs are untouched" [ "$(cat input.bin second.bin | md5sum)" = "$inputs_sum" ]
  if [ "$want" = 0 ]; then
    read -r -a foreign <<<"$kept"
    check "$name: the listed files hold their bytes and join back" \
      joins_as_listed "$list" "$joins" "${foreign[@]}"
  fi
  case $setup in
  earlier | both) [ "$want" = 0 ] || check "$name: the earlier recording is untouched" untouched earlier ;;
  foreign) check "$name: the foreign file is untouched" [ "$(cat foreign/show_3.ts)" = abc ] ;;
  input_is_output) check "$name: the input is untouched" [ "$(md5sum <same/v.bin)" = "$sums" ] ;;
  esac
done
check "a refusal does not first say it records" \
  bash -c '! grep -q "^recording: " "$1"' - "$work/a_second_run_is_refused_and_names_the_list.log"
check "each file is named as a Windows and a Linux path" \
  grep -qF "file: o:\\out\\new folder\\take_1.ts  ($work/out/new folder/take_1.ts)" \
  "$work/segments_from_relative_paths_into_new_folders.log"
check "o: is the deepest folder that existed" \
  grep -qF "rec: o: is $work;" "$work/segments_from_relative_paths_into_new_folders.log"
check "the refusal of a bad value has no usage text" \
  bash -c '! grep -q "usage:" "$1"' - "$work/a_bad_value_is_one_line_and_a_hint.log"

# ---- Ctrl-C: the signal goes to the whole process group, as a terminal's does ----

# Polls under a watchdog until the command holds.
await() {  # what command...
  local what=$1 n
  shift
  for n in $(seq 600); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  echo "  gave up waiting for $what"
  return 1
}
holds() { [ "$(stat -c %s -- "$1" 2>/dev/null || echo 0)" = "$2" ]; }
group_of() { ps -o pgid= -p "$1" | tr -d ' '; }
in_bytes=$(stat -c %s input.bin)
# Job control: each job a process group of its own that takes Ctrl-C, as a
# terminal's foreground job does (without it a background job ignores it).
set -m

# In a pipeline: the writer stays open, so only Ctrl-C ends the recording.
rm -rf -- pipe
{ cat input.bin; exec sleep 600; } | "$here/rec.sh" "$tree" - pipe/take.ts >pipe.log 2>&1 &
last=$!
await "the file to hold the input" holds pipe/take.ts "$in_bytes" || true
kill -INT -- "-$(group_of "$last")"
wait "$last" && status=0 || status=$?
sed 's/^/  | /' pipe.log
check "Ctrl-C in a pipeline exits 130" [ "$status" = 130 ]
check "and says how much is in how many files" grep -qE "^interrupted: $in_bytes bytes( \(1.1 MiB\))? in 1 file" pipe.log
check "which the list names and joins back" joins_as_listed pipe/take.ts.parts input.bin

# Alone: standard input from a pipe held open by a writer outside the group.
rm -rf -- alone
mkfifo alone.fifo
exec {feed}<>alone.fifo
"$here/rec.sh" "$tree" --segment-kb 300 - alone/take.ts <alone.fifo >alone.log 2>&1 &
last=$!
cat input.bin >&"$feed" &
await "the last segment" bash -c '[ "$(cat alone/take*.ts 2>/dev/null | wc -c)" = "$1" ]' - "$in_bytes" || true
kill -INT -- "-$(group_of "$last")"
wait "$last" && status=0 || status=$?
exec {feed}>&-
sed 's/^/  | /' alone.log
check "Ctrl-C alone exits 130" [ "$status" = 130 ]
check "and says how much is in how many files" grep -qF "interrupted: $in_bytes bytes (1.1 MiB) in 5 files" alone.log
check "which the list names and joins back" joins_as_listed alone/take.ts.parts input.bin

# ---- SIGKILL: the host dies mid-recording with --coalesce ----

# What gathering gives up is the bytes still in memory: the files left,
# joined in the order they were opened (take.ts, take_1.ts, ...; one that
# holds only the head marker, or nothing yet, counts as empty), are a prefix
# of the stream, never torn and never holding a foreign byte.
stream() { seq -f '%015.0f' 0 99999999; }  # 1.6 GB of numbered lines: never all sent
opened_join() {  # folder output: the join into output; the count of files on stdout
  local folder=$1 n=0 file
  : >"$2"
  for ((;;)); do
    file=$folder/take.ts
    [ "$n" = 0 ] || file=$folder/take_$n.ts
    [ -f "$file" ] || break
    printf 'tamsolite' | cmp -s -- - "$file" || cat -- "$file" >>"$2"
    n=$((n + 1))
  done
  echo "$n"
}
stream_prefix() { cmp -s -- "$1" <(stream | head -c "$(stat -c %s -- "$1")"); }
# Only the recording's files beside its list, and nothing more of them.
only_opened() {  # folder count
  [ "$(find "$1" -maxdepth 1 -type f ! -name take.ts.parts | wc -l)" = "$2" ]
}
prefix_of() { sed -n 's/^rec: o: is .*; c: is \(.*\)\/drive_c$/\1/p' "$1"; }
# No process of the prefix is left once its server has ended by itself.
prefix_ends() {  # prefix
  local p
  [ -n "$1" ] || { echo "  no prefix named"; return 1; }  # never the user's own
  WINEPREFIX=$1 timeout 60 "$wineserver" -w || { WINEPREFIX=$1 "$wineserver" -k; return 1; }
  for p in /proc/[0-9]*; do
    [[ $(readlink -- "$p/exe" 2>/dev/null) == *wine* ]] || continue  # Wine's own processes
    ! tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$1" ||
      { echo "  process ${p#/proc/} is left"; return 1; }
  done
}
await_opened() {  # folder bytes: true once the joined files hold that many
  local joined=$work/await.joined
  opened_join "$1" "$joined" >/dev/null
  [ "$(stat -c %s -- "$joined")" = "$2" ]
}

# Samples at full rate, segments rolling over: killed once the fourth file
# is open, while the source still sends.
rm -rf -- kill_flow
mkfifo kill_flow.fifo
"$here/rec.sh" "$tree" --coalesce --segment-kb 256 --buffer-kb 1 - kill_flow/take.ts \
  <kill_flow.fifo >kill_flow.log 2>&1 &
last=$!
stream >kill_flow.fifo 2>/dev/null &
feeder=$!
await "the fourth file" test -f kill_flow/take_3.ts || true
check "SIGKILL at full rate: the source still sends" kill -0 "$feeder"
kill -KILL -- "-$(group_of "$last")"
wait "$last" && status=0 || status=$?
wait "$feeder" || true  # its reader is gone
sed 's/^/  | /' kill_flow.log
killed_prefix=$(prefix_of kill_flow.log)
files=$(opened_join kill_flow "$work/kill_flow.joined")
check "SIGKILL at full rate: the recorder died of it" [ "$status" = 137 ]
check "and left $files files, four at least" [ "$files" -ge 4 ]
check "and nothing else of its names" only_opened kill_flow "$files"
check "which joined are a prefix of the stream" stream_prefix "$work/kill_flow.joined"
check "of the first three segments at least" \
  [ "$(stat -c %s -- "$work/kill_flow.joined")" -ge $((3 * 262144)) ]
check "and no process of the prefix stays" prefix_ends "$killed_prefix"

# A source that goes quiet after N bytes: the filter's timer writes what is
# gathered, polled for in the files; then the kill, which loses nothing.
quiet_bytes=300007  # two segments of 100 KB and part of a third
stream | head -c "$quiet_bytes" >quiet.bin || true
rm -rf -- kill_quiet
mkfifo kill_quiet.fifo
exec {quiet}<>kill_quiet.fifo  # held open: the recording never sees an end
"$here/rec.sh" "$tree" --coalesce --segment-kb 100 --buffer-kb 1 - kill_quiet/take.ts \
  <kill_quiet.fifo >kill_quiet.log 2>&1 {quiet}>&- &
last=$!
cat quiet.bin >&"$quiet"
check "a quiet source: the files come to hold all $quiet_bytes bytes" \
  await "the timer's write" await_opened kill_quiet "$quiet_bytes"
kill -KILL -- "-$(group_of "$last")"
wait "$last" && status=0 || status=$?
exec {quiet}>&-
sed 's/^/  | /' kill_quiet.log
files=$(opened_join kill_quiet "$work/kill_quiet.joined")
check "SIGKILL when quiet: the recorder died of it" [ "$status" = 137 ]
check "and left 3 files" [ "$files" = 3 ]
check "and nothing else of its names" only_opened kill_quiet "$files"
check "which joined are the bytes sent, all of them" cmp -- "$work/kill_quiet.joined" quiet.bin
check "in the prefix of the killed recording: it kept no lock" \
  [ "$(prefix_of kill_quiet.log)" = "$killed_prefix" ]
check "and no process of the prefix stays" prefix_ends "$killed_prefix"
set +m

# ---- Two recordings at once, each into its own folder ----

# Both have started (their lists exist) before either is fed a byte, and
# each rolls over many times while the other runs. Each pipe's one writer
# is this script, so that closing it ends that recording's input.
rm -rf -- con1 con2
mkfifo con1.fifo con2.fifo
"$here/rec.sh" "$tree" --segment-kb 20 - con1/take.ts <con1.fifo >con1.log 2>&1 &
pid1=$!
exec {hold1}>con1.fifo
await "recording 1 to start" test -f con1/take.ts.parts || true
"$here/rec.sh" "$tree" --segment-kb 20 - con2/take.ts <con2.fifo >con2.log 2>&1 {hold1}>&- &
pid2=$!
exec {hold2}>con2.fifo
await "recording 2 to start" test -f con2/take.ts.parts || true
cat input.bin >&"$hold1"
cat second.bin >&"$hold2"
exec {hold1}>&- {hold2}>&-
wait "$pid1" && status1=0 || status1=$?
wait "$pid2" && status2=0 || status2=$?
sed 's/^/  | /' con1.log con2.log
check "two recordings at once both exit 0" [ "$status1$status2" = 00 ]
check "the first keeps to its folder" joins_as_listed con1/take.ts.parts input.bin
check "the second keeps to its folder" joins_as_listed con2/take.ts.parts second.bin
check "in prefixes of their own" [ "$(grep -h "^rec: o: is" con1.log con2.log | sed 's/.*c: is //' | sort -u | wc -l)" = 2 ]

# ---- ./tams.sh join: a segment moved to a prefix's c:, and lists it refuses ----

mkdir -p joins
printf 'abc' >joins/show.ts
drive_c=$(readlink -f -- "$TAMS_REC_PREFIX/0/dosdevices/c:")
printf 'defg' >"$drive_c/tams-join-test_1.ts"
printf '3\tshow.ts\n4\tc:\\tams-join-test_1.ts\n' >joins/show.ts.parts
"$here/join.sh" joins/show.ts.parts joins/joined >joins.log 2>&1 && status=0 || status=$?
rm -f -- "$drive_c/tams-join-test_1.ts"
check "join finds a segment on a prefix's c:" [ "$status:$(cat joins/joined 2>/dev/null)" = "0:abcdefg" ]
refusals=(
  # the list's text | what join says
  '3\t../show.ts\n|which no recording makes'
  '3\tc:\\rec\\show.ts\n|which no recording makes'
  '5\tshow.ts\n|holds 3 bytes'
  'x\tshow.ts\n|is not BYTES<TAB>PATH'
  '3\tshow.ts|its last line is cut short'
)
for refusal in "${refusals[@]}"; do
  printf "${refusal%%|*}" >joins/bad.parts
  "$here/join.sh" joins/bad.parts joins/never >joins.log 2>&1 && status=0 || status=$?
  check "join refuses \"${refusal%%|*}\": ${refusal#*|}" \
    bash -c '[ "$1" = 1 ] && grep -qF -- "$2" joins.log && [ ! -e joins/never ]' - "$status" "${refusal#*|}"
done
"$here/join.sh" joins/show.ts.parts joins/show.ts >joins.log 2>&1 && status=0 || status=$?
check "join never writes over a file" [ "$status:$(cat joins/show.ts)" = "1:abc" ]

# GStreamer finds no plugins, so the WAVE parser under Wine has no wavparse.
GST_PLUGIN_SYSTEM_PATH_1_0=/nonexistent GST_REGISTRY_1_0=/nonexistent/registry.bin \
  rec parser.log --wav input.bin wave/take.wav
check "with the WAVE parser missing --wav fails" [ "$status" = 1 ]
check "and names the package it needs" grep -qF "gstreamer1.0-plugins-good" parser.log

# Wine's own drives and o:, nothing mounted in or beside the prefixes.
for prefix in "$TAMS_REC_PREFIX"/*/; do
  drives=$(cd "$prefix/dosdevices" && find . -maxdepth 1 -name '?:*' | sort | tr '\n' ' ')
  check "the prefix $prefix has only c:, o: and z: ($drives)" [ "$drives" = "./c: ./o: ./z: " ]
  WINEPREFIX=$prefix "$wineserver" -w 2>/dev/null || true
done
check "nothing is mounted under $base" [ -z "$(findmnt -rn -o TARGET | grep -F "$base" || true)" ]
check "no drives folder beside the prefixes" [ ! -e "$base/drives" ]

[ "$failures" = 0 ] || { echo "$failures failed; the files are in $work"; exit 1; }
rm -rf -- "$work"
