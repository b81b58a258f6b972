#!/usr/bin/env bash
# varsim end to end: the built-in sample, a few damaged images and a
# simulated board booted from a flash file, checking exit codes and the lines
# that matter. Usage: varsim_cli_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
start_work "$@"

# --- the sample image -------------------------------------------------------
run 0 list
expect_err "varsim: warning: neither --image nor --flash given: reading the built-in sample image"
expect_out "^VARIABLE +ATTRIBUTES +SIZE +SOURCE$"
expect_out "^Boot0000-$GLOBAL +NV,BS,RT +74 +main$"
expect_out "^BootOrder-$GLOBAL +NV,BS,RT +2 +main$"
expect_out "^StdDefaults-4599d26f-1a11-49b8-b91f-858745cff824 +NV,BS +512 +main$"
expect_out "^PchSetup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9 +NV,BS,RT +8 +StdDefaults$"
expect_no_out "Boot0001|Boot0002" # deleted and torn
[ "$(grep -c '^Setup-' out.txt)" -eq 1 ] || fail "$last: Setup of the defaults is listed again"

# The sample holds these variables, in the driver's enumeration order; the
# last one has no store copy and comes from the defaults image.
run 0 list --json
check_list='

import json, sys
g = sys.argv[1]
setup = "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9"
want = [("Boot0000", g, 7, 74, "main"), ("BootOrder", g, 7, 2, "main"), ("Lang", g, 7, 4, "main"),
        ("PlatformLang", g, 7, 6, "main"), ("Timeout", g, 7, 2, "main"), ("Setup", setup, 7, 24, "main"),
        ("StdDefaults", "4599d26f-1a11-49b8-b91f-858745cff824", 3, 512, "main"),
        ("PchSetup", setup, 7, 8, "StdDefaults")]
d = json.load(sys.stdin)
assert d["command"] == "list" and d["status"] == "EFI_SUCCESS", d
got = [(v["name"], v["guid"], v["attributes"]["value"], v["size"], v["source"]) for v in d["variables"]]
assert got == want, got
assert d["warnings"] == ["neither --image nor --flash given: reading the built-in sample image"], d.get("warnings")
for v in d["variables"]:
    assert v["id"] == v["name"] + "-" + v["guid"] and len(v["data"]) == 2 * v["size"], v
timeout = next(v for v in d["variables"] if v["name"] == "Timeout")
assert timeout["data"] == "0500" and timeout["attributes"]["names"] == ["NV", "BS", "RT"], timeout
'
python3 -c "$check_list" "$GLOBAL" <out.txt || fail "list --json: not the sample's variables"

# The update chain supplies the new BootOrder; the unlinked update is ignored.
run 0 get "BootOrder-$GLOBAL"
expect_out "^attributes: NV,BS,RT \(0x00000007\)$"
expect_out "^size: 2$"
expect_out "^00000000  00 00 +\|\.\.\|$"
run 0 get Timeout --guid "${GLOBAL^^}" --raw timeout.bin
[ "$(od -An -tx1 timeout.bin | tr -d ' \n')" = "0500" ] || fail "get --raw wrote $(od -An -tx1 timeout.bin)"
run 0 --json get "PlatformLang-$GLOBAL"
expect_out '"data": "656e2d555300"'

run 1 get "Boot0001-$GLOBAL"
expect_err "varsim: get Boot0001-$GLOBAL: EFI_NOT_FOUND"
run 1 --json get "Missing-$GLOBAL"
expect_out '"status": "EFI_NOT_FOUND"'

run 0 dump
expect_out "^store image: 0x10000 bytes$"
expect_out "first record 0x60, free space 0x42e"
expect_out " deleted +- +66 +Boot0001-$GLOBAL"
expect_out " update +- +2 +chain of 0x0114, newest$"
expect_out " unlinked update +- +2$"
expect_out " torn +- +58 +Boot0002-$GLOBAL +signature not written"
expect_out "^store StdDefaults: 0x200 bytes"
expect_out "checksum ok$"
expect_out "#1 +0xffe0 +ec87d643-eba4-4bb5-a1e5-3f3e36b20da9"
run 0 --json dump
expect_out '"state": "unlinked update"'

# Names: efivarfs's Name-GUID, efivar's GUID-Name, Name-alias and --guid alias.
for name in "Timeout-$GLOBAL" "$GLOBAL-Timeout" Timeout-global "Timeout --guid global"; do
    # shellcheck disable=SC2086
    run 0 get $name
    expect_out "^Timeout: 5 seconds$"
