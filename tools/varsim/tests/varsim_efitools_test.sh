#!/usr/bin/env bash
# efitools enrols Secure Boot keys through the efivarfs view the way a user
# does on a new machine in Setup mode: db and KEK as plain signature lists,
# then a self-signed PK, after which the board is in User mode, an unsigned
# db update is refused, a KEK-signed one is taken, and the keys and the mode
# are read again after a reboot.
#
# efitools only looks at /sys/firmware/efi/efivars and finds efivarfs in the
# output of `mount -l`, so the script runs itself again in a private mount
# namespace: a tmpfs over /sys/firmware, the view mounted at its efivars
# directory, and a `mount` first in PATH that adds an efivarfs line there.
# Usage: varsim_efitools_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
EFIVARS=/sys/firmware/efi/efivars
SECURITY=d719b2cb-3d3a-4596-a3bc-dad00e67656f # the image security database

if [ -z "${VARSIM_EFITOOLS_NAMESPACE:-}" ]; then
    require_fuse
    if ! command -v unshare >/dev/null || ! command -v efi-updatevar >/dev/null; then
        echo "SKIP: unshare or efitools is missing on this machine"
        exit "$SKIP"
    fi
    if [ ! -d /sys/firmware ] ||
        ! probe=$(unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs none /sys/firmware' 2>&1); then
        echo "SKIP: no private mount namespace with a tmpfs over /sys/firmware here: ${probe:-no /sys/firmware}"
        exit "$SKIP"
    fi
    # The namespace ends with the script; the time limit ends a hung tool, and
    # its signal reaches the whole process group, the board included.
    VARSIM_EFITOOLS_NAMESPACE=1 exec timeout -k 10 240 unshare -m "$0" "$@"
fi

# --- inside the private mount namespace --------------------------------------
mount --make-rprivate / || { echo "FAIL: mount --make-rprivate /"; exit 1; }
start_work "$@"
trap 'cleanup_mounts $EFIVARS' EXIT
mount -t tmpfs -o mode=0755 none /sys/firmware || { echo "FAIL: tmpfs over /sys/firmware"; exit 1; }
mkdir -p $EFIVARS
mkdir bin
cat >bin/mount <<EOF
#!/bin/sh
/usr/bin/mount "\$@" || exit
if [ "\$*" = "-l" ]; then
    echo "efivarfs on $EFIVARS type efivarfs (rw,nosuid,nodev,noexec,relatime)"
fi
EOF
chmod +x bin/mount
export PATH="$WORK/bin:$PATH"

# tool NAME ARGS...: runs an efitools command with a time limit, output in
# tool.txt; a tool that hangs ends the test (the board no longer answers).
tool() {
    timeout -k 5 30 "$@" >tool.txt 2>&1
    tool_rc=$?
    last="$*"
    if [ "$tool_rc" -eq 124 ] || [ "$tool_rc" -eq 137 ]; then
        echo "FAIL: $last did not finish within 30 seconds"
        exit 1
    fi
}
tool_ok() { tool "$@"; [ "$tool_rc" -eq 0 ] || fail "$last: exit status $tool_rc: $(cat tool.txt)"; }
# Every other access to the view has the same time limit.
limited() { timeout -k 5 30 "$@"; }
# The bytes of a file of the view, in hex.
content() { limited od -An -tx1 -v "$EFIVARS/$1" | tr -d ' \n'; }
# write_once FILE PAYLOAD: one write() of the payload; prints ok or the errno text.
write_once() { limited python3 -c '
import os, sys
data = open(sys.argv[2], "rb").read()
try:
    fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    print("ok" if os.write(fd, data) == len(data) else "short write")
except OSError as e:
    print(os.strerror(e.errno))
' "$@"; }

# The owner GUIDs given to cert-to-efi-sig-list below.
declare -A OWNER=([PK]=11111111-0000-4000-8000-000000000001 [KEK]=11111111-0000-4000-8000-000000000002
    [db]=11111111-0000-4000-8000-000000000003 [db2]=11111111-0000-4000-8000-000000000004)
# Keys and certificates as a platform owner makes them.
for key in PK KEK db db2; do
    openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=Varsim Test $key" \
        -keyout $key.key -out $key.crt >/dev/null 2>&1 || fail "openssl req $key"
done
cert-to-efi-sig-list -g ${OWNER[PK]} PK.crt PK.esl >/dev/null || fail "cert-to-efi-sig-list PK"
cert-to-efi-sig-list -g ${OWNER[KEK]} KEK.crt KEK.esl >/dev/null || fail "cert-to-efi-sig-list KEK"
cert-to-efi-sig-list -g ${OWNER[db]} db.crt db.esl >/dev/null || fail "cert-to-efi-sig-list db"
cert-to-efi-sig-list -g ${OWNER[db2]} db2.crt db2.esl >/dev/null || fail "cert-to-efi-sig-list db2"
sign-efi-sig-list -k PK.key -c PK.crt PK PK.esl PK.auth >/dev/null || fail "sign-efi-sig-list PK"

# What efi-updatevar -e sends, caught on a plain directory that says Setup
# mode: attributes NV,BS,RT,TIME_BASED_AUTHENTICATED_WRITE_ACCESS (0x27), an
# EFI_TIME, a WIN_CERTIFICATE_UEFI_GUID of 24 bytes (revision 0x0200, type
# EFI_CERT_TYPE_EFI_GUID 0x0EF1, EFI_CERT_TYPE_PKCS7_GUID) with no signature,
# then the list itself.
printf '\x06\x00\x00\x00\x01' >"$EFIVARS/SetupMode-$GLOBAL"
tool_ok efi-updatevar -e -f db2.esl db
cp "$EFIVARS/db-$SECURITY" unsigned-db2.bin && rm -f "$EFIVARS"/*
head=$(od -An -tx1 -v -N 44 unsigned-db2.bin | tr -d ' \n')
[ "${head:0:8}" = 27000000 ] || fail "efi-updatevar -e attributes: ${head:0:8}"
[ "${head:40:48}" = 180000000002f10e9dd2af4adf68ee498aa9347d375665a7 ] || fail "efi-updatevar -e descriptor: ${head:40:48}"
[ "$(stat -c %s unsigned-db2.bin)" -eq $((44 + $(stat -c %s db2.esl))) ] || fail "efi-updatevar -e: $(stat -c %s unsigned-db2.bin) bytes"
cmp -s <(tail -c +45 unsigned-db2.bin) db2.esl || fail "efi-updatevar -e: the list is not db2.esl"

# expect_readvar VAR KEYS...: efi-readvar -v VAR lists exactly these
# certificates (owner and subject of each KEY), one list each, in order.
expect_readvar() {
    local var=$1 length=0 list=0 key
    shift
    for key in "$@"; do length=$((length + $(stat -c %s $key.esl))); done
    {
        echo "Variable $var, length $length"
        for key in "$@"; do
            echo "$var: List $list, type X509"
            echo "    Signature 0, size $(($(stat -c %s $key.esl) - 28)), owner ${OWNER[$key]}"
            printf '        Subject:\n            CN=Varsim Test %s\n' "$key"
            printf '        Issuer:\n            CN=Varsim Test %s\n' "$key"
            list=$((list + 1))
        done
    } >expected.txt
    tool_ok efi-readvar -v "$var"
    diff -u expected.txt tool.txt >readvar.diff || fail "efi-readvar -v $var: $(cat readvar.diff)"
}

# A factory-fresh board: Setup mode, no keys.
run 0 init board.bin
mount_board board.bin $EFIVARS
tool_ok efi-readvar
for var in PK KEK db dbx; do
    grep -q -x "Variable $var has no entries" tool.txt || fail "fresh board: efi-readvar: $(cat tool.txt)"
done
[ "$(content "SetupMode-$GLOBAL")" = 0600000001 ] || fail "fresh board: SetupMode $(content "SetupMode-$GLOBAL")"
[ "$(content "SecureBoot-$GLOBAL")" = 0600000000 ] || fail "fresh board: SecureBoot $(content "SecureBoot-$GLOBAL")"

# Enrolment: db and KEK unsigned (Setup mode), then the signed PK.
tool_ok efi-updatevar -e -f db.esl db
tool_ok efi-updatevar -e -f KEK.esl KEK
# What efi-updatevar was told is written is in the flash file: the board
# killed with SIGKILL right after it keeps the KEK.
kill_board $EFIVARS
run 0 --flash board.bin --json get "KEK-$GLOBAL"
expect_out "\"data\": \"$(od -An -tx1 -v KEK.esl | tr -d ' \n')\""
mount_board board.bin $EFIVARS
tool_ok efi-updatevar -f PK.auth PK
expect_readvar PK PK
expect_readvar KEK KEK
expect_readvar db db
# User mode at once; SecureBoot is published at boot and follows at the reboot.
[ "$(content "SetupMode-$GLOBAL")" = 0600000000 ] || fail "after PK: SetupMode $(content "SetupMode-$GLOBAL")"
[ "$(content "SecureBoot-$GLOBAL")" = 0600000000 ] || fail "after PK: SecureBoot $(content "SecureBoot-$GLOBAL")"

# As on Linux's efivarfs the keys are immutable: an update starts with
# chattr -i. Timeout, which efivarfs validates itself, is not.
for file in "PK-$GLOBAL" "KEK-$GLOBAL" "db-$SECURITY" "SetupMode-$GLOBAL" "Timeout-$GLOBAL"; do
    flag=$(limited lsattr "$EFIVARS/$file" | cut -c5)
    want=i
    [ "$file" = "Timeout-$GLOBAL" ] && want=-
    [ "$flag" = "$want" ] || fail "lsattr $file: immutable flag '$flag', expected '$want'"
done

# Unsigned updates are refused. efi-updatevar reads SetupMode and declines
# by itself; the firmware refuses what it would have sent.
tool efi-updatevar -e -f db2.esl db
[ "$tool_rc" -eq 1 ] || fail "unsigned efi-updatevar -e in User mode: exit status $tool_rc"
grep -q "Can't update variable in User Mode without a key" tool.txt || fail "unsigned efi-updatevar -e: $(cat tool.txt)"
limited chattr -i "$EFIVARS/db-$SECURITY" || fail "chattr -i db"
[ "$(write_once "$EFIVARS/db-$SECURITY" unsigned-db2.bin)" = "Permission denied" ] ||
    fail "unsigned db update in User mode: $(write_once "$EFIVARS/db-$SECURITY" unsigned-db2.bin)"
# The PK payload again is a replay: its write() fails with EACCES, which
# efi-updatevar reports as a permission fault.
tool efi-updatevar -f PK.auth PK
[ "$tool_rc" -eq 1 ] || fail "PK update of an immutable file: efi-updatevar exit status $tool_rc"
grep -q "Operation not permitted" tool.txt || fail "PK update of an immutable file: $(cat tool.txt)"
limited chattr -i "$EFIVARS/PK-$GLOBAL" || fail "chattr -i PK"
tool efi-updatevar -f PK.auth PK
[ "$tool_rc" -eq 1 ] || fail "PK replay: efi-updatevar exit status $tool_rc"
grep -q "Cannot write to PK, wrong filesystem permissions" tool.txt || fail "PK replay: $(cat tool.txt)"
expect_readvar db db
expect_readvar PK PK

# A db update signed with the KEK's key is taken (appended as a second list).
tool_ok efi-updatevar -a -k KEK.key -g ${OWNER[db2]} -c db2.crt db
expect_readvar db db db2
unmount_board $EFIVARS

# Reboot: the keys stay, and the board boots in User mode with Secure Boot on.
run 0 --flash board.bin secureboot
expect_out '^Mode +User$'
expect_out '^SetupMode +0$'
expect_out '^SecureBoot +1$'
mount_board board.bin $EFIVARS
expect_readvar PK PK
expect_readvar KEK KEK
expect_readvar db db db2
[ "$(content "SetupMode-$GLOBAL")" = 0600000000 ] || fail "after reboot: SetupMode $(content "SetupMode-$GLOBAL")"
[ "$(content "SecureBoot-$GLOBAL")" = 0600000001 ] || fail "after reboot: SecureBoot $(content "SecureBoot-$GLOBAL")"
unmount_board $EFIVARS
finish
