#!/usr/bin/env bash
# Proves that the firmware archives are freestanding: SMRAM has no C or C++
# runtime, so every symbol the drivers reference must be defined by the
# drivers themselves, except the four memory primitives the compiler may emit
# calls to. A stray `new`, `throw`, std::string or typeid shows up here as an
# undefined libstdc++ or libc symbol.
#
# Also fails on static constructors and destructors (.init_array, .ctors,
# .fini_array, .dtors: nothing runs them in SMM) and on guard variables of
# function-local statics (_ZGV...: a static that is initialised on first use).
#
# Usage: check_firmware_symbols.sh ARCHIVE...   (NM and READELF may name the tools)
set -euo pipefail

nm_tool="${NM:-nm}"
readelf_tool="${READELF:-readelf}"
allowed="memcpy memmove memset memcmp"
# Position-independent code addresses its tables through the GOT, whose
# symbol the linker itself defines: it is no dependency on any library.
linker_defined="_GLOBAL_OFFSET_TABLE_"

if [ $# -eq 0 ]; then
  echo "usage: $0 ARCHIVE..." >&2
  exit 2
fi
for archive in "$@"; do
  if [ ! -f "$archive" ]; then
    echo "missing archive: $archive" >&2
    exit 2
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# nm -P prints "name type [value size]"; member headers end with ':'.
for archive in "$@"; do
  "$nm_tool" -P --defined-only "$archive" | awk 'NF >= 2 && $1 !~ /:$/ { print $1 }'
done | sort -u >"$work/defined"

for archive in "$@"; do
  "$nm_tool" -P --undefined-only "$archive" |
    awk '
      NF == 1 && $1 ~ /:$/ { member = $1; sub(/:$/, "", member); next }
      NF >= 2 { print $1 "\t" member }'
done | sort -u >"$work/undefined"

status=0

# Undefined symbols that nothing in the archives defines and that are not allowed.
missing="$(awk -v allowed="$allowed $linker_defined" '
  BEGIN { n = split(allowed, a, " "); for (i = 1; i <= n; i++) ok[a[i]] = 1 }
  FNR == NR { defined[$1] = 1; next }
  !($1 in defined) && !($1 in ok) { print }' "$work/defined" FS='\t' "$work/undefined")"
if [ -n "$missing" ]; then
  echo "Firmware references symbols from outside the drivers:"
  while IFS=$'\t' read -r sym member; do
    printf '  %-40s %s   (in %s)\n' "$sym" "$(c++filt "$sym")" "$member"
  done <<<"$missing"
  status=1
fi

guards="$(grep '^_ZGV' "$work/defined" || true)"
if [ -n "$guards" ]; then
  echo "Firmware has function-local statics initialised at run time (guard variables):"
  while read -r sym; do
    printf '  %s\n' "$(c++filt "$sym")"
  done <<<"$guards"
  status=1
fi

for archive in "$@"; do
  "$readelf_tool" -S -W "$archive" | awk '
    /^File: / { member = $2 }
    { for (i = 1; i <= NF; i++)
        if ($i ~ /^\.(init_array|ctors|fini_array|dtors|preinit_array)(\.|$)/) print member ": " $i }'
done >"$work/ctors"
if [ -s "$work/ctors" ]; then
  echo "Firmware objects with static constructor or destructor sections:"
  sed 's/^/  /' "$work/ctors"
  status=1
fi

if [ $status -eq 0 ]; then
  echo "firmware archives are freestanding: $(wc -l <"$work/defined") symbols defined," \
       "external references limited to: $allowed"
fi
exit $status
