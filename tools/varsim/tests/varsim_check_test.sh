#!/usr/bin/env bash
# varsim check on damaged files made here byte by byte: each damage is named
# at its offset, the intact records beyond it are counted, and only a clean
# store exits 0. Usage: varsim_check_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
start_work "$@"

# EFI_GLOBAL_VARIABLE as the record's GUID field holds it.
G='\x61\xdf\xe4\x8b\xca\x93\xd2\x11\xaa\x0d\x00\xe0\x98\x03\x2b\x8c'
# A 29-byte (0x1d) live record: "NVAR", size, Next unset, flags VALID|GUID|ASCII_NAME|RUNTIME,
# the GUID, a one-letter name and one data byte.
record() { printf "NVAR\\x1d\\x00\\xff\\xff\\xff\\x87$G$1\\x00\\x01"; }
erased() { head -c "$1" /dev/zero | tr '\0' '\377'; }
patch() { printf "$2" | dd of="$1" bs=1 seek=$(($3)) conv=notrunc status=none; }

# Records A, B, C, D at 0x00, 0x1d, 0x3a, 0x57, then free space.
{ record A; record B; record C; record D; erased 140; } >clean.bin
run 0 check clean.bin
expect_out "^store image \(0x100 bytes\): 116 bytes of records, 0 of them a rebuild would give back$"
expect_out "^clean$"

# B's size 0x1d -> 0x25: B now reaches 8 bytes into C, whose header lies
# inside B and ends past it. B is the damage, named at its own offset with
# its size; the walk stops at it, C and D are not served but a rebuild keeps
# them.
cp clean.bin size.bin; patch size.bin '\x25' 0x21
run 1 check size.bin
expect_out "^  damage +0x00001d +size 0x25 +B-8be4df61-93ca-11d2-aa0d-00e098032b8c +a damaged record \(size runs over the records behind it\): the walk stops at it and its variable is gone$"
expect_out "^  lost +0x00003a +C-8be4df61-93ca-11d2-aa0d-00e098032b8c +an intact variable beyond the damage: the firmware does not serve it until a rebuild salvages it$"
expect_out "^  lost +0x000057 +D-8be4df61-93ca-11d2-aa0d-00e098032b8c "
expect_out "^  2 intact records \(2 variables\) lie beyond the damage: not served now, kept by the next rebuild$"
expect_out "^  a rebuild keeps 3 variables and loses the damaged record at 0x1d$"
expect_out "^damaged$"
run 1 --json check size.bin
python3 -c '
import json
d = json.load(open("out.txt"))
assert d["status"] == "EFI_VOLUME_CORRUPTED" and d["clean"] is False, d
s = d["stores"][0]
assert [(f["kind"], f["offset"]) for f in s["findings"]] == [("damage", 0x1d), ("lost", 0x3a), ("lost", 0x57)], s
assert s["records_beyond_damage"] == 2 and s["variables_lost"] == 2, s
assert s["variables_kept"] == 3 and s["damaged_records"] == [0x1d], s
' || fail "$last: not the findings"

# B's size 0x1d -> 0xc0: B covers C and D and ends in the free space. The
# firmware cannot tell that from a variable whose data hold records; check
# names it, and says that a rebuild keeps C and D only as B's data.
cp clean.bin cover.bin; patch cover.bin '\xc0' 0x21
run 1 check cover.bin
expect_out "^  damage +0x00001d +size 0xc0 +B-8be4df61-93ca-11d2-aa0d-00e098032b8c +its size covers the intact records from 0x3a on up to the free space"
expect_out "^  lost +0x00003a +C-8be4df61-93ca-11d2-aa0d-00e098032b8c +an intact variable inside a record whose size covers it"
expect_out "^  a rebuild keeps 2 variables and loses 2 covered by a record's size$"

# B's signature broken: the walk steps over B (its size is plausible) and goes on.
cp clean.bin signature.bin; patch signature.bin 'NVAX' 0x1d
run 1 check signature.bin
expect_out "^  damage +0x00001d +signature 0x5841564e +B-8be4df61-93ca-11d2-aa0d-00e098032b8c +a damaged record \(bad signature\): the walk steps over it"
expect_no_out "^  lost"

# The first record's signature broken: stepped over just the same.
cp clean.bin first.bin; patch first.bin 'NVAX' 0x00
run 1 check first.bin
expect_out "^  damage +0x000000 +signature 0x5841564e +A-8be4df61-93ca-11d2-aa0d-00e098032b8c +a damaged record \(bad signature\): the walk steps over it"
expect_no_out "^  lost"

# A's Next field 0x000010 points back into A itself: the chain ends early.
cp clean.bin link.bin; patch link.bin '\x10\x00\x00' 0x06
run 1 check link.bin
expect_out "^  damage +0x000000 +next 0x10 +A-8be4df61-93ca-11d2-aa0d-00e098032b8c +the update chain ends here"

# A record with a GUID index (flags VALID|ASCII_NAME|RUNTIME, index 0) but
# no GUID table at the end of the image.
{ record A; printf 'NVAR\x0e\x00\xff\xff\xff\x83\x00E\x00\x01'; erased 213; } >index.bin
run 1 check index.bin
expect_out "^  damage +0x00001d +guid index 0x0 +E-\? +no GUID table entry for this index"

