#!/usr/bin/env bash
# Checks the export and import tables of a built wanmeter.dll, as objdump -p
# prints them: the module exports exactly CreateQorMobileTrayInt (ordinal 2),
# CreateQorMobileUiInt (3), DllRegisterServer (4) and DllUnregisterServer (5),
# undecorated, the last two at one address and the two factories at two
# others; no other name, ordinal or forwarder; and it imports from the
# system's own DLLs only, never from a DLL of the toolchain.
# Every broken rule is named on its own line; the status is 1 when any is.
# Usage: check_exports.sh OBJDUMP DLL
set -euo pipefail

objdump=$1
dll=$2
dump=$("$objdump" -p "$dll")

# The DLLs that every Windows since 7 keeps in its system directory; the
# module's services need no others.
declare -A system_dll=()
for name in advapi32 iphlpapi kernel32 msvcrt ntdll ole32 oleaut32 rasapi32 setupapi \
            shlwapi user32 ws2_32; do
  system_dll[$name.dll]=1
done

failed=0
fail() {
  echo "$dll: $*"
  failed=1
}

# The export directory. objdump lists the address table by ordinal
# ("[   0] +base[   2] 13d0 Export RVA") and then the names, each with its
# ordinal-table entry, which is an index into the address table.
base=$(awk '/^Ordinal Base/ { print $3; exit }' <<<"$dump")
if [ -z "$base" ]; then
  fail "no export table"
  exit 1
fi
declare -A rva_of_ordinal=()
while read -r ordinal rva kind; do
  [ "$kind" = "Export" ] || fail "ordinal $ordinal is a $kind, not an export"
  rva_of_ordinal[$ordinal]=$rva
done < <(awk '/^Export Address Table --/ { on = 1; next }
              on && /^$/ { exit }
              on { gsub(/[][+]|base/, " "); print $2, $3, $4 }' <<<"$dump")
declare -A ordinal_of_name=()
while read -r index name; do
  ordinal_of_name[$name]=$((base + index))
done < <(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
              on && /^$/ { exit }
              on { gsub(/[][]/, " "); print $1, $2 }' <<<"$dump")

declare -A expected=([CreateQorMobileTrayInt]=2 [CreateQorMobileUiInt]=3
                     [DllRegisterServer]=4 [DllUnregisterServer]=5)
for name in "${!expected[@]}"; do
  got=${ordinal_of_name[$name]:-}
  if [ -z "$got" ]; then
    fail "$name is not exported by name"
  elif [ "$got" != "${expected[$name]}" ]; then
    fail "$name has ordinal $got, not ${expected[$name]}"
  fi
done
for name in "${!ordinal_of_name[@]}"; do
  [ -n "${expected[$name]:-}" ] || fail "exports $name besides the four"
done
for ordinal in "${!rva_of_ordinal[@]}"; do
  case "$ordinal" in 2 | 3 | 4 | 5) ;; *) fail "exports ordinal $ordinal besides 2 to 5" ;; esac
done
rva2=${rva_of_ordinal[2]:-none} rva3=${rva_of_ordinal[3]:-none}
rva4=${rva_of_ordinal[4]:-none} rva5=${rva_of_ordinal[5]:-none}
[ "$rva4" != none ] && [ "$rva4" = "$rva5" ] ||
  fail "DllRegisterServer ($rva4) and DllUnregisterServer ($rva5) are not one function"
[ "$rva2" != "$rva3" ] && [ "$rva2" != "$rva4" ] && [ "$rva3" != "$rva4" ] ||
  fail "the factories ($rva2, $rva3) and DllRegisterServer ($rva4) do not lie apart"

# The import directory: one "DLL Name:" line per imported DLL.
imports=$(awk '/^[[:space:]]*DLL Name:/ { print tolower($3) }' <<<"$dump")
[ -n "$imports" ] || fail "imports nothing, not even the kernel"
for imported in $imports; do
  [ -n "${system_dll[$imported]:-}" ] || fail "imports $imported, which is no system DLL"
done

[ "$failed" -eq 0 ] && echo "$dll: four exports with ordinals 2 to 5, system imports only"
exit "$failed"
