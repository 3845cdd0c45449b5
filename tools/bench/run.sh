#!/usr/bin/env bash
# The benchmarks, one section each; every section adds rows to the table
# printed at the end. Each benchmark program judges its own targets (its
# result lines end with target=... verdict=PASS|MISS); this script runs them
# and shows what they say. Targets live in the benchmarks, never in a test.
#   tools/bench/run.sh REPO_ROOT
# Build trees: build/win64 and build/native unless TAMS_BENCH_WIN64 or
# TAMS_BENCH_NATIVE name others. Sizes: TAMS_BENCH_REPEATS (9),
# TAMS_BENCH_MIB_64K (512), TAMS_BENCH_MIB_1316 (64); the graph section
# TAMS_BENCH_GRAPH_REPEATS (12), TAMS_BENCH_GRAPH_MIB_64K (256),
# TAMS_BENCH_GRAPH_MIB_1316 (32), TAMS_BENCH_WRITER_MIB_1316 (8: the File
# Writer on Wine's allocator manages only some 30 MB/s there),
# TAMS_BENCH_GRAPH_MIB_188 (16), TAMS_BENCH_WRITER_MIB_188 (1), and for the
# eight graphs at once TAMS_BENCH_PAR_MIB_64K (64), TAMS_BENCH_PAR_MIB_1316
# (8), TAMS_BENCH_PAR_MIB_188 (2), each per stream; the rollover section
# TAMS_BENCH_ROLLOVERS (3000); the gathering section TAMS_BENCH_GATHER_MIB_188
# (32), TAMS_BENCH_GATHER_MIB_1316 (64), TAMS_BENCH_GATHER_MIB_64K (256) and
# for the slow destination TAMS_BENCH_SLOW_KIB (256) with
# TAMS_BENCH_SLOW_DELAY_US (1000) per write. The wine_graph32 section runs the graph
# benchmark on the 32-bit tree, build/win32 unless TAMS_BENCH_WIN32 names
# another.
# To add a section: write section_NAME, have it call `row`, list it in
# `sections` below.
set -uo pipefail
root=$(cd "${1:?usage: run.sh REPO_ROOT}" && pwd)
. "$root/cmake/wine-paths.sh"
win64=${TAMS_BENCH_WIN64:-$root/build/win64}
win32=${TAMS_BENCH_WIN32:-$root/build/win32}
native=${TAMS_BENCH_NATIVE:-$root/build/native}
repeats=${TAMS_BENCH_REPEATS:-9}
mib64k=${TAMS_BENCH_MIB_64K:-512}
mib1316=${TAMS_BENCH_MIB_1316:-64}
graphRepeats=${TAMS_BENCH_GRAPH_REPEATS:-12}
graphMib64k=${TAMS_BENCH_GRAPH_MIB_64K:-256}
graphMib1316=${TAMS_BENCH_GRAPH_MIB_1316:-32}
writerMib1316=${TAMS_BENCH_WRITER_MIB_1316:-8}
graphMib188=${TAMS_BENCH_GRAPH_MIB_188:-16}
writerMib188=${TAMS_BENCH_WRITER_MIB_188:-1}
parMib64k=${TAMS_BENCH_PAR_MIB_64K:-64}
parMib1316=${TAMS_BENCH_PAR_MIB_1316:-8}
parMib188=${TAMS_BENCH_PAR_MIB_188:-2}
rollovers=${TAMS_BENCH_ROLLOVERS:-3000}
gatherMib188=${TAMS_BENCH_GATHER_MIB_188:-32}
gatherMib1316=${TAMS_BENCH_GATHER_MIB_1316:-64}
gatherMib64k=${TAMS_BENCH_GATHER_MIB_64K:-256}
slowKib=${TAMS_BENCH_SLOW_KIB:-256}
slowDelayUs=${TAMS_BENCH_SLOW_DELAY_US:-1000}

# TAMS_BENCH_SECTIONS picks some of them, e.g. "wine_rollover".
read -r -a sections <<<"${TAMS_BENCH_SECTIONS:-wine_throughput wine_gather wine_graph wine_graph32 wine_rollover wine_ring wine_duration wine_allocator native_cost}"

rows=()
errors=0

