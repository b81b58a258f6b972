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

# Import into another board: changed, new, unchanged and broken files, and
# entries that are no variables.
mkdir in in/sub
cp "out/Kept-$VENDOR" in/
cp "out/PlatformLang-$GLOBAL" in/
printf '\x07\x00\x00\x00\x07\x00' >"in/Timeout-$GLOBAL"
printf '\x07\x00\x00\x00new' >"in/Added-$VENDOR"
printf '\x07\x00\x00\x00\x01' >"in/BootOrder-$GLOBAL"
printf '\x07\x00' >"in/Short-$VENDOR"
printf 'notes\n' >in/readme.txt
run 0 init b.bin
run 1 --flash b.bin import in
cat >want.txt <<EOF
Added-$VENDOR: written
BootOrder-$GLOBAL: written
Kept-$VENDOR: written
Short-$VENDOR: refused: EFI_INVALID_PARAMETER: shorter than its 4 attribute bytes
Timeout-$GLOBAL: written
readme.txt: ignored: not named Name-GUID
sub: ignored: a directory (import does not descend)
import in: 4 written, 1 unchanged, 0 deleted, 1 refused, 2 ignored
EOF
diff -u want.txt out.txt >diff.txt || fail "$last: $(cat diff.txt)"
# A later power-on reads what the import wrote.
run 0 --flash b.bin --json get "Timeout-$GLOBAL"
expect_out '"data": "0700"'
run 0 --flash b.bin --json get "Added-$VENDOR"
expect_out '"data": "6e6577"'
run 0 --flash b.bin --json get "Kept-$VENDOR"
expect_out '"data": "0a0b0c"'

# An export imported back writes nothing: the volatile and read-only
# variables it holds are not fought over, and the flash file stays as it is.
run 0 --flash b.bin export round
cp b.bin b.before
run 0 --flash b.bin import round
expect_out "^import round: 0 written, [0-9]+ unchanged, 0 deleted, 0 refused, 0 ignored$"
cmp -s b.bin b.before || fail "$last: rewrote the flash file"
# Deletions only with --delete-missing, and only of what has no file.
rm "round/Added-$VENDOR"
run 0 --flash b.bin import round
run 0 --flash b.bin get "Added-$VENDOR"
run 0 --flash b.bin --json import --delete-missing round
python3 -c '
import json, sys
d = json.load(open("out.txt"))
assert [f["file"] for f in d["files"] if f["action"] == "deleted"] == ["Added-" + sys.argv[1]], d["files"]
assert d["summary"]["deleted"] == 1 and d["summary"]["refused"] == 0 and d["summary"]["written"] == 0, d["summary"]
' "$VENDOR" || fail "$last: not one deletion"
run 1 --flash b.bin get "Added-$VENDOR"
finish
