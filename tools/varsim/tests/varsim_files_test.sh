#!/usr/bin/env bash
# How varsim treats the flash files people give it: nothing written by a
# command that changes nothing, never with --read-only or into a file nobody
# may write, no silent format of a file without a store, rewrites that keep
# mode and owner, a whole flash part read with --image, and a reason printed
# with each refusal. Usage: varsim_files_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
start_work "$@"

same_file() { cmp -s "$1" "$2" || fail "$last: $1 changed"; }
mtime() { stat -c %Y.%y "$1"; }

# A missing file is named, and nothing is created; init makes a board.
run 1 --flash board.bin list
expect_err "varsim: list board.bin: EFI_NOT_FOUND: no such flash file (varsim init board.bin, or --create, makes a factory-fresh board)"
[ ! -e board.bin ] || fail "$last: created board.bin"
run 0 init board.bin
expect_out "^made board.bin a factory-fresh board \(first boot: defaults rebuilt\)$"
# A board that has booted once: later boots that change nothing write nothing.
run 0 --flash board.bin list
cp -p board.bin board.orig
before=$(mtime board.bin)
sleep 1.1 # a rewrite would show in the modification time
for command in list "get Timeout-$GLOBAL" dump "query" "--phase driver list"; do
    run 0 --flash board.bin $command
done
[ "$(mtime board.bin)" = "$before" ] || fail "reading commands rewrote board.bin"
same_file board.bin board.orig
run 1 --flash board.bin get "Missing-$VENDOR"
[ "$(mtime board.bin)" = "$before" ] || fail "$last: rewrote board.bin"

# A change is written in place: same mode and owner, no temporary left beside it.
chmod 0640 board.bin
chown 1234:2345 board.bin
run 0 --flash board.bin set "Kept-$VENDOR" --data 01
[ "$(stat -c '%a %u %g' board.bin)" = "640 1234 2345" ] || fail "$last: mode/owner now $(stat -c '%a %u %g' board.bin)"
[ "$(ls -A | grep -c '^\.board\.bin\.')" -eq 0 ] || fail "$last: left a temporary file"
cmp -s board.bin board.orig && fail "$last: the change did not reach the file"
chown 0:0 board.bin

# --read-only: the change lives for the command only, and the user is told.
cp -p board.bin board.orig
run 0 --read-only --flash board.bin set "Gone-$VENDOR" --data 02
expect_err "--read-only: the changes to board.bin were not written"
same_file board.bin board.orig
run 1 --flash board.bin get "Gone-$VENDOR"

# A file nobody may write stays byte-identical with its mode, even for root.
cp board.bin locked.bin
chmod 0444 locked.bin
run 1 --flash locked.bin set "Locked-$VENDOR" --data 03
expect_err "EFI_WRITE_PROTECTED: flash file locked.bin is read-only (mode 0444)"
same_file locked.bin board.bin
[ "$(stat -c %a locked.bin)" = 444 ] || fail "$last: mode now $(stat -c %a locked.bin)"
run 0 --flash locked.bin list

# A 16 MiB file of random bytes is not a board: refused, unchanged, until --format.
head -c 16777216 /dev/urandom >random.bin
cp random.bin random.orig
run 1 --flash random.bin list
expect_err "EFI_VOLUME_CORRUPTED: random.bin: no variable store at the board's store addresses: the main copy at 0xffe80000 is no firmware volume (starts"
expect_err "nothing was written (--format makes a factory-fresh board in it)"
same_file random.bin random.orig
run 1 --flash random.bin set "X-$VENDOR" --data 01
same_file random.bin random.orig
# An erased part and a zeroed one say so.
head -c 16777216 /dev/zero | tr '\0' '\377' >erased.bin
run 1 --flash erased.bin list
expect_err "the main copy at 0xffe80000 is erased (all 0xFF), the backup copy at 0xffec0000 is erased (all 0xFF)"
head -c 16777216 /dev/zero >zero.bin
run 1 --flash zero.bin list
expect_err "is all 0x00"
run 0 --flash random.bin --format list
expect_out "^HwErrRecSupport-$GLOBAL"
cmp -s random.bin random.orig && fail "$last: --format did not write the fresh part"
run 0 --flash random.bin list  # now a board
head -c 16777216 /dev/urandom >init.bin
run 0 --flash init.bin init
expect_out "^made init.bin a factory-fresh board \(first boot: defaults rebuilt\)$"
run 0 --flash init.bin get "Timeout-$GLOBAL"

# Damaged headers of both copies (signature kept): refused and named; --format
# leaves nothing of the old store behind.
cp board.bin damaged.bin
run 0 --flash damaged.bin set "Stale-$VENDOR" --string STALE-MARKER-0123456789
# Zero the header length (offset 0x30) of both copies.
printf '\x00\x00' | dd of=damaged.bin bs=1 seek=$((0xE80030)) conv=notrunc status=none
printf '\x00\x00' | dd of=damaged.bin bs=1 seek=$((0xEC0030)) conv=notrunc status=none
run 1 --flash damaged.bin list
expect_err "the main copy at 0xffe80000 is a firmware volume with a damaged header, the backup copy at 0xffec0000 is a firmware volume with a damaged header"
run 0 --flash damaged.bin --format list
grep -q -a STALE-MARKER damaged.bin && fail "$last: old store contents survive the format"
# One damaged copy of two: the board boots from the other, and says what it saw.
cp board.bin half.bin
run 0 --image half.bin --json dump
other=$(python3 -c 'import json; print(next(c["address"] for c in json.load(open("out.txt"))["copies"] if not c["current"]))')
printf '\x00\x00' | dd of=half.bin bs=1 seek=$((other - 0xFF000000 + 0x30)) conv=notrunc status=none
run 0 --flash half.bin list
expect_out "^Kept-$VENDOR "
expect_err "has a firmware-volume signature but a header the firmware refuses"