# Authenticated records (flags VALID|AUTH_WRITE|EXT_HEADER|GUID|ASCII_NAME|RUNTIME)
# end in a 43-byte extended header: the time-based kind, AuthCounter,
# AuthKeyDigest, ExtSize 0x2b. A private variable X (one data byte) at 0x00
# and db at 0x48 holding one SHA-256 list (76 bytes: header, owner, hash).
ext() { printf '\x20'; head -c 40 /dev/zero; printf '\x2b\x00'; }
D='\xcb\xb2\x19\xd7\x3a\x3d\x96\x45\xa3\xbc\xda\xd0\x0e\x67\x65\x6f'
sha256list() { printf '\x26\x16\xc4\xc1\x4c\x50\x92\x40\xac\xa9\x41\xf9\x36\x93\x43\x28\x4c\x00\x00\x00\x00\x00\x00\x00\x30\x00\x00\x00'; head -c 48 /dev/zero | tr '\0' '\021'; }
{ printf "NVAR\\x48\\x00\\xff\\xff\\xff\\xd7${G}X\\x00\\x01"; ext
  printf "NVAR\\x94\\x00\\xff\\xff\\xff\\xd7${D}db\\x00"; sha256list; ext; erased 36; } >auth.bin
run 0 check auth.bin
expect_out "^clean$"
# X's ExtSize 0x2b -> 3: its time stamp and signer cannot be read.
cp auth.bin extsize.bin; patch extsize.bin '\x03' 0x46
run 1 check extsize.bin
expect_out "^  damage +0x000000 +ext size 0x3 +X-8be4df61-93ca-11d2-aa0d-00e098032b8c +an authenticated record whose extended header is not as written"
# X's extended attributes without the authentication kind.
cp auth.bin kind.bin; patch kind.bin '\x00' 0x1d
run 1 check kind.bin
expect_out "^  damage +0x000000 +ext attributes 0x0 +X-8be4df61-93ca-11d2-aa0d-00e098032b8c +an authenticated record whose extended header is not as written"
# db's SignatureListSize 0x4c -> 0x4d: one byte more than the data holds.
cp auth.bin list.bin; patch list.bin '\x4d' $((0x48 + 0x2d))
run 1 check list.bin
expect_out "^  damage +0x000048 +signature list +db-d719b2cb-3d3a-4596-a3bc-dad00e67656f +a key variable whose data does not read as valid signature lists"

# The sample image: an interrupted append and an unlinked update are notes,
# not damage.
run 0 sample sample.bin
run 0 check sample.bin
expect_out "^  note +0x0003e0 +signature 0xffffffff +Boot0002-8be4df61-93ca-11d2-aa0d-00e098032b8c +an append cut short"
expect_out "^  note +0x0003d4 +a complete update record no chain reaches"
expect_out "^clean$"

# Whole flash parts. After its first boot (defaults rebuilt: a whole-store
# rewrite) a board's backup copy is current and the main copy retired.
run 0 --flash board.bin init
run 0 check board.bin
expect_out "^main copy at 0xffe80000: header ok, state 0x1f \(retired\)$"
expect_out "^backup copy at 0xffec0000: header ok, state 0x0f \(current\)  <- the firmware takes this copy$"
expect_out "^clean$"
# The current copy's header zeroed: the firmware falls back to the retired copy.
cp board.bin zeroed.bin; head -c 96 /dev/zero | dd of=zeroed.bin bs=1 seek=$((0xEC0000)) conv=notrunc status=none
run 1 check zeroed.bin
expect_out "^backup copy at 0xffec0000: no firmware-volume header, state 0x20 \(no header\)$"
expect_out "^main copy at 0xffe80000: header ok, state 0x1f \(retired\)  <- the firmware takes this copy$"
expect_out "^the firmware falls back to the retired main copy: the changes since the backup copy took over are lost$"
# Both copies' headers zeroed: nothing to take.
cp zeroed.bin both.bin; head -c 96 /dev/zero | dd of=both.bin bs=1 seek=$((0xE80000)) conv=notrunc status=none
run 1 check both.bin
expect_out "^the firmware takes neither copy: it resets the store, and every variable is lost$"
# A damaged header length with the signature kept.
cp board.bin header.bin; patch header.bin '\x00\x00' 0xEC0030
run 1 check header.bin
expect_out "^backup copy at 0xffec0000: firmware-volume header damaged"

# A boot over a damaged record: start-up says on standard error what it does
# not serve, its first write rebuilds the store around the damage and says
# what it kept, and the next boot is silent.
T=1c0ffee0-1234-4321-8001-020304050607
cp board.bin boot.bin
for n in One Two Three; do run 0 --flash boot.bin set $n-$T --string $n; done
run 0 --image boot.bin dump
expect_out "^ +0x0417e +0x0013 .* Two-$T "
patch boot.bin '\x00\x00' $((0xEC0000 + 0x417e + 4))
run 0 --flash boot.bin get Three-$T
expect_err "varsim: warning: a record whose size leads nowhere or over other records at 0x417e in the backup copy: 2 records not served (status code 0x0005100b)"
expect_err "varsim: warning: a rebuild salvaged the intact records behind damage at 0x417e: 1 variables kept, 1 damaged records lost (status code 0x0005100b)"
expect_out "One|Three"
run 0 --flash boot.bin list
[ -s err.txt ] && fail "$last: warnings after the rebuild: $(cat err.txt)"
run 1 --flash boot.bin get Two-$T

run 1 check no-such.bin
expect_err "varsim: check no-such.bin: EFI_NOT_FOUND"
finish