# row MEASURE VALUE [TARGET [VERDICT]]
row() { rows+=("$(printf '%-52s %10s  %-9s %s' "$1" "$2" "${3:-}" "${4:-}")"); }

# field LINE KEY: the value of KEY=value in a "result ..." line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

# judged MEASURE VALUE LINE: a row with the target and verdict that the
# benchmark printed on LINE; a judged line without them is an error.
judged() {
  local target verdict
  target=$(field "$3" target | sed -E 's/^(>=|<=)/\1 /')
  verdict=$(field "$3" verdict)
  if [ -z "$verdict" ]; then fail "$1" "the benchmark gave no verdict"; return; fi
  row "$1" "$2" "$target" "$verdict"
}

fail() {
  row "$1" "ERROR" "" "$2"
  errors=$((errors + 1))
}

# wine_bench PREFIX LOG EXE [ARG...]: runs a benchmark program in PREFIX with
# its output in LOG, a file and not a pipe (the prefix's server outlives the
# program and would keep a pipe open), then waits for the server to end.
# Returns the program's exit status.
wine_bench() {
  local prefix=$1 log=$2 status=0
  shift 2
  "$root/cmake/wine-run.sh" --prefix="$prefix" "$@" >"$log" 2>&1 || status=$?
  WINEPREFIX=$prefix timeout 60 "$wineserver" -w 2>/dev/null || true
  return "$status"
}

# ---- Under Wine: the engine's write path against a raw WriteFile loop ----
# One process, the same buffers, the same folder on c:, both files grown in
# alternating chunks (see ThroughputBench.cpp for why only the writes are
# timed).
section_wine_throughput() {
  echo "== Wine: engine Receive vs raw WriteFile, $repeats repeats"
  local exe=$win64/tools/bench/bench_throughput.exe
  local prefix=$win64/wineprefix
  local log=$win64/bench-throughput.log
  if [ ! -f "$exe" ]; then fail "Wine throughput" "no $exe"; return; fi
  rm -rf "$prefix/drive_c/tamsbench"
  local status=0
  wine_bench "$prefix" "$log" "$exe" 'c:\tamsbench' "$repeats" 256 "65536:$mib64k" "1316:$mib1316" ||
    status=$?
  rm -rf "$prefix/drive_c/tamsbench"
  tr -d '\r' <"$log" | grep -v '^result' || true
  local line size label raw engine ratio spread
  for size in 65536 1316; do
    label="Wine $size B"
    line=$(tr -d '\r' <"$log" | grep "^result size=$size " || true)
    if [ -z "$line" ]; then fail "$label" "exit $status, see $log"; continue; fi
    raw=$(field "$line" raw)
    engine=$(field "$line" engine)
    ratio=$(field "$line" ratio)
    spread="$(field "$line" ratio_min)..$(field "$line" ratio_max)"
    row "$label: raw WriteFile, MB/s (median)" "$raw"
    row "$label: engine Receive, MB/s (median)" "$engine"
    if [ "$size" = 65536 ]; then
      judged "$label: engine / raw (median; $spread)" "$ratio" "$line"
    else
      row "$label: engine / raw (median; $spread)" "$ratio" "(none)"
    fi
  done
}