# --image reads a whole flash part: both copies, the current one marked.
run 0 --image board.bin dump
expect_out "^flash part with two store copies:$"
expect_out "^  (main|backup) copy at 0xff(e8|ec)0000: state 0x0f \(current\)  <- the firmware loads this copy$"
[ "$(grep -c 'copy at 0xff' out.txt)" -eq 2 ] || fail "$last: not both copies"
run 0 --image board.bin list
expect_out "^Kept-$VENDOR +NV,BS,RT +1 +main$"
run 0 --image board.bin --json dump
python3 -c '
import json, sys
d = json.load(open("out.txt"))
c = d["copies"]
assert [x["address"] for x in c] == [0xFFE80000, 0xFFEC0000], c
assert sum(x["current"] for x in c) == 1 and all(x["header_ok"] for x in c if x["current"]), c
' || fail "$last: copies not described"
run 1 --image erased.bin list
expect_err "a flash part's size, but no variable store at the board's store addresses"

# Refusals say why, in the words of the rule the driver applied.
head -c 65520 /dev/zero >big.bin
while IFS='|' read -r arguments reason; do
    # shellcheck disable=SC2086
    run 1 --flash board.bin $arguments
    expect_err "$reason"
done <<EOF2
set RtOnly-$VENDOR --attributes RT --data 01|EFI_INVALID_PARAMETER: RT requires BS
set Volatile-$VENDOR --attributes BS,RT --data 01|EFI_INVALID_PARAMETER: volatile variables are neither created, changed nor deleted after exit of boot services
set Big-$VENDOR --file big.bin|EFI_OUT_OF_RESOURCES: the data do not fit one record: a record holds at most 65534 bytes, and with its header, this GUID and this name that leaves 65519 bytes for the data
set Bigĉ-$VENDOR --file big.bin|this name that leaves 65513 bytes for the data
set Timeout-$GLOBAL --data 01|EFI_INVALID_PARAMETER: Timeout holds 2 bytes (seconds as a UINT16), not 1
set BootOrder-$GLOBAL --attributes NV,BS --data 0100|EFI_INVALID_PARAMETER: after exit of boot services only variables with RT can be written
set Frob-$GLOBAL --data 01|EFI_INVALID_PARAMETER: Frob is not a name the global variable namespace defines
set Odd-$VENDOR --attributes 0x87 --data 01|attribute bits 0x80 are not defined
delete Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9|EFI_NOT_FOUND: served from a defaults image; it has no store copy to delete
delete Never-$VENDOR|EFI_NOT_FOUND: no variable of this name under this GUID
get Never-$VENDOR|EFI_NOT_FOUND: no variable of this name under this GUID
EOF2
# The record rule is the one applied: 65519 bytes fit under a 3-letter name.
head -c 65519 /dev/zero >fits.bin
run 0 --flash board.bin --read-only set "Big-$VENDOR" --file fits.bin
# An append past that limit is not a full store.
cp board.bin limit.bin
run 0 --flash limit.bin set "Big-$VENDOR" --file fits.bin
run 1 --flash limit.bin set "Big-$VENDOR" --attributes NV,BS,RT,AP --data 0102030405060708090a0b0c0d0e0f1011121314
expect_err "EFI_OUT_OF_RESOURCES: the data do not fit one record: a record holds at most 65534 bytes, and with its header, this GUID and this name that leaves 65519 bytes for the data (an append's stored data included)"
# --file reads no more than SetVariable takes: a huge file is refused before
# it is read, an endless pipe after 64 KiB.
truncate -s 200M huge.bin
run 1 --flash board.bin set "Big-$VENDOR" --file huge.bin
expect_err "varsim: set huge.bin: EFI_BAD_BUFFER_SIZE: 209715200 bytes: SetVariable takes at most 65535 bytes of data"
"$VARSIM" --flash board.bin set "Big-$VENDOR" --file - </dev/zero >out.txt 2>err.txt
[ $? -eq 1 ] || fail "set --file - </dev/zero: not refused"
expect_err "varsim: set -: EFI_BAD_BUFFER_SIZE: more than 65535 bytes: SetVariable takes at most 65535 bytes of data"
# Before the OS runs, the name rules of the global namespace speak.
run 1 --flash board.bin --phase driver set "BootOrder-$GLOBAL" --attributes BS,RT --data 0100
expect_err "BootOrder must be written with attributes NV,BS,RT, not BS,RT"
run 1 --flash board.bin --phase driver --json set "BootOrder-$GLOBAL" --attributes BS,RT --data 0100
python3 -c 'import json; d = json.load(open("out.txt")); assert d["error"]["reason"].startswith("BootOrder must be written"), d' ||
    fail "$last: no reason in the JSON error"

finish