done
run 2 get Timeout-nosuchalias
expect_err "expected NAME-GUID, GUID-NAME, NAME-ALIAS or NAME --guid GUID"
# Well-known variables decoded as efibootmgr -v presents them.
run 0 get Boot0000-global
grep -q -x -F 'Boot0000* UEFI OS	File(\EFI\BOOT\BOOTX64.EFI)' out.txt || fail "$last: not decoded as efibootmgr -v prints it"
run 0 get BootOrder-global
expect_out "^BootOrder: 0000$"
run 0 get PlatformLang-global
expect_out "^PlatformLang: en-US$"
run 0 --json get Timeout-global
python3 -c 'import json; d = json.load(open("out.txt")); assert d["decoded"] == {"type": "timeout", "seconds": 5}, d' ||
    fail "$last: decoded"
# A signature database as efi-readvar lists it: one X.509 list from
# cert-to-efi-sig-list in a dbDefault record of a store image made here.
if command -v cert-to-efi-sig-list >/dev/null && command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout db.key -out db.crt -days 30 -subj "/CN=varsim db test" 2>/dev/null
    cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 db.crt db.esl >/dev/null
    python3 -c '
import struct, sys
esl = open("db.esl", "rb").read()
guid = bytes.fromhex("61dfe48bca93d211aa0d00e098032b8c")
body = guid + b"dbDefault\0" + esl
record = b"NVAR" + struct.pack("<H", 10 + len(body)) + b"\xff\xff\xff\x87" + body
open("db.bin", "wb").write(record + b"\xff" * 256)
'
    run 0 --image db.bin get dbDefault-global
    expect_out "^dbDefault: List 0, type X509$"
    expect_out "^    Signature 0, size [0-9]+, owner 11111111-2222-3333-4444-555555555555$"
    expect_out "CN ?= ?varsim db test"
else
    echo "note: efitools or openssl missing; the signature list decoding is not checked"
fi

# --- the command line -------------------------------------------------------
run 2
run 2 get
run 2 list --no-such-option
run 2 get Foo
expect_err "EFI_INVALID_PARAMETER"
run 1 --image no-such-file.bin list
expect_err "varsim: list no-such-file.bin: EFI_NOT_FOUND: No such file or directory"

# --- damaged images ---------------------------------------------------------
run 0 sample sample.bin
head -c 1100 sample.bin >truncated.bin
: >empty.bin
# A record whose Size reaches past the end of the file.
{ printf 'NVAR\xf0\xff\xff\xff\xff\x83\x00Boot\x00'; head -c 48 /dev/zero | tr '\0' '\377'; } >oversize.bin
# A good record, then one whose Next points far outside the image.
{
    printf 'NVAR\x1d\x00\xff\xff\xff\x87'; printf '\x61\xdf\xe4\x8b\xca\x93\xd2\x11\xaa\x0d\x00\xe0\x98\x03\x2b\x8c'
    printf 'A\x00\x01'
    printf 'NVAR\x1d\x00\x00\x00\x10\x87'; printf '\x61\xdf\xe4\x8b\xca\x93\xd2\x11\xaa\x0d\x00\xe0\x98\x03\x2b\x8c'
    printf 'B\x00\x02'
    head -c 64 /dev/zero | tr '\0' '\377'
} >badnext.bin
# A deleted record before the first live one: the driver starts its walks at
# the live one and never sees the deleted record.
{
    printf 'NVAR\x1d\x00\xff\xff\xff\x07'; printf '\x61\xdf\xe4\x8b\xca\x93\xd2\x11\xaa\x0d\x00\xe0\x98\x03\x2b\x8c'
    printf 'A\x00\x01'
    printf 'NVAR\x1d\x00\xff\xff\xff\x87'; printf '\x61\xdf\xe4\x8b\xca\x93\xd2\x11\xaa\x0d\x00\xe0\x98\x03\x2b\x8c'
    printf 'B\x00\x02'
    head -c 64 /dev/zero | tr '\0' '\377'
} >deletedfirst.bin
# Pseudo-random bytes (a fixed LCG, so every run sees the same file).
seed=12345
for ((i = 0; i < 4096; i++)); do
    seed=$(((seed * 1103515245 + 12345) & 0x7fffffff))
    printf -v byte %02x $((seed >> 16 & 0xff))
    printf "\\x$byte"
