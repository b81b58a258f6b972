#!/usr/bin/env bash
# The efivarfs view as the OS's own tools use it: efivar lists, prints,
# writes and appends; plain file operations follow efivarfs (content =
# attributes + data, errno of a refused write, immutable files, unlink);
# every result is read again after a reboot of the board.
# Usage: varsim_efivar_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
require_fuse
start_work "$@"
trap 'cleanup_mounts "$WORK/vars"' EXIT
export EFIVARFS_PATH="$WORK/vars/"
V=vars

run 0 init board.bin
mount_board board.bin $V
grep -q "serving the variables of board.bin at $V" mount.out || fail "mount: no notice that it serves"
efivar -l >list.txt || fail "efivar -l failed"
grep -q "^$GLOBAL-Timeout$" list.txt || fail "efivar -l lacks Timeout"
grep -q "^ec87d643-eba4-4bb5-a1e5-3f3e36b20da9-Setup$" list.txt || fail "efivar -l lacks Setup"
efivar -p -n "$GLOBAL-Timeout" >print.txt || fail "efivar -p Timeout failed"
grep -q "Runtime Service Access" print.txt && grep -q "^00000000  05 00 " print.txt || fail "efivar -p Timeout: $(cat print.txt)"
# The file itself: 07 00 00 00 (NV,BS,RT) then the data.
[ "$(od -An -tx1 "$V/Timeout-$GLOBAL" | tr -d ' \n')" = "070000000500" ] || fail "Timeout file: $(od -An -tx1 "$V/Timeout-$GLOBAL")"

# efivar writes a new variable and appends to it.
printf 'abc' >abc.bin
printf 'de' >de.bin
efivar -n "$VENDOR-EfivarMade" -w -f abc.bin -t 7 || fail "efivar -w failed"
efivar -n "$VENDOR-EfivarMade" -a -f de.bin || fail "efivar -a failed"
efivar -p -n "$VENDOR-EfivarMade" | grep -q "^00000000  61 62 63 64 65 " || fail "efivar did not append"

# Plain writes: one write() is one SetVariable, and a refusal is its errno.
write_file() { python3 -c '
import os, sys
try:
    fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | (os.O_APPEND if sys.argv[3] == "append" else os.O_TRUNC), 0o644)
    data = sys.argv[2]
    if data.startswith("zeros:"):  # attributes NV,BS,RT and that many zero bytes
        data = "07000000" + "00" * int(data[6:])
    os.write(fd, bytes.fromhex(data))
    print("ok")
except OSError as e:
    print(os.strerror(e.errno))
' "$@"; }
[ "$(write_file "$V/Plain-$VENDOR" 0700000068656c6c6f new)" = ok ] || fail "a new variable by write()"
lsattr "$V/Plain-$VENDOR" | grep -q '^----i' || fail "Plain is not immutable: $(lsattr "$V/Plain-$VENDOR")"
[ "$(write_file "$V/Plain-$VENDOR" 470000002121 append)" = "Operation not permitted" ] || fail "append to an immutable file"
chattr -i "$V/Plain-$VENDOR" || fail "chattr -i failed"
[ "$(write_file "$V/Plain-$VENDOR" 470000002121 append)" = ok ] || fail "append by write()"
[ "$(od -An -tx1 "$V/Plain-$VENDOR" | tr -d ' \n')" = "0700000068656c6c6f2121" ] || fail "Plain: $(od -An -tx1 "$V/Plain-$VENDOR")"
# Statuses become errnos as Linux's efivarfs maps them: EFI_ACCESS_DENIED
# (the lock mailbox's state) is EINVAL, EFI_WRITE_PROTECTED EROFS, and a
# write larger than the communication buffer is refused as too large.
chattr -i "$V/HwErrRecSupport-$GLOBAL" || fail "chattr -i HwErrRecSupport"
while read -r file data errno; do
    got=$(write_file "$V/$file" "$data" new)
    [ "$got" = "$errno" ] || fail "write $file $data: '$got', expected '$errno'"
done <<EOF2
Timeout-$GLOBAL 0700000001 Invalid argument
RtOnly-$VENDOR 0400000001 Invalid argument
Short-$VENDOR 070000 Invalid argument
Big-$VENDOR zeros:70000 No space left on device
Huge-$VENDOR zeros:200000 No space left on device
NvLockMailbox-504af431-3025-4d32-9fbf-e9f31855551d 0700000000 Invalid argument
HwErrRecSupport-$GLOBAL 070000000100 Read-only file system
EOF2
ls "$V" | grep -q -E '^(RtOnly|Short|Big|Huge|NvLockMailbox)-' && fail "a refused new variable left a file"
# A refused delete is EINVAL whatever the firmware answered.
rm "$V/HwErrRecSupport-$GLOBAL" 2>rm.err && fail "rm of a read-only variable succeeded"
grep -q "Invalid argument" rm.err || fail "rm of a read-only variable: $(cat rm.err)"

# The immutable convention: a variable the OS does not know cannot be
# removed by accident; chattr -i lets it go. Known globals are mutable.
lsattr "$V/Timeout-$GLOBAL" | grep -q '^----i' && fail "Timeout is immutable"
chattr +i "$V/Plain-$VENDOR" || fail "chattr +i failed"
rm "$V/Plain-$VENDOR" 2>rm.err && fail "rm of an immutable variable succeeded"
grep -q "Operation not permitted" rm.err || fail "rm of an immutable variable: $(cat rm.err)"
chattr -i "$V/Plain-$VENDOR" || fail "chattr -i failed"
rm "$V/Plain-$VENDOR" || fail "rm after chattr -i failed"
[ -e "$V/Plain-$VENDOR" ] && fail "Plain still listed after rm"
[ "$(write_file "$V/Timeout-$GLOBAL" 070000000900 new)" = ok ] || fail "Timeout rewrite"
# fsync writes the flash file at once.
python3 -c 'import os,sys; fd = os.open(sys.argv[1], os.O_RDONLY); os.fsync(fd)' "$V/Timeout-$GLOBAL" || fail "fsync"
"$VARSIM" --image board.bin --json get "Timeout-$GLOBAL" | grep -q '"data": "0900"' || fail "fsync did not write the flash file"

unmount_board $V TERM # SIGTERM: unmount cleanly
grep -q "unmounted $V; the board is off" mount.out || fail "no clean unmount on SIGTERM: $(cat mount.out mount.err)"

# Reboot and read it all again.
mount_board board.bin $V
efivar -p -n "$VENDOR-EfivarMade" | grep -q "^00000000  61 62 63 64 65 " || fail "after reboot: EfivarMade"
efivar -p -n "$GLOBAL-Timeout" | grep -q "^00000000  09 00 " || fail "after reboot: Timeout"
efivar -l | grep -q "Plain" && fail "after reboot: Plain came back"
unmount_board $V
finish