# ---- Under Wine: gathering against the default path and a bare loop ----
# One process; each repeat writes the same samples the three ways in turn
# (see GatherBench.cpp), then a slow destination both ways.
section_wine_gather() {
  echo "== Wine: gathering vs the default path vs a bare per-sample loop, $repeats repeats"
  local exe=$win64/tools/bench/bench_gather.exe
  local prefix=$win64/wineprefix
  local log=$win64/bench-gather.log
  if [ ! -f "$exe" ]; then fail "Wine gathering" "no $exe"; return; fi
  rm -rf "$prefix/drive_c/tamsgather"
  local status=0
  wine_bench "$prefix" "$log" "$exe" 'c:\tamsgather' "$repeats" "188:$gatherMib188" \
    "1316:$gatherMib1316" "65536:$gatherMib64k" "slow=188:$slowKib:$slowDelayUs" || status=$?
  rm -rf "$prefix/drive_c/tamsgather"
  tr -d '\r' <"$log" | grep -v '^result\|^writes' || true
  local line size writes
  for size in 188 1316 65536; do
    line=$(tr -d '\r' <"$log" | grep "^result size=$size " || true)
    if [ -z "$line" ]; then fail "Wine gathering $size B" "exit $status, see $log"; continue; fi
    row "Wine gathering $size B: bare loop / plain / gathered, MB/s" \
      "$(field "$line" raw)/$(field "$line" plain)/$(field "$line" gathered)"
    if [ "$size" = 65536 ]; then
      judged "Wine gathering $size B: gathered / plain" "$(field "$line" gathered_plain)" "$line"
    else
      judged "Wine gathering $size B: gathered / bare loop" "$(field "$line" gathered_raw)" "$line"
    fi
    writes=$(tr -d '\r' <"$log" | grep "^writes size=$size " || true)
    row "Wine gathering $size B: WriteFile calls per MiB, plain/gathered" \
      "$(field "$writes" plain_per_mib)/$(field "$writes" gathered_per_mib)"
  done
  line=$(tr -d '\r' <"$log" | grep "^result slow " || true)
  if [ -z "$line" ]; then fail "Wine slow destination" "exit $status, see $log"; return; fi
  row "Wine slow destination ($slowDelayUs us/write), writes plain/gathered" \
    "$(field "$line" plain_writes)/$(field "$line" gathered_writes)"
  judged "Wine slow destination, 188 B: plain s / gathered s" "$(field "$line" speedup)" "$line"
}

