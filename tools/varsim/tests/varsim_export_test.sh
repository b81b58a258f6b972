#!/usr/bin/env bash
# export and import: the efivarfs layout in a plain directory, no FUSE
# needed. Usage: varsim_export_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
start_work "$@"

run 0 --flash a.bin --create set "Kept-$VENDOR" --data 0a0b0c
run 0 --flash a.bin export out
expect_out "^exported [0-9]+ variables to out$"
# Byte-exact files: attributes little-endian, then the data.
[ "$(od -An -tx1 "out/Kept-$VENDOR" | tr -d ' \n')" = "070000000a0b0c" ] || fail "Kept: $(od -An -tx1 "out/Kept-$VENDOR")"
[ "$(od -An -tx1 "out/Timeout-$GLOBAL" | tr -d ' \n')" = "070000000500" ] || fail "Timeout: $(od -An -tx1 "out/Timeout-$GLOBAL")"
[ "$(stat -c %s "out/Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9")" -eq $((4 + 3392)) ] || fail "Setup size"

# Import into another board: changed, new and broken files.
mkdir in
cp "out/Kept-$VENDOR" in/
printf '\x07\x00\x00\x00\x07\x00' >"in/Timeout-$GLOBAL"
printf '\x07\x00\x00\x00new' >"in/Added-$VENDOR"
printf '\x07\x00\x00\x00\x01' >"in/BootOrder-$GLOBAL"
printf '\x07\x00' >"in/Short-$VENDOR"
printf '\x07\x00\x00\x00x' >in/not-a-variable
run 0 init b.bin
run 1 --flash b.bin import in
expect_out "^Added-$VENDOR: EFI_SUCCESS$"
expect_out "^Kept-$VENDOR: EFI_SUCCESS$"
expect_out "^Timeout-$GLOBAL: EFI_SUCCESS$"
expect_out "^Short-$VENDOR: EFI_INVALID_PARAMETER: shorter than its 4 attribute bytes$"
expect_out "^not-a-variable: EFI_INVALID_PARAMETER: not named Name-GUID$"
expect_out "^BootOrder-$GLOBAL: EFI_SUCCESS$"  # the driver accepts odd sizes of BootOrder
# A later power-on reads what the import wrote.
run 0 --flash b.bin --json get "Timeout-$GLOBAL"
expect_out '"data": "0700"'
run 0 --flash b.bin --json get "Added-$VENDOR"
expect_out '"data": "6e6577"'
run 0 --flash b.bin --json get "Kept-$VENDOR"
expect_out '"data": "0a0b0c"'
# Importing an export back meets the firmware's own rules, with reasons.
run 0 --flash b.bin export round
run 1 --flash b.bin import round
expect_out "^HwErrRecSupport-$GLOBAL: EFI_WRITE_PROTECTED: read-only variable$"
expect_out "^Kept-$VENDOR: EFI_SUCCESS$"
finish
