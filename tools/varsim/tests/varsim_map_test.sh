#!/usr/bin/env bash
# varsim map --svg draws well-formed SVG with one element per record in the
# state the record is in, run --svg heats the sectors a script erased, and
# varsim diff compares two files by variable and by record, both store
# copies of two flash files included.
# Usage: varsim_map_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
start_work "$@"

G='\x61\xdf\xe4\x8b\xca\x93\xd2\x11\xaa\x0d\x00\xe0\x98\x03\x2b\x8c'
# Live A, deleted B (VALID cleared: flags 0x07), live C, then free space.
{
    printf "NVAR\x1d\x00\xff\xff\xff\x87${G}A\x00\x01"
    printf "NVAR\x1d\x00\xff\xff\xff\x07${G}B\x00\x02"
    printf "NVAR\x1d\x00\xff\xff\xff\x87${G}C\x00\x03"
    head -c 169 /dev/zero | tr '\0' '\377'
} >three.bin
svg_records() { python3 -c '
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
ns = "{http://www.w3.org/2000/svg}"
print(" ".join(g.get("data-state") for g in root.iter(ns + "g") if g.get("class") == "record"))
' "$1"; }
run 0 --image three.bin map --svg three.svg
[ "$(svg_records three.svg)" = "live deleted live" ] || fail "$last: records drawn: '$(svg_records three.svg)'"
grep -q "<title>deleted record at 0x1d, 29 bytes: B-$GLOBAL</title>" three.svg || fail "$last: no title naming B"

# A board after a script that rewrites its store: both copies, the defaults
# images, superseded records, and erase heat on the sectors it erased.
python3 -c '
import sys
v = sys.argv[1]
lines = [f"set V{i % 20}-{v} hex:" + ("%02x" % (i % 256)) * 3000 for i in range(200)]
open("heat.script", "w").write("\n".join(lines) + "\n")
' "$VENDOR"
run 0 --flash board.bin --create run heat.script --svg heat.svg
python3 -c '
import re, sys, xml.etree.ElementTree as ET
root = ET.parse("heat.svg").getroot()
ns = "{http://www.w3.org/2000/svg}"
titles = [t.text for t in root.iter(ns + "title")]
stores = [t.text for t in root.iter(ns + "text") if t.text and ("copy at" in t.text or "defaults image" in t.text)]
assert any("(current)" in s for s in stores) and any("(not current)" in s for s in stores), stores
assert "StdDefaults (defaults image)" in stores and "MfgDefaults (defaults image)" in stores, stores
erased = [int(m.group(1)) for t in titles if t for m in [re.search(r"erased (\d+) times", t)] if m]
assert erased and max(erased) > 0, "no sector shows an erase"
states = {g.get("data-state") for g in root.iter(ns + "g") if g.get("class") == "record"}
assert {"live", "superseded"} <= states, states
' || fail "$last: not the board's picture"
run 0 --flash board.bin --json map --svg board.svg
python3 -c 'import json; d = json.load(open("out.txt")); assert len(d["columns"]) == 4, d' || fail "$last: columns"

# diff: identical files, then one variable added and one changed.
cp board.bin other.bin
run 0 diff board.bin other.bin
expect_out "^0 variables differ; 0 records are only in one of the two"
run 0 --flash other.bin set "Added-$VENDOR" --data 01
run 0 --flash other.bin set "V1-$VENDOR" --data 02
run 1 diff board.bin other.bin
expect_out "^\+ Added-$VENDOR$"
expect_out "^~ V1-$VENDOR  data 3000 -> 1 bytes$"
# The changed bytes as a hex diff: the first line old and new, then how many
# more lines of the old value there were (V1 last held 3000 bytes of 181).
expect_out "^    - 00000000  b5 b5 b5 b5 b5 b5 b5 b5  b5 b5 b5 b5 b5 b5 b5 b5  \|\.{16}\|$"
expect_out "^    \+ 00000000  02 {46}  \|\.\|$"
expect_out "^    \.\.\. 180 more lines of 16 bytes differ$"
expect_out "^2 variables differ; [1-9][0-9]* records are only in one of the two"
run 1 --json diff board.bin other.bin
python3 -c '
import json
d = json.load(open("out.txt"))
assert sorted((v["change"], v["id"].split("-")[0]) for v in d["variables"]) == [("added", "Added"), ("changed", "V1")], d
assert d["identical"] is False, d
' || fail "$last: not the differences"

# Two flash files that differ only in the copy the firmware does not load:
# the first record there has its VALID flag (bit 7 of the flags byte, 9 bytes
# into the record) cleared, as a deletion programs it.
cp board.bin retired.bin
python3 -c '
import json, subprocess, sys
copies = json.loads(subprocess.check_output([sys.argv[1], "--image", "retired.bin", "--json", "dump"]))["copies"]
retired = next(c for c in copies if not c["current"])
part = bytearray(open("retired.bin", "rb").read())
start = retired["address"] - (0x100000000 - len(part))
record = part.index(b"NVAR", start)
assert part[record + 9] & 0x80, "the first record is not live"
part[record + 9] &= 0x7f
open("retired.bin", "wb").write(part)
print(retired["name"], "0x%x" % (record - start))
' "$VARSIM" >retired.txt || fail "patching the retired copy"
read -r copy offset <retired.txt
run 1 diff board.bin retired.bin
expect_out "^0 variables differ; 2 records are only in one of the two"
expect_out "^  only in the first: $copy copy at 0x[0-9a-f]{8} $offset [0-9]+ live"
expect_out "^  only in the second: $copy copy at 0x[0-9a-f]{8} $offset [0-9]+ deleted$"
run 1 --json diff board.bin retired.bin
python3 -c '
import json
d = json.load(open("out.txt"))
assert d["current_copy"]["first"] == d["current_copy"]["second"] != "'"$copy"'", d
assert d["identical"] is False and d["variables"] == [], d
' || fail "$last: not the retired copy's difference"
finish