# ---- Under Wine: a real graph into the filter, the File Writer and a loop ----
# Run to EC_COMPLETE for the graphs, the writes for the loop; every file read
# back sample by sample (see GraphBench.cpp). Then eight graphs at once
# against eight loops in eight threads.
# graph_bench TREE LABEL: runs the benchmark of one build tree.
graph_bench() {
  local tree=$1 tag=$2
  echo "== Wine$tag: graph into the filter vs the File Writer vs raw WriteFile, $graphRepeats repeats"
  local exe=$tree/tools/bench/bench_graph.exe
  local module=$tree/TamsFileWrite.ax
  local prefix=$tree/wineprefix  # its own: the 64-bit tree's may predate the 32-bit Wine
  local log=$tree/bench-graph.log
  if [ ! -f "$exe" ] || [ ! -f "$module" ]; then fail "Wine graph$tag" "no $exe or $module"; return; fi
  rm -rf "$prefix/drive_c/tamsgraph"
  # Another tree than the 64-bit one is held to the 64-bit module's
  # single-stream ratios in its last log (this run's when both sections run).
  local references=() size line
  if [ "$tree" != "$win64" ] && [ -f "$win64/bench-graph.log" ]; then
    for size in 65536 1316 188; do
      line=$(tr -d '\r' <"$win64/bench-graph.log" | grep "^result mixed size=$size streams=1 " || true)
      [ -z "$line" ] || references+=("ref=$size:$(field "$line" ours_raw)")
    done
  fi
  local status=0
  wine_bench "$prefix" "$log" "$exe" "$module" 'c:\tamsgraph' "$graphRepeats" \
    "65536:$graphMib64k" "1316:$graphMib1316:$writerMib1316" "188:$graphMib188:$writerMib188" \
    "par=65536:$parMib64k" "par=1316:$parMib1316" "par=188:$parMib188" "${references[@]}" ||
    status=$?
  rm -rf "$prefix/drive_c/tamsgraph"
  tr -d '\r' <"$log" | grep -v '^result\|^breakdown\|^phases' || true
  local label spread writerMib b
  for size in 65536 1316 188; do
    label="graph$tag $size B"
    line=$(tr -d '\r' <"$log" | grep "^result size=$size " || true)
    if [ -z "$line" ]; then fail "$label" "exit $status, see $log"; continue; fi
    writerMib=$(awk -v b="$(field "$line" writer_bytes)" 'BEGIN { printf "%.0f", b / 1048576 }')
    spread="$(field "$line" ours_raw_min)..$(field "$line" ours_raw_max)"
    row "$label: raw WriteFile loop, MB/s" "$(field "$line" raw)"
    row "$label: this filter, MB/s" "$(field "$line" ours)"
    row "$label: File Writer ($writerMib MiB), MB/s" "$(field "$line" writer)"
    # Separate runs, each from Run to EC_COMPLETE: their spread is the host's
    # drift; the targets are judged on the interleaved runs below.
    row "$label: filter / raw, separate runs ($spread)" "$(field "$line" ours_raw)"
    row "$label: filter / File Writer" "$(field "$line" ours_writer)"
    row "$label: delivery loop alone / raw" "$(field "$line" loop_raw)"
    row "$label: graph start + completion, ms per run" "$(field "$line" graph_ms)"
  done
  for size in 65536 1316 188; do
    label="graph$tag 8 at once, $size B"
    line=$(tr -d '\r' <"$log" | grep "^result par size=$size " || true)
    if [ -z "$line" ]; then fail "$label" "exit $status, see $log"; continue; fi
    spread="$(field "$line" ours_raw_min)..$(field "$line" ours_raw_max)"
    row "$label: 8 raw loops, MB/s" "$(field "$line" raw)"
    row "$label: 8 filters, MB/s" "$(field "$line" ours)"
    row "$label: filters / loops, separate runs ($spread)" "$(field "$line" ours_raw)"
  done
  # The same ratios with the raw writes interleaved chunk by chunk in the
  # source's own thread: the figure that drifts least from run to run, and
  # the one the benchmark judges (GraphBench.cpp says against what).
  local streams
  for streams in 1 8; do
    for size in 65536 1316 188; do
      label="graph$tag interleaved x$streams, $size B"
      line=$(tr -d '\r' <"$log" | grep "^result mixed size=$size streams=$streams " || true)
      if [ -z "$line" ]; then fail "$label" "exit $status, see $log"; continue; fi
      spread="$(field "$line" ours_raw_min)..$(field "$line" ours_raw_max)"
      judged "$label: filter / raw ($spread)" "$(field "$line" ours_raw)" "$line"
    done
  done
  # Where a sample's time goes outside the platform call, measured share by
  # share (one profiled run each, clock reads taken off).
  echo "  per sample, us:       WriteFile  raw-loop  (own thread)  GetBuffer  release  source  Receive-outside  pin  engine"
  for size in 65536 1316 188; do
    b=$(tr -d '\r' <"$log" | grep "^breakdown size=$size " || true)
    [ -z "$b" ] && continue
    printf '  %-20s %10s %9s %13s %10s %8s %7s %16s %5s %7s\n' "$size B" \
      "$(field "$b" writefile_us)" "$(field "$b" raw_writefile_us)" \
      "$(field "$b" raw_thread_writefile_us)" "$(field "$b" getbuffer_us)" \
      "$(field "$b" release_us)" "$(field "$b" source_us)" "$(field "$b" receive_outside_us)" \
      "$(field "$b" pin_us)" "$(field "$b" engine_us)"
  done
  tr -d '\r' <"$log" | grep '^breakdown_writer' | sed 's/^/  /' || true
  # The same sample's time from interleaved phases (no clock per call): the
  # raw write, then from the allocator's sample, the pin and engine paused
  # alone (no system call between), paused followed by the raw write, and the
  # filter writing.
  echo "  interleaved, us:      raw-write  from-sample  paused-alone  paused+raw-write  filter"
  for size in 65536 1316 188; do
    b=$(tr -d '\r' <"$log" | grep "^phases size=$size " || true)
    [ -z "$b" ] && continue
    printf '  %-20s %10s %12s %13s %17s %7s\n' "$size B" "$(field "$b" raw_us)" \
      "$(field "$b" sample_raw_us)" "$(field "$b" paused_us)" "$(field "$b" paused_raw_us)" \
      "$(field "$b" filter_us)"
  done
}

section_wine_graph() { graph_bench "$win64" ""; }
section_wine_graph32() { graph_bench "$win32" " (32-bit)"; }

