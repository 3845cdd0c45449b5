#!/usr/bin/env bash
# Driver for building, testing and measuring the filter.
#   ./tams.sh test    install what is missing, build every configuration, run every test
#   ./tams.sh build   build both Windows modules (build/win64, build/win32) and the native engine
#   ./tams.sh bench   throughput and per-buffer cost benchmarks
#   ./tams.sh demo [FILE]  record a generated stream (or FILE) with tamsrec into segments and check them
#   ./tams.sh rec [options] INPUT OUTPUT  record INPUT (a file, or - for standard input) to
#                     OUTPUT, Linux paths both, with tamsrec under Wine (--help: the options)
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

packages=(cmake make g++ googletest g++-mingw-w64-x86-64-posix wine64 clang libclang-rt-14-dev clang-format
          valgrind xvfb xdotool dosfstools gstreamer1.0-plugins-good imagemagick
          wine32:i386 g++-mingw-w64-i686-posix gstreamer1.0-plugins-good:i386)

ensure_packages() {
  local missing=() pkg
  for pkg in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "tams: installing ${missing[*]}"
  local sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  # The 32-bit loader and the 32-bit WAVE parser come from the i386 archive.
  if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

jobs=${TAMS_JOBS:-$(nproc)}  # TAMS_JOBS=N on a shared machine

build_preset() {
  echo "tams: building $1 (log: build/$1.log)"
  cmake --preset "$1" >/dev/null
  cmake --build "build/$1" -j"$jobs" >"build/$1.log" 2>&1 || { tail -40 "build/$1.log"; return 1; }
}

passed=0
failed=0
skipped=0

# Test cases that GoogleTest skipped inside programs that ctest counts as
# passed (ctest's own skips, named in $2, are counted apart).
inner_skips() {  # ctest-log skipped-names
  awk -v skipped="$2" '
    BEGIN { n = split(skipped, list, "\n"); for (i = 1; i <= n; i++) out[list[i]] = 1 }
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); count = 0 }
    /^\[  SKIPPED \] [0-9]+ tests?, listed below:/ { count = $4 }
    /^Test Passed\.$/ { if (!(name in out)) total += count; count = 0 }
    END { print total + 0 }' "$1" 2>/dev/null || echo 0
}

# Runs one configuration's tests and adds them to the totals.
run_ctest() {
  local preset=$1; shift
  local log="build/$preset-test.log" status=0
  (cd "build/$preset" && ctest --output-on-failure "$@") >"$log" 2>&1 || status=$?
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -z "$line" ]; then
    echo "tams: $preset: ctest gave no result"; tail -40 "$log"; failed=$((failed + 1)); return
  fi
  local fail total
  fail=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  # ctest counts its skipped tests as passed and lists them as not run.
  local names skip inner
  names=$(awk '/^The following tests did not run:/ { on = 1; next } on && /^$/ { on = 0 }
               on && / \((Skipped|Disabled)\)$/ {
                 sub(/^[[:space:]]*[0-9]+ - /, ""); sub(/ \([A-Za-z]+\)$/, ""); print }' "$log")
  skip=$(grep -c . <<<"$names" || true)
  inner=$(inner_skips "build/$preset/Testing/Temporary/LastTest.log" "$names")
  passed=$((passed + total - fail - skip))
  failed=$((failed + fail))
  skipped=$((skipped + skip))
  local extra=""
  [ "$skip" = 0 ] || extra+=", $skip skipped"
  local cases="test cases"
  [ "$inner" != 1 ] || cases="test case"
  [ "$inner" = 0 ] || extra+=", $inner $cases skipped inside passing tests"
  echo "tams: $preset: $line$extra"
  if [ "$status" != 0 ] || [ "$fail" != 0 ]; then
    grep -E -A30 'FAILED|Failed|\*\*\*' "$log" | head -80
  fi
}

# The test suite's prefixes lose their mounts and loop devices however a run
# ends; each test tree's own fixture tears down too when ctest ends normally.
teardown_prefixes() {
  local prefix
  for prefix in build/*/wineprefix; do
    [ -d "$prefix" ] || continue
    tests/wine/prefix.sh teardown "$prefix" >/dev/null 2>&1 || true
  done
}

# Every C and C++ source against .clang-format: one check, failed when any
# file is off it (the files are named). Outside a git checkout there is no
# list of sources, and nothing is checked.
check_format() {
  local files=() off=() f
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null)
  [ ${#files[@]} -gt 0 ] || return 0
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || off+=("$f")
  done
  if [ ${#off[@]} -eq 0 ]; then
    echo "tams: format: ${#files[@]} sources as .clang-format says"
    passed=$((passed + 1))
  else
    echo "tams: format: off .clang-format (clang-format -i to mend): ${off[*]}"
    failed=$((failed + 1))
  fi
}

case "${1:-}" in
test)
  trap teardown_prefixes EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  ensure_packages
  for preset in native asan tsan fuzz tsa win64 win32; do build_preset "$preset"; done
  run_ctest native -j"$jobs"
  run_ctest asan -j"$jobs"
  run_ctest tsan -j"$jobs"
  run_ctest fuzz
  run_ctest tsa -j"$jobs"
  # One Wine prefix per tree with shared drives: these run one at a time.
  run_ctest win64 -j1
  run_ctest win32 -j1
  check_format
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" = 0 ]
  ;;
build)
  ensure_packages
  build_preset native
  build_preset win64
  build_preset win32
  echo "tams: built build/win64, build/win32 and build/native"
  ;;
bench)
  ensure_packages
  build_preset native
  build_preset win64
  exec tools/bench/run.sh "$root"
  ;;
demo)
  ensure_packages
  build_preset win64
  input=()
  if [ $# -ge 2 ]; then  # named from where the command was given, before the cd above
    input=("$(cd "$OLDPWD" && realpath -m -- "$2")")
  fi
  exec tools/demo/run.sh "$root" "${input[@]}"
  ;;
rec)
  shift
  ensure_packages
  echo "tams: building win64: the module and tamsrec.exe (log: build/win64.log)"
  cmake --preset win64 >/dev/null
  cmake --build build/win64 -j"$jobs" --target TamsFileWrite tamsrec >build/win64.log 2>&1 ||
    { tail -40 build/win64.log; exit 1; }
  cd "$OLDPWD"  # the paths are named from where the command was given
  exec "$root/tools/tamsrec/rec.sh" "$root/build/win64" "$@"
  ;;
*)
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
  ;;
esac
