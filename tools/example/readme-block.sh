#!/bin/sh
# Checks that README shows SOURCE whole: the ```cpp block that follows the
# line "<!-- SOURCE's path from the repository's root -->" equals the file.
#   readme-block.sh README.md tools/example/HostExample.cpp
set -eu
readme=$1 source=$2
name=tools/example/$(basename "$source")
block=$(mktemp)
trap 'rm -f "$block"' EXIT
awk -v marker="<!-- $name -->" '
  $0 == marker { found = 1; next }
  found == 1 && $0 == "```cpp" { found = 2; next }
  found == 2 && $0 == "```" { exit }
  found == 2 { print }
' "$readme" >"$block"
if [ ! -s "$block" ]; then
  echo "README shows no block after <!-- $name -->"
  exit 1
fi
diff -u "$source" "$block" && echo "README shows $name as it is"