# ---- Under Wine: a segment rollover against a bare create ----
# rollover_bench NAME FOLDER: runs the 64-bit tree's bench_NAME.exe with a
# fresh c:\FOLDER and $rollovers, its log in bench-NAME.log; shows the log
# but its result and call lines, and leaves the result line in
# $result_line. Fails (a row, and status 1) when there is none.
rollover_bench() {
  local exe=$win64/tools/bench/bench_$1.exe
  local prefix=$win64/wineprefix
  local log=$win64/bench-$1.log
  result_line=
  if [ ! -f "$exe" ]; then fail "Wine $1" "no $exe"; return 1; fi
  rm -rf "$prefix/drive_c/$2"
  local status=0
  wine_bench "$prefix" "$log" "$exe" "c:\\$2" "$rollovers" || status=$?
  rm -rf "$prefix/drive_c/$2"
  tr -d '\r' <"$log" | grep -v '^result\|^call' || true
  result_line=$(tr -d '\r' <"$log" | grep "^result " || true)
  if [ -z "$result_line" ]; then fail "$1" "exit $status, see $log"; return 1; fi
}

section_wine_rollover() {
  echo "== Wine: segment rollover vs CloseHandle + CreateFileW + 9-byte write, $rollovers each"
  rollover_bench rollover tamsroll || return
  local line=$result_line
  row "rollover: NextSegment, us (median)" "$(field "$line" engine_us)"
  row "rollover: bare close+create+marker, us (median)" "$(field "$line" bare_us)"
  judged "rollover: NextSegment / bare" "$(field "$line" ratio)" "$line"
  # Where a rollover's time goes, call by call (the traced arm).
  echo "  per rollover, by storage call (median us; calls):"
  tr -d '\r' <"$log" | grep '^call ' | while read -r call; do
    printf '  %10s  %-24s %s\n' "$(field "$call" us_per_rollover)" "$(field "$call" name | tr _ ' ')" \
      "x$(field "$call" calls)"
  done
}

# ---- Under Wine: a rollover that deletes the ring's oldest file ----
section_wine_ring() {
  echo "== Wine: rollover with the ring's deletion vs without, $rollovers each"
  rollover_bench ring tamsring || return
  local line=$result_line
  row "ring: rollover without deletion, us (median)" "$(field "$line" plain_us)"
  row "ring: rollover deleting the oldest, us (median)" "$(field "$line" ring_us)"
  judged "ring: rollover deleting / not deleting" "$(field "$line" ratio)" "$line"
}

# ---- Under Wine: the 188-byte graph with a segment duration set ----
section_wine_duration() {
  echo "== Wine: real graph, 188-byte samples, interleaved, with and without a duration set"
  local exe=$win64/tools/bench/bench_graph.exe
  local module=$win64/TamsFileWrite.ax
  local prefix=$win64/wineprefix
  local log=$win64/bench-duration.log
  if [ ! -f "$exe" ]; then fail "Wine duration" "no $exe"; return; fi
  local status=0
  wine_bench "$prefix" "$log" "$exe" "$module" 'c:\tamsdur' "$graphRepeats" "dur=188:$graphMib188" ||
    status=$?
  local line
  line=$(tr -d '\r' <"$log" | grep "^result duration " || true)
  if [ -z "$line" ]; then fail "duration graph" "exit $status, see $log"; return; fi
  row "graph 188 B: filter / raw, no duration" "$(field "$line" plain)"
  row "graph 188 B: filter / raw, a duration set" "$(field "$line" timed)"
  judged "graph 188 B: with a duration / without" "$(field "$line" timed_plain)" "$line"
}

# ---- Under Wine: GetBuffer and Release, ours against Wine's allocator ----
# Figures for reading, no targets: one thread, two threads through a queue,
# and the queue alone (see AllocatorBench.cpp).
section_wine_allocator() {
  echo "== Wine: allocator GetBuffer + Release, ours vs Wine's"
  local exe=$win64/tools/bench/bench_allocator.exe
  local prefix=$win64/wineprefix
  local log=$win64/bench-allocator.log
  if [ ! -f "$exe" ]; then fail "Wine allocator" "no $exe"; return; fi
  local status=0
  wine_bench "$prefix" "$log" "$exe" || status=$?
  tr -d '\r' <"$log" | grep -v '^result' || true
  local line kind size label
  line=$(tr -d '\r' <"$log" | grep "^result queue " || true)
  if [ -z "$line" ]; then fail "allocator" "exit $status, see $log"; return; fi
  row "allocator: queue hand-over alone, ns/sample" "$(field "$line" ns)" "(none)"
  for kind in ours wines; do
    for size in 1316 65536; do
      label="allocator $kind $size B"
      line=$(tr -d '\r' <"$log" | grep "^result kind=$kind size=$size " || true)
      if [ -z "$line" ]; then fail "$label" "exit $status, see $log"; continue; fi
      row "$label: GetBuffer+Release, ns/pair" "$(field "$line" single_ns)" "(none)"
      row "$label: two threads, ns/sample" "$(field "$line" passed_ns)" "(none)"
    done
  done
}

