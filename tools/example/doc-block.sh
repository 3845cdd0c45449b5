#!/bin/sh
# Checks that a document shows SOURCE whole: the ```cpp block that follows
# the line "<!-- SOURCE's path from the repository's root -->" equals the file.
#   doc-block.sh docs/host-guide.md tools/example/HostExample.cpp
set -eu
doc=$1 source=$2
name=tools/example/$(basename "$source")
block=$(mktemp)
trap 'rm -f "$block"' EXIT
awk -v marker="<!-- $name -->" '
  $0 == marker { found = 1; next }
  found == 1 && $0 == "```cpp" { found = 2; next }
  found == 2 && $0 == "```" { exit }
  found == 2 { print }
' "$doc" >"$block"
if [ ! -s "$block" ]; then
  echo "$doc shows no block after <!-- $name -->"
  exit 1
fi
diff -u "$source" "$block" && echo "$doc shows $name as it is"
