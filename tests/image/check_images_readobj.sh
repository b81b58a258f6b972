#!/usr/bin/env bash
# The driver images as LLVM's own reader sees them, beside the loader's
# reader in image_tests: x86-64 PE32+, subsystem EFI boot-service driver, and
# no export, import, delay-import, exception or TLS table.
# Usage: check_images_readobj.sh READOBJ IMAGE...   (exit 77 without READOBJ)
set -uo pipefail
readobj="$1"
shift
if ! command -v "$readobj" >/dev/null 2>&1; then
  echo "llvm-readobj not found: skipped"
  exit 77
fi
status=0
for image in "$@"; do
  headers="$("$readobj" --file-headers "$image")" || { echo "$image: unreadable"; status=1; continue; }
  for want in 'Machine: IMAGE_FILE_MACHINE_AMD64' 'Magic: 0x20B' 'Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER'; do
    grep -q "$want" <<<"$headers" || { echo "$image: lacks '$want'"; status=1; }
  done
  for table in ExportTable ImportTable DelayImportDescriptor ExceptionTable TLSTable; do
    grep -Eq "^ *${table}Size: 0x0$" <<<"$headers" || { echo "$image: has a $table"; status=1; }
  done
done
[ $status -eq 0 ] && echo "x86-64 PE32+ SMM driver images without export, import, exception or TLS tables"
exit $status