done >random.bin

run 0 --image truncated.bin list
expect_out "^StdDefaults-4599d26f-1a11-49b8-b91f-858745cff824"
# The cut left erased GUID-table entries: records that name them have no GUID.
expect_no_out "ffffffff-ffff-ffff-ffff-ffffffffffff"
run 0 --image truncated.bin dump
run 1 --image empty.bin list
expect_err "EFI_VOLUME_CORRUPTED"
run 0 --image oversize.bin list
[ "$(wc -l <out.txt)" -eq 1 ] || fail "$last: lists a variable from a record that does not fit"
run 0 --image oversize.bin dump
expect_out "not well-formed .*size runs past the image"
expect_out "walk ended at 0x0: impossible record size"
run 0 --image badnext.bin list
expect_out "^A-$GLOBAL +NV,BS,RT +1 +main$"
expect_out "^B-$GLOBAL +NV,BS,RT +1 +main$"
run 0 --image badnext.bin dump
expect_out "live +-> 0x10001d .*B-$GLOBAL +newest, link unusable, chain ends here"
run 0 --image deletedfirst.bin dump
expect_out "^    0x0000 .* deleted .*A-$GLOBAL +not reached by the driver's walk$"
expect_out "^    0x001d .* live .*B-$GLOBAL +newest$"
# Random bytes hold no store: refused with what stands where the records would start.
for command in list dump "--json list" "--json dump"; do
    run 1 --image random.bin $command
done
expect_out '"reason": "no variable store: neither a record nor erased space at 0x0 \(dc 04 65 aa '
run 1 --image random.bin list
expect_err "varsim: list random.bin: EFI_VOLUME_CORRUPTED: no variable store: neither a record nor erased space at 0x0"

# --- a simulated board booted from a flash file -------------------------------
rm -f board.bin
run 0 --flash board.bin --create list
[ "$(stat -c %s board.bin)" -eq 16777216 ] || fail "$last: no 16 MiB flash file created"
expect_out "^Timeout-$GLOBAL +NV,BS,RT +2 +StdDefaults$"
run 0 --flash board.bin --json list
python3 -c 'import json,sys; json.load(sys.stdin)' <out.txt || fail "$last: not JSON"
# What one power-on writes, the next one reads back.
run 0 --flash board.bin set "Counter-$VENDOR" --data "01 02 03"
expect_out "^set Counter-$VENDOR: EFI_SUCCESS$"
run 0 --flash board.bin get Counter --guid "$VENDOR"
expect_out "^attributes: NV,BS,RT \(0x00000007\)$"
expect_out "^00000000  01 02 03 +\|\.\.\.\|$"
run 0 --flash board.bin set "Counter-$VENDOR" --attributes NV,BS,RT,AP --data 04
run 0 --flash board.bin --json get "Counter-$VENDOR"
expect_out '"data": "01020304"'
# UCS-2 text, data from standard input, raw data to standard output.
run 0 --flash board.bin set "Desc-$VENDOR" --utf16 "hé"
run 0 --flash board.bin --json get "Desc-$VENDOR"
expect_out '"data": "6800e9000000"'
printf 'in\001' | "$VARSIM" --flash board.bin set "Piped-$VENDOR" --file - >out.txt 2>err.txt || fail "set --file -"
[ "$("$VARSIM" --flash board.bin get "Piped-$VENDOR" --raw - | od -An -tx1 | tr -d ' \n')" = "696e01" ] || fail "get --raw -"
run 2 --flash board.bin --json get "Piped-$VENDOR" --raw -
expect_err "raw data and --json cannot share standard output"
# Equal lines of a hex dump fold into one "*", and the dump ends with its length.
run 0 --flash board.bin get Setup-setup
expect_out "^\*$"
expect_out "^00000d40$"
run 0 --flash board.bin set "Lang-$VENDOR" --attributes 0x7 --string en
run 0 --flash board.bin --json get "Lang-$VENDOR"
expect_out '"data": "656e00"'
# At runtime a variable without runtime access cannot be written.
run 1 --flash board.bin set "BootOnly-$VENDOR" --attributes NV,BS --data 01
expect_err "varsim: set BootOnly-$VENDOR: EFI_INVALID_PARAMETER"
# Wrong command lines exit with status 2 and name what was wrong.
while IFS='|' read -r arguments error; do
    # shellcheck disable=SC2086
    run 2 --flash board.bin $arguments
    expect_err "$error"
