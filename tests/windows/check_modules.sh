#!/usr/bin/env bash
# check_modules.sh DIR win32|win64: the Windows modules in DIR are DLLs of that architecture that
# export exactly createEffect (ordinal 1) and registerEffects (ordinal 2), under their decorated
# names _createEffect@4 and _registerEffects@8 in 32-bit modules, and import nothing but system
# DLLs (the C++ runtime is linked in).
set -euo pipefail
dir=$1
case $2 in
  win32) tools=i686-w64-mingw32 magic=010b kind=PE32 names=(_createEffect@4 _registerEffects@8)
         symbols=(_createEffect@4 _registerEffects@8) ;;
  win64) tools=x86_64-w64-mingw32 magic=020b kind=PE32+ names=(createEffect registerEffects)
         symbols=(createEffect registerEffects) ;;
  *) echo "usage: $0 DIR win32|win64" >&2; exit 2 ;;
esac
status=0
for name in LumovMirror LumovMultiple LumovHotspot LumovHotspotMove LumovReverse; do
  module="$dir/$name.fex"
  fail() { echo "$module: $*" >&2; status=1; }
  [ -f "$module" ] || { fail "missing"; continue; }
  headers=$($tools-objdump -p "$module")
  grep -q "^Magic.*$magic" <<<"$headers" || fail "not a $kind image"
  characteristics=$(awk '/^Characteristics/{print $2; exit}' <<<"$headers")
  (((characteristics & 0x2000) != 0)) || fail "not a DLL"
  # Export address table: "[   0] +base[   1] 16a0 Export RVA", ordinal and address.
  exports=$(awk '/^Export Address Table -- Ordinal Base/{on=1;next} on&&/^$/{on=0} on&&/Export RVA/{gsub(/\]/,"",$4);print $4,$5}' <<<"$headers")
  exported=$(awk '/^\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&/^$/{on=0} on{print $3}' <<<"$headers")
  [ "$(wc -l <<<"$exports")" -eq 2 ] || fail "exports $(wc -l <<<"$exports") entries, not 2"
  [ "$exported" = "${names[0]}"$'\n'"${names[1]}" ] || fail "export names: $exported"
  table=$($tools-nm "$module")
  base=$(awk '/^ImageBase/{print $2}' <<<"$headers")
  for ordinal in 1 2; do
    symbol=${symbols[ordinal - 1]}
    rva=$(awk -v o="$ordinal" '$1==o{print $2}' <<<"$exports")
    address=$(awk -v s="$symbol" '$3==s{print $1}' <<<"$table")
    [ -n "$rva" ] && [ -n "$address" ] && [ $((16#$base + 16#$rva)) -eq $((16#$address)) ] ||
      fail "ordinal $ordinal is not $symbol"
  done
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll | api-ms-win-*) ;;
      *) fail "imports $dll, not a system DLL" ;;
    esac
  done < <(awk '/DLL Name:/{print $3}' <<<"$headers")
done
[ $status -eq 0 ] && echo "5 $kind DLLs in $dir: exports and imports as required"
exit $status
