#!/bin/sh
# The module is a PE file of the tree's bitness, imports system DLLs only
# (no mingw runtime beside it) and exports its four entry points by name.
#   module-imports.sh OBJDUMP FORMAT MODULE
objdump=$1 format=$2 module=$3
"$objdump" -p "$module" | grep -q "file format $format" || {
  echo "not $format:"
  "$objdump" -f "$module"
  exit 1
}
imports=$("$objdump" -p "$module" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr A-Z a-z | sort -u | tr '\n' ' ')
echo "imports: $imports"
for dll in $imports; do
  case $dll in
  kernel32.dll | advapi32.dll | ole32.dll | oleaut32.dll | user32.dll | gdi32.dll | comdlg32.dll | \
    msvcrt.dll | shell32.dll | comctl32.dll | version.dll) ;;
  *)
    echo "not a system DLL: $dll"
    exit 1
    ;;
  esac
done
exports=$("$objdump" -p "$module" | sed -n '/Ordinal\/Name Pointer/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
echo "exports: $exports"
[ "$exports" = 'DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer ' ]