done <<EOF2
set Counter-$VENDOR --attributes NV,XX --data 01|varsim: set XX: EFI_INVALID_PARAMETER: not an attribute
set Counter-$VENDOR --data 0|varsim: set 0: EFI_INVALID_PARAMETER: odd number of hex digits
set Counter-$VENDOR --data 0g|varsim: set 0g: EFI_INVALID_PARAMETER: not hex
set Counter --guid 1234 --data 01|varsim: set 1234: EFI_INVALID_PARAMETER: not a GUID
set Counter-$VENDOR --data 01 --string x|give exactly one of --data, --string, --utf16, --file
password frob x|varsim: password frob: EFI_INVALID_PARAMETER: expected verify, set-admin or set-user
sleep s7|EFI_INVALID_PARAMETER: transition: s7 not in
EOF2
run 2 mount vars
expect_err "varsim: mount: EFI_INVALID_PARAMETER: needs --flash FILE (a booted board)"
run 2 init
expect_err "varsim: init: EFI_INVALID_PARAMETER: needs the flash file to make: varsim init FILE"
mkdir -p adir
run 1 --flash board.bin set "Counter-$VENDOR" --file adir
expect_err "varsim: set adir: EFI_UNSUPPORTED: not a regular file"
run 0 --flash board.bin delete "Counter-$VENDOR"
expect_out "^delete Counter-$VENDOR: EFI_SUCCESS$"
run 1 --flash board.bin get "Counter-$VENDOR"
expect_err "varsim: get Counter-$VENDOR: EFI_NOT_FOUND"
run 1 --flash board.bin --json delete "Counter-$VENDOR"
expect_out '"status": "EFI_NOT_FOUND"'
run 0 --flash board.bin query
expect_out "^maximum storage: 262144$"
run 0 --flash board.bin --json query --attributes NV,BS,RT
python3 -c 'import json,sys; d=json.load(sys.stdin); assert 0 < d["remaining_storage"] < d["maximum_storage"]' <out.txt ||
    fail "$last: remaining storage not within the store"
run 0 --flash board.bin dump
expect_out "^store (main|backup) copy: 0x40000 bytes$"
expect_out " deleted .*Counter-$VENDOR"
current=$(sed -n 's/^store \(main\|backup\) copy: .*/\1/p' out.txt)
run 0 check board.bin
expect_out "^store $current copy \(0x40000 bytes\)"  # dump and check name the loaded copy alike
run 2 set "Counter-$VENDOR" --data 01
expect_err "needs --flash FILE"
head -c 4096 /dev/zero >short.bin
run 1 --flash short.bin list
expect_err "EFI_LOAD_ERROR"

# A script on one power-on: a rewrite cut by a power loss, the recovering
# reboot, then the store must still take writes.
NEW=$(printf '22%.0s' $(seq 64))
cat >cut.script <<EOF
# rewrite a variable and lose the power in the middle
set Cut-$VENDOR hex:11 11 11 11

cut 1
set Cut-$VENDOR NV,BS,RT hex:$NEW
reboot
get Cut-$VENDOR
set After-$VENDOR str:ok
append After-$VENDOR hex:01
get After-$VENDOR
list
EOF
rm -f script.bin
run 0 --flash script.bin --create run cut.script
expect_out "^line 2: set Cut-$VENDOR: EFI_SUCCESS$"
expect_out "^line 5: set Cut-$VENDOR: EFI_DEVICE_ERROR \(power cut during program at 0xffe[0-9a-f]{5}, [0-9]+ of [0-9]+ bytes done\)$"
expect_out "^line 6: reboot: EFI_SUCCESS"
expect_out "^line 7: get Cut-$VENDOR: EFI_SUCCESS (11111111|$NEW)$"
expect_out "^line 8: set After-$VENDOR: EFI_SUCCESS$"
expect_out "^line 10: get After-$VENDOR: EFI_SUCCESS 6f6b0001$"
expect_out "^    After-$VENDOR NV,BS,RT 4$"
# The script wrote the flash file: a later power-on reads what it left.
run 0 --flash script.bin --json get "After-$VENDOR"
expect_out '"data": "6f6b0001"'
run 0 --flash script.bin --json run cut.script
python3 -c 'import json,sys; d=json.load(sys.stdin)["lines"]; assert [r["line"] for r in d] == [2,4,5,6,7,8,9,10,11] and d[2]["status"] == "EFI_DEVICE_ERROR" and d[2]["power_lost"] and not d[2]["failed"]' <out.txt ||
    fail "$last: not the array of line results"
