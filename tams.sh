#!/usr/bin/env bash
# Driver for building, testing and measuring the filter.
#   ./tams.sh test    install what is missing, build every configuration, run every test
#   ./tams.sh test [PRESET...] [--filter REGEX]  build and run only the presets named
#                     (native asan tsan fuzz tsa win64 win32, and format for the format
#                     check), and of their tests only those whose ctest name matches REGEX
#   ./tams.sh build   build both Windows modules (build/win64, build/win32) and the native engine
#   ./tams.sh bench   throughput and per-buffer cost benchmarks
#   ./tams.sh demo [FILE]  record a generated stream (or FILE) with tamsrec into segments and check them
#   ./tams.sh rec [options] INPUT OUTPUT  record INPUT (a file, or - for standard input) to
#                     OUTPUT, Linux paths both, with tamsrec under Wine (--help: the options)
#   ./tams.sh join LIST FILE  join a recording from its join list (OUTPUT.parts) into FILE
# Paths of a machine laid out otherwise than Debian: TAMS_GTEST_SOURCE_DIR,
# TAMS_WINE64, TAMS_WINE32, TAMS_WINESERVER (see CMakeLists.txt).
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

# Every configuration that `test` builds and runs, in this order.
presets=(native asan tsan fuzz tsa win64 win32)

# A Windows tree's tests share the tree's one Wine prefix.
wine_tree() { [[ $1 == win* ]]; }

# The paths given in the environment reach the build as cache variables.
cache_args() {
  local name
  for name in TAMS_GTEST_SOURCE_DIR TAMS_WINE64 TAMS_WINE32 TAMS_WINESERVER; do
    [ -z "${!name:-}" ] || echo "-D$name=${!name}"
  done
}

build_preset() {
  echo "tams: building $1 (log: build/$1.log)"
  local args
  mapfile -t args < <(cache_args)
  cmake --preset "$1" "${args[@]}" >/dev/null
  cmake --build "build/$1" -j"$jobs" >"build/$1.log" 2>&1 || { tail -40 "build/$1.log"; return 1; }
}

passed=0
failed=0
skipped=0
skipped_names=()

# unxml: the text of an XML attribute's value.
unxml() {
  sed -e 's/&#x0A;/ /g; s/&#x0D;//g; s/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g' \
      -e "s/&apos;/'/g; s/&amp;/\&/g"
}

# ctest's JUnit report as lines "STATUS<tab>NAME<tab>WHY": run, fail,
# skipped (SKIP_RETURN_CODE or SKIP_REGULAR_EXPRESSION) and notrun (a test
# that could not start, which ctest counts as failed).
junit_cases() {
  awk '
    function attr(line, key,   v) {
      if (!match(line, " " key "=\"[^\"]*\"")) return ""
      v = substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
      return v
    }
    function emit() { if (name != "") print status "\t" name "\t" why; name = "" }
    /^[\t ]*<testcase / {
      emit(); name = attr($0, "name"); status = attr($0, "status"); why = ""
    }
    /^[\t ]*<skipped / && name != "" {
      why = attr($0, "message")
      status = (why ~ /^SKIP_/) ? "skipped" : "notrun"
    }
    END { emit() }' "$1" | unxml
}

