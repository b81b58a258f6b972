#!/usr/bin/env bash
# Secure Boot through varsim with payloads the OS tools make: a factory
# board in Setup mode, a PK from sign-efi-sig-list set with --file and
# --attrs, the board in User mode with the PK's certificate shown, a replay
# and a stranger's PK refused with their reasons, and the same from a script.
# Usage: varsim_secureboot_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
start_work "$@"

openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=Varsim Test PK" \
    -keyout PK.key -out PK.crt >/dev/null 2>&1 || fail "openssl req"
cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 PK.crt PK.esl >/dev/null || fail "cert-to-efi-sig-list"
sign-efi-sig-list -t "2024-01-01 00:00:00" -k PK.key -c PK.crt PK PK.esl PK.auth >/dev/null || fail "sign-efi-sig-list"
serial=$(openssl x509 -in PK.crt -noout -serial | cut -d= -f2 | tr 'A-F' 'a-f' | sed 's/^\(00\)*//')

run 0 init board.bin
run 0 --flash board.bin secureboot
expect_out '^Mode +Setup$'
expect_out '^SetupMode +1$'
expect_out '^PK +not enrolled$'

run 0 --flash board.bin set "PK-$GLOBAL" --file PK.auth --attrs NV,BS,RT,AT
run 0 --flash board.bin secureboot
expect_out '^Mode +User$'
expect_out '^SetupMode +0$'
expect_out '^SecureBoot +1$'
expect_out '^  list X509, 1 signature$'
expect_out "Subject +CN=Varsim Test PK"
expect_out "Serial +$serial"
run 0 --json --flash board.bin secureboot
expect_out '"name": "User"'
expect_out '"enrolled": true'

# The same payload again is a replay, and a PK signed by a stranger is
# said to be so: the same status, the driver's own reasons.
run 1 --flash board.bin set "PK-$GLOBAL" --file PK.auth --attrs NV,BS,RT,AT
expect_err "EFI_SECURITY_VIOLATION: replayed: the time stamp (or count) is not later than the stored one (1704067200)"
openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=Stranger" \
    -keyout Rogue.key -out Rogue.crt >/dev/null 2>&1 || fail "openssl req"
cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 Rogue.crt Rogue.esl >/dev/null || fail "cert-to-efi-sig-list"
sign-efi-sig-list -t "2024-01-02 00:00:00" -k Rogue.key -c Rogue.crt PK Rogue.esl Rogue.auth >/dev/null ||
    fail "sign-efi-sig-list"
run 1 --flash board.bin set "PK-$GLOBAL" --file Rogue.auth --attrs NV,BS,RT,AT
expect_err "EFI_SECURITY_VIOLATION: not signed by the platform key (PK)"

printf 'secureboot\nset PK-%s NV,BS,RT,AT file:PK.auth\nsecureboot\n' "$GLOBAL" > enrol.script
run 0 --flash script.bin --create run enrol.script
expect_out '^line 1: secureboot: EFI_SUCCESS mode Setup, SetupMode 1'
expect_out "^line 2: set PK-$GLOBAL: EFI_SUCCESS"
expect_out '^line 3: secureboot: EFI_SUCCESS mode User, SetupMode 0, .*enrolled: PK$'

finish
