#!/usr/bin/env bash
# varsim end to end on the lock mailbox: an administrator password set in
# setup, the operating system's writes refused and allowed, the password
# requests, the board-side switches of a script, and a reboot.
# Usage: varsim_password_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
start_work "$@"
rm -f board.bin
run 0 init board.bin
BOOTFLOW=ef152fb4-7b2f-427d-bdb4-7e0a05826e64
SETUP=ec87d643-eba4-4bb5-a1e5-3f3e36b20da9

# Setup (the boot-services phase) takes the new password.
run 0 --flash board.bin --phase driver password set-admin Swordfish8
expect_out '^\$SETADMINPASSWD: PASSWORD_REQUEST_DONE'
expect_no_out 'Swordfish8'

cat > os.script <<SCRIPT
arm-write-lock
set BootOrder-$GLOBAL hex:0100
set ConIn-$GLOBAL hex:7fff0400
password verify Swordfish9
mailbox
password verify Swordfish8
set ConIn-$GLOBAL hex:7fff0400
board SIBoardItemControl 01000000000000000000000000000000000000000000000000000000000000
set BootFlow-$BOOTFLOW hex:06000000
get BootFlow-$BOOTFLOW
set BootFlow-$BOOTFLOW hex:05000000
get BootFlow-$BOOTFLOW
override 0x8000000000007011 A5
get Setup-$SETUP
password verify Swordfish8
expect PASSWORD_REQUEST_DONE
SCRIPT
run 1 --flash board.bin run --keep-going os.script
expect_out "^line 2: set BootOrder-$GLOBAL: EFI_SUCCESS$"
expect_out "^line 3: set ConIn-$GLOBAL: EFI_SECURITY_VIOLATION: the lock mailbox is locked and its write lock armed"
expect_out '^line 4: password \$SETUPPASSWD: EFI_SECURITY_VIOLATION: wrong password'
expect_out '^    mailbox locked, write lock armed, 1 failed attempts$'
expect_out '^line 6: password \$SETUPPASSWD: PASSWORD_REQUEST_DONE'
expect_out "^line 7: set ConIn-$GLOBAL: EFI_SUCCESS$"
expect_out "^line 9: set BootFlow-$BOOTFLOW: EFI_SUCCESS$"
expect_out "^line 10: get BootFlow-$BOOTFLOW: EFI_NOT_FOUND"   # the 6 was dropped
expect_out "^line 12: get BootFlow-$BOOTFLOW: EFI_SUCCESS 05000000$"
# Byte 0xCF2 of Setup (hex digits 6628-6629 of the dump) is the override.
grep -E "^line 14: get Setup-$SETUP: EFI_SUCCESS " out.txt | awk '{print substr($6, 6629, 2)}' > byte.txt
[ "$(cat byte.txt)" = "a5" ] || fail "$last: byte 0xCF2 of Setup reads $(cat byte.txt), expected a5"
expect_out '^line 16: expect PASSWORD_REQUEST_DONE: EFI_SUCCESS$'
expect_no_out 'Swordfish'

# A new power-on: the password is in flash, the lock state is not.
run 0 --flash board.bin mailbox
expect_out '^mailbox: unlocked, write lock not armed, 0 failed attempts, password feature on$'
run 1 --flash board.bin password verify guessed --arm
expect_err 'EFI_SECURITY_VIOLATION'
# At runtime the browser's variable refuses the change: the error says so,
# as the request's own line does, with the rule the driver applied to it.
run 1 --flash board.bin password set-user guest01 --current Swordfish8
reason="the new password could not be stored: QORBISSetup: after exit of boot services only variables with RT can be written"
expect_out "^\\\$SETUSERPASSWD: EFI_INVALID_PARAMETER: $reason"
expect_err "varsim: password \$SETUSERPASSWD: EFI_INVALID_PARAMETER: $reason"
run 0 --flash board.bin password set-user guest01 --current Swordfish8 --phase driver
expect_out '^\$SETUSERPASSWD: PASSWORD_REQUEST_DONE'
run 0 --flash board.bin password verify guest01
finish