# The test cases GoogleTest skipped, from the XML reports its programs left
# in a folder (GTEST_OUTPUT): "skipped<tab>NAME<tab>WHY" each. A program that
# runs more than once leaves PROGRAM_1.xml and on.
gtest_skips() {
  local xml
  for xml in "$1"/*.xml; do
    [ -f "$xml" ] || continue
    awk -v program="$(basename "$xml" .xml | sed -E 's/_[0-9]+$//')" '
      function attr(line, key) {
        if (!match(line, " " key "=\"[^\"]*\"")) return ""
        return substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
      }
      /<testcase / {
        name = attr($0, "classname") "." attr($0, "name")
        pending = attr($0, "result") == "skipped"
      }
      /<skipped / && pending {
        why = attr($0, "message"); sub(/^[^&]*&#x0A;/, "", why)  # the file and line first
        print "skipped\t" name "\t" program ": " why; pending = 0
      }' "$xml"
  done | unxml
}

# Runs one configuration's tests (ctest's further arguments after the
# preset) and adds them to the totals; its own line gives them and names
# each case that failed or was skipped, with ctest's or GoogleTest's reason.
run_ctest() {
  local preset=$1; shift
  local tree=$root/build/$preset log=$root/build/$preset-test.log
  local junit=$tree/Testing/tams-junit.xml reports=$tree/Testing/gtest-reports
  local status=0 output
  rm -rf "$reports" "$junit"
  mkdir -p "$reports"
  # Every GoogleTest program writes its own report, a Windows path for a
  # program under Wine (z: is the host's root).
  output=$reports/
  if wine_tree "$preset"; then output="Z:${output//\//\\}"; fi
  (cd "$tree" && GTEST_OUTPUT="xml:$output" ctest --output-on-failure --output-junit "$junit" "$@") \
    >"$log" 2>&1 || status=$?
  if [ ! -s "$junit" ]; then
    echo "tams: $preset: ctest gave no result (log: build/$preset-test.log)"; tail -40 "$log"
    failed=$((failed + 1)); return
  fi
  local cases=() inner=() line kind name why
  mapfile -t cases < <(junit_cases "$junit")
  mapfile -t inner < <(gtest_skips "$reports")
  local pass=0 fail=0 skip=0 fixtures=0 failures=() skips=()
  declare -A reason=() seen=() named=()
  # The tests the filter named, without the fixtures ctest adds for them
  # (-FA): a fixture it pulled in (the Wine prefix's setup and teardown)
  # runs, and is counted only when it does not pass.
  while IFS= read -r name; do named[$name]=1; done < <(
    cd "$tree" && ctest -N -FA '.*' "$@" | sed -n 's/^ *Test *#[0-9]*: //p')
  for line in "${inner[@]}"; do
    IFS=$'\t' read -r kind name why <<<"$line"
    [ "$kind" = skipped ] && reason[$name]=$why
  done
  for line in "${cases[@]}"; do
    IFS=$'\t' read -r kind name why <<<"$line"
    case $kind in
    run) if [ -n "${named[$name]:-}" ]; then pass=$((pass + 1)); else fixtures=$((fixtures + 1)); fi ;;
    fail) fail=$((fail + 1)); failures+=("$name") ;;
    notrun) fail=$((fail + 1)); failures+=("$name (not run: $why)") ;;
    skipped) skip=$((skip + 1)); skips+=("$name (${reason[$name]:-$why})"); seen[$name]=1 ;;
    esac
  done
  # A case that ctest itself saw skip (one case, one ctest test) counts once.
  local within=0
  for line in "${inner[@]}"; do
    IFS=$'\t' read -r kind name why <<<"$line"
    [ -z "${seen[$name]:-}" ] || continue
    seen[$name]=1
    within=$((within + 1)); skips+=("$name ($why)")
  done
  passed=$((passed + pass))
  failed=$((failed + fail))
  skipped=$((skipped + skip + within))
  local extra="" counted=$((${#cases[@]} - fixtures))
  [ "$within" = 0 ] || extra=", $within of them inside passing programs"
  [ "$fixtures" = 0 ] || extra+="; $fixtures fixtures they need passed, not counted"
  echo "tams: $preset: $counted tests: $pass passed, $fail failed, $((skip + within)) skipped$extra"
  if [ "$counted" = 0 ]; then
    echo "tams: $preset: no test matched"; failed=$((failed + 1))
  fi
  for name in "${skips[@]}"; do echo "tams:   skipped: $name"; skipped_names+=("$preset: $name"); done
  for name in "${failures[@]}"; do echo "tams:   FAILED: $name"; done
  if [ "$fail" != 0 ] || { [ "$status" != 0 ] && [ ${#cases[@]} != 0 ]; }; then
    # Only the start of the output; head closing the pipe must not end the run.
    { grep -E -A30 'FAILED|Failed|\*\*\*' "$log" || true; } | head -80 || true
    echo "tams: $preset: the whole output is in build/$preset-test.log"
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
  shift
  chosen=() filter=()
  while [ $# -gt 0 ]; do
    case $1 in
    --filter) [ $# -ge 2 ] || { echo "tams: --filter needs a regular expression" >&2; exit 2; }
      filter=(-R "$2"); shift ;;
    --filter=*) filter=(-R "${1#--filter=}") ;;
    format) chosen+=("$1") ;;
    *) [[ " ${presets[*]} " == *" $1 "* ]] ||
         { echo "tams: no preset $1 (presets: ${presets[*]} format)" >&2; exit 2; }
       chosen+=("$1") ;;
    esac
    shift
  done
  [ ${#chosen[@]} -gt 0 ] || chosen=("${presets[@]}" format)
  trap teardown_prefixes EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  ensure_packages
  for preset in "${chosen[@]}"; do [ "$preset" = format ] || build_preset "$preset"; done
  for preset in "${chosen[@]}"; do
    if [ "$preset" = format ]; then
      check_format
    elif wine_tree "$preset"; then
      run_ctest "$preset" -j1 "${filter[@]}"  # one prefix per tree with shared drives
    else
      run_ctest "$preset" -j"$jobs" "${filter[@]}"
    fi
  done
  for name in "${skipped_names[@]}"; do echo "tams: skipped: $name"; done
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
  build_preset win32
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
  mapfile -t args < <(cache_args)
  cmake --preset win64 "${args[@]}" >/dev/null
  cmake --build build/win64 -j"$jobs" --target TamsFileWrite tamsrec >build/win64.log 2>&1 ||
    { tail -40 build/win64.log; exit 1; }
  cd "$OLDPWD"  # the paths are named from where the command was given
  exec "$root/tools/tamsrec/rec.sh" "$root/build/win64" "$@"
  ;;
join)
  shift
  cd "$OLDPWD"
  exec "$root/tools/tamsrec/join.sh" "$@"
  ;;
*)
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
  ;;
esac