# ---- Natively: instructions per buffer on a null storage ----
# Counted only inside Receive and not inside the null write; two counts of
# writes, so that the first call's one-time costs cancel.
section_native_cost() {
  echo "== Native: instructions per Write on a null storage (callgrind)"
  local exe=$native/tools/bench/bench_write_cost
  local out=$native/bench-cost
  local small=1000 large=21000
  if [ ! -x "$exe" ]; then fail "native cost" "no $exe"; return; fi
  if ! command -v valgrind >/dev/null; then fail "native cost" "valgrind is not installed"; return; fi
  mkdir -p "$out"

  # count MODE N TOGGLE...: the instructions collected in one run.
  count() {
    local mode=$1 n=$2 file=$out/callgrind.$1.$2
    shift 2
    local toggles=() name
    for name in "$@"; do toggles+=("--toggle-collect=$name"); done
    valgrind --tool=callgrind --callgrind-out-file="$file" "${toggles[@]}" \
      "$exe" "$mode" "$n" >"$file.log" 2>&1 || { echo "error: see $file.log" >&2; return 1; }
    sed -n 's/^summary: //p' "$file"
  }
  local receive=('tams::CDumpEngine::Receive(*' 'tams::bench::CNullStorage::WriteData(*')
  local locks=('tams::bench::TakeBothLocks(*')
  local r1 r2 l1 l2
  r1=$(count receive $small "${receive[@]}") && r2=$(count receive $large "${receive[@]}") &&
    l1=$(count locks $small "${locks[@]}") && l2=$(count locks $large "${locks[@]}") || {
    fail "native cost" "callgrind failed, see $out"
    return
  }
  local line
  line=$("$exe" judge $small $large "$r1" "$r2" "$l1" "$l2" | grep '^result ' || true)
  if [ -z "$line" ]; then fail "native cost" "$exe judge gave no result"; return; fi
  judged "native: instructions per Receive (null write out)" "$(field "$line" per)" "$line"
  row "native: of which the two locks alone" "$(field "$line" locks)"
  row "native: the rest of the write path" "$(field "$line" rest)"

  # Where they go, per buffer (self cost, the large run over its writes).
  echo "  instructions per buffer by function (self):"
  callgrind_annotate --auto=no --inclusive=no --threshold=100 "$out/callgrind.receive.$large" 2>/dev/null |
    awk -v n=$large '
      /file:function/ { on = 1; next }
      on && /^$/ && seen { exit }
      on && /^ *[0-9][0-9,]* / {
        seen = 1
        c = $1; gsub(",", "", c)
        line = $0; sub(/^ *[0-9,]+ +(\([^)]*\) +)?/, "", line); sub(/ \[[^]]*\]$/, "", line); sub(/@@GLIBC[^ ]*/, "", line)
        split(line, part, ":"); file = part[1]; sub(/.*\//, "", file)
        fn = substr(line, length(part[1]) + 2)
        if (c / n >= 1) printf "  %8.1f  %s  (%s)\n", c / n, fn, file
      }'
  if [ "$(field "$line" verdict)" != PASS ]; then
    echo "  full profile: callgrind_annotate $out/callgrind.receive.$large"
  fi
}

for section in "${sections[@]}"; do "section_$section"; echo; done
# Its server ends here; a prefix the tests laid out loses its volumes too.
for tree in "$win64" "$win32"; do
  "$root/tests/wine/prefix.sh" teardown "$tree/wineprefix" >/dev/null 2>&1 || true
done

echo "== Summary"
printf '%-52s %10s  %-9s %s\n' "measure" "value" "target" "verdict"
printf '%s\n' "${rows[@]}"
[ "$errors" = 0 ]