printf 'list\n# fine so far\nset Bad-%s NV,XX hex:01\nlist\n' "$VENDOR" >bad.script
run 2 --flash script.bin run bad.script
expect_err "bad.script line 3"
[ ! -s out.txt ] || fail "$last: ran lines of a script that does not parse"
for line in "frobnicate" "get NoGuid" "set Foo-$VENDOR hex:0" "set Foo-$VENDOR NV,BS,RT" "cut x" "list extra"; do
    printf '%s\n' "$line" >bad.script
    run 2 --flash script.bin run bad.script
    expect_err "bad.script line 1"
done
run 1 --flash script.bin run no-such.script
expect_err "no-such.script: EFI_NOT_FOUND: No such file or directory"
run 2 run cut.script
expect_err "needs --flash FILE"

# Earlier phases and SMM callers: a boot-service-only variable can be written
# before the OS runs, is hidden from the OS at runtime, and an SMM driver sees
# it while boot services still run.
run 0 --flash board.bin --phase driver set "BsOnly-$VENDOR" --attributes NV,BS --string hi
run 1 --flash board.bin set "BsOnly2-$VENDOR" --attributes NV,BS --string hi
expect_err "EFI_INVALID_PARAMETER"
run 1 --flash board.bin get "BsOnly-$VENDOR"
expect_err "EFI_NOT_FOUND"
run 0 --flash board.bin --phase exit-boot-services --smm get "BsOnly-$VENDOR"
expect_out "^attributes: NV,BS \(0x00000003\)$"
run 2 --flash board.bin --phase bogus list

# --- certificates, read as key enrolment reads them ---------------------------
openssl req -x509 -newkey rsa:2048 -nodes -keyout kek.key -out kek.pem -days 3650 -set_serial 0x0123 \
    -subj "/C=DE/O=Example/CN=Example KEK/" -addext "basicConstraints=critical,CA:TRUE,pathlen:2" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null || fail "openssl req"
openssl x509 -in kek.pem -outform der -out kek.der
for file in kek.der kek.pem; do
    run 0 cert "$file"
    expect_out "^Version +3$"
    expect_out "^Serial +0123$"
    expect_out "^Subject +C=DE, O=Example, CN=Example KEK$"
    expect_out "^Public key +rsaEncryption \(1\.2\.840\.113549\.1\.1\.1\), 270 bytes$"
    expect_out "^Constraints +CA, path length 2$"
    expect_out "^Key usage +keyCertSign, cRLSign$"
done
# The validity in seconds, as openssl reads it.
start=$(date -u -d "$(openssl x509 -in kek.pem -noout -startdate | cut -d= -f2)" +%s)
end=$(date -u -d "$(openssl x509 -in kek.pem -noout -enddate | cut -d= -f2)" +%s)
run 0 --json cert kek.der
python3 -c 'import json,sys; c=json.load(sys.stdin)["certificate"]; assert (c["not_before"]["seconds"], c["not_after"]["seconds"]) == (int(sys.argv[1]), int(sys.argv[2])), c' \
    "$start" "$end" <out.txt || fail "$last: validity differs from openssl's"
# A critical flag turned into an encoded FALSE, and a cut certificate.
python3 -c 'import sys; b=open("kek.der","rb").read(); i=b.index(bytes([1,1,0xff])); open("kek-false.der","wb").write(b[:i+2]+b"\0"+b[i+3:])'
run 1 cert kek-false.der
expect_err "kek-false.der: EFI_INVALID_PARAMETER: enrolment refuses it: an extension's critical flag is encoded as FALSE"
head -c 300 kek.der >kek-cut.der
run 1 cert kek-cut.der
expect_err "enrolment refuses it: not a DER SEQUENCE that fits the file"

