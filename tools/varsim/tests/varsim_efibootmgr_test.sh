#!/usr/bin/env bash
# efibootmgr manages boot entries on the efivarfs view the way an installer
# does: entries for a loader on the EFI system partition of a GPT disk (a
# loop device), BootOrder, BootNext and Timeout, deletions; after each step
# the board is killed, boots again and efibootmgr reads the result again.
# Usage: varsim_efibootmgr_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
require_fuse
if [ ! -e /dev/loop-control ] || ! command -v losetup >/dev/null || ! command -v sfdisk >/dev/null; then
    echo "SKIP: no loop devices (or losetup/sfdisk) on this machine: efibootmgr needs a disk with an EFI system partition"
    exit "$SKIP"
fi
start_work "$@"
loop=""
trap 'cleanup_mounts "$WORK/vars"; [ -n "$loop" ] && losetup -d "$loop"' EXIT
export EFIVARFS_PATH="$WORK/vars/"
V=vars
run 0 init board.bin

# A 64 MiB disk with a GPT and one EFI system partition.
truncate -s 64M disk.img
printf 'label: gpt\nstart=2048, size=100000, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n' | sfdisk -q disk.img ||
    { echo "FAIL: sfdisk"; exit 1; }
if ! loop=$(losetup -P -f --show disk.img 2>losetup.err); then
    echo "SKIP: cannot attach a loop device here: $(cat losetup.err)"
    loop=""
    exit "$SKIP"
fi

# step DESCRIPTION EFIBOOTMGR-ARGS...: runs efibootmgr on a booted board,
# kills the board with SIGKILL once efibootmgr has returned (what efibootmgr
# was told is written must be in the flash file already, as on efivarfs),
# boots again and keeps efibootmgr -v's view in view.txt.
step() {
    local what=$1
    shift
    mount_board board.bin $V
    efibootmgr "$@" >step.txt 2>&1 || fail "$what: efibootmgr $*: $(cat step.txt)"
    kill_board $V
    mount_board board.bin $V
    efibootmgr -v >view.txt 2>&1 || fail "$what: efibootmgr -v after the reboot: $(cat view.txt)"
    unmount_board $V
}
expect_view() { grep -q -E -- "$2" view.txt || fail "$1: efibootmgr -v lacks /$2/: $(cat view.txt)"; }
expect_no_view() { ! grep -q -E -- "$2" view.txt || fail "$1: efibootmgr -v has /$2/: $(cat view.txt)"; }

step "first entry" -c -d "$loop" -p 1 -L "Test OS" -l '\EFI\test\x.efi'
expect_view "first entry" '^BootOrder: 0000$'
expect_view "first entry" '^Boot0000\* Test OS	HD\(1,GPT,[0-9a-f-]{36},0x800,0x186a0\)/File\(\\EFI\\test\\x.efi\)'
step "second entry" -c -d "$loop" -p 1 -L "Other" -l '\EFI\other\y.efi'
expect_view "second entry" '^BootOrder: 0001,0000$'
expect_view "second entry" '^Boot0001\* Other	HD\(1,GPT,.*/File\(\\EFI\\other\\y.efi\)'
# varsim decodes a boot option as efibootmgr -v prints it.
run 0 --flash board.bin get "Boot0001-$GLOBAL"
grep -q -x -F -- "$(grep '^Boot0001' view.txt)" out.txt || fail "varsim get Boot0001 does not decode as efibootmgr -v: $(head -1 out.txt) / $(grep '^Boot0001' view.txt)"
run 0 --flash board.bin get BootOrder-global
expect_out "^BootOrder: 0001,0000$"
step "reorder" -o 0000,0001
expect_view "reorder" '^BootOrder: 0000,0001$'
step "timeout" -t 7
expect_view "timeout" '^Timeout: 7 seconds$'
run 0 --flash board.bin --json get "Timeout-$GLOBAL"
expect_out '"data": "0700"'
step "boot next" -n 0001
expect_view "boot next" '^BootNext: 0001$'
step "no boot next" -N
expect_no_view "no boot next" '^BootNext'
step "delete" -b 0001 -B
expect_view "delete" '^BootOrder: 0000$'
expect_no_view "delete" '^Boot0001'
expect_view "delete" '^Boot0000\* Test OS'
# The firmware's own view agrees: BootOrder holds entry 0 only.
run 0 --flash board.bin --json get "BootOrder-$GLOBAL"
expect_out '"data": "0000"'

# export, efibootmgr, import round-trips: efibootmgr changes a copy of the
# board through the mount, that board is exported and imported into this
# one, and a new export differs from the first by efibootmgr's changes alone.
run 0 --flash board.bin export before
cp board.bin changed.bin
mount_board changed.bin $V
efibootmgr -q -c -d "$loop" -p 1 -L "Round" -l '\EFI\round\z.efi' >step.txt 2>&1 || fail "efibootmgr -c: $(cat step.txt)"
efibootmgr -q -t 3 >step.txt 2>&1 || fail "efibootmgr -t: $(cat step.txt)"
efibootmgr -q -b 0000 -B >step.txt 2>&1 || fail "efibootmgr -B: $(cat step.txt)"
unmount_board $V
run 0 --flash changed.bin export changed
changes=$(diff -rq before changed | sed -E 's/^Only in (before|changed): /\1 only: /; s/^Files before\/(.*) and .* differ$/changed: \1/' | sort)
want=$(printf '%s\n' "before only: Boot0000-$GLOBAL" "changed only: Boot0001-$GLOBAL" "changed: BootOrder-$GLOBAL" \
    "changed: Timeout-$GLOBAL" | sort)
[ "$changes" = "$want" ] || fail "efibootmgr changed more than its entries: $changes"
run 0 --flash board.bin import changed
expect_out "^import changed: 3 written, [0-9]+ unchanged, 0 deleted, 0 refused, 0 ignored$"
run 0 --flash board.bin export after
[ "$(diff -rq changed after)" = "Only in after: Boot0000-$GLOBAL" ] || fail "import without --delete-missing: $(diff -rq changed after)"
run 0 --flash board.bin import --delete-missing changed
expect_out "^Boot0000-$GLOBAL: deleted$"
expect_out "^import changed: 0 written, [0-9]+ unchanged, 1 deleted, 0 refused, 0 ignored$"
run 0 --flash board.bin export final
diff -r changed final >round.diff || fail "the round trip differs: $(cat round.diff)"
mount_board board.bin $V
efibootmgr -v >view.txt 2>&1 || fail "efibootmgr -v after the import: $(cat view.txt)"
unmount_board $V
expect_view "import" '^BootOrder: 0001$'
expect_view "import" '^Timeout: 3 seconds$'
expect_view "import" '^Boot0001\* Round	HD\(1,GPT,.*/File\(\\EFI\\round\\z.efi\)'
expect_no_view "import" '^Boot0000'
finish