# A write that makes room by dropping variables says so: on a store full of
# ordinary variables, creating "ConIn" drops them (the first written is
# named); a refused ordinary write warns of nothing.
fill_line() { printf 'set %s-%s str:%s\n' "$1" "$VENDOR" "$(head -c "$2" /dev/zero | tr '\0' F)"; }
{
    for i in 0 1 2 3 4; do fill_line "Big$i" 60000; done
    for i in 0 1 2 3 4 5 6 7 8 9 10 11; do fill_line "Mid$i" 6000; done
    for i in 0 1 2 3 4 5 6; do fill_line "Small$i" 1000; done
} >fill.script
run 1 --flash full.bin --create run --keep-going fill.script
head -c 3000 /dev/zero | tr '\0' C >con.bin
run 1 --flash full.bin set "Other-$VENDOR" --file con.bin
! grep -q "dropped" err.txt || fail "$last: a refused write warns of a drop"
cp full.bin full-json.bin
run 0 --flash full.bin set "ConIn-$GLOBAL" --file con.bin
expect_err "varsim: warning: full.bin: a write dropped"
expect_err "variables to make room (the first: Big0-$VENDOR)"
run 0 --json --flash full-json.bin set "ConIn-$GLOBAL" --file con.bin
python3 -c 'import json,sys; w=json.load(sys.stdin)["warnings"]; assert any("(the first: Big0-" in x for x in w), w' <out.txt ||
    fail "$last: the JSON warnings lack the drop"
run 1 --flash full.bin get "Big0-$VENDOR"

# A bundle: the first certificate is parsed, and the user is told.
openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 30 -subj "/CN=Other" 2>/dev/null
cat kek.pem other.pem >bundle.pem
run 0 cert bundle.pem
expect_err "varsim: warning: bundle.pem holds 2 certificates; the first is parsed, as enrolment parses the first certificate of a list"
expect_out "^Subject +C=DE, O=Example, CN=Example KEK$"
# Name bytes that are not UTF-8 keep their bytes beside the text in JSON:
# the subject's CN (the last "Example KEK") starts with 0xe9 here.
python3 -c 'b = bytearray(open("kek.der", "rb").read()); i = b.rindex(b"Example KEK"); b[i] = 0xe9; open("kek-latin1.der", "wb").write(b)'
run 0 --json cert kek-latin1.der
python3 -c '
import json
c = json.load(open("out.txt"))["certificate"]
cn = [a for a in c["subject"]["attributes"] if a["type"] == "CN"][0]
assert cn["value_hex"] == "e978616d706c65204b454b" and cn["value"].endswith("xample KEK"), cn
assert "value_hex" not in [a for a in c["issuer"]["attributes"] if a["type"] == "CN"][0], c["issuer"]
' || fail "$last: the raw bytes are not kept beside the text"

# Names are aligned by the columns a terminal gives them, not by bytes.
run 0 --flash board.bin set "Größe-$VENDOR" --data 01
run 0 --flash board.bin set "名前-$VENDOR" --data 01
run 0 --flash board.bin list
python3 -c '
import sys, unicodedata
def width(text): return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)
lines = open("out.txt", encoding="utf-8").read().splitlines()
header = lines[0].index("ATTRIBUTES")
rows = [l for l in lines if sys.argv[1] in l]
assert len(rows) >= 3, rows
for row in rows:
    assert width(row[:row.index("NV,BS,RT")]) == header, (row, header)
' "$VENDOR" || fail "$last: columns shift under non-ASCII names"
# --string stores ASCII; other text is refused with the options that store it.
run 2 --flash board.bin set "Text-$VENDOR" --string "hé"
expect_err "varsim: set hé: EFI_INVALID_PARAMETER: not ASCII: --string stores ASCII text with a NUL (--utf16 stores UCS-2, --data bytes)"

# mount hides nothing unasked: a directory with files is refused without --force.
mkdir -p full && : >full/kept
run 1 --flash board.bin mount full
expect_err "varsim: mount full: EFI_ACCESS_DENIED: not empty: the view would hide its files while mounted (--force mounts over them)"

run 0 demo
expect_out "^   demo counter holds: the (old|new) value$"
# The boot option as get decodes it, not as hex.
grep -q -x -F "$(printf '   boot0001: Boot0001* Demo OS\tFile(\\EFI\\demo\\loader.efi)')" out.txt ||
    fail "$last: Boot0001 not decoded: $(grep boot0001 out.txt)"
expect_out "^   defaults rebuilt: true$"
run 0 --json demo
python3 -c 'import json,sys; d=json.load(sys.stdin); assert d["command"] == "demo" and d["steps"]' <out.txt ||
    fail "$last: not the demo's JSON"

finish
