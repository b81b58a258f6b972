#!/usr/bin/env bash
# map --svg as a person sees it: the picture rendered (rsvg-convert) and its
# pixels read back. A store of four records in one sector, clean and with the
# second record's size damaged the way a bad flash write leaves it: the boxes
# are filled by state (the damaged one hatched, the two the walk no longer
# reaches as lost), named when wide enough, free space white, the row
# labelled with its offset, and the summary under the picture says what check
# found. Usage: varsim_map_picture_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
start_work "$@"

if ! command -v rsvg-convert >/dev/null; then
    echo "SKIP: rsvg-convert (librsvg2-bin) is missing: the picture cannot be rendered"
    exit "$SKIP"
fi
PNGPY=""
for py in python3 /usr/bin/python3; do
    if "$py" -c 'import png' 2>/dev/null; then PNGPY=$py; break; fi
done
if [ -z "$PNGPY" ]; then
    echo "SKIP: no Python with the png module (python3-png): the rendered pixels cannot be read"
    exit "$SKIP"
fi

# Records of 232 bytes (58 pixels at 4 bytes a pixel): Alpha at 0x0, Bravo
# at 0xe8, Charlie at 0x1d0, Delta at 0x2ba; the rest of the 4 KiB erased.
python3 -c '
import struct
g = bytes.fromhex("61dfe48bca93d211aa0d00e098032b8c")
def rec(name, fill):
    body = g + name.encode() + b"\0" + bytes([fill]) * 200
    return b"NVAR" + struct.pack("<H", 10 + len(body)) + b"\xff\xff\xff\x87" + body
img = rec("Alpha", 1) + rec("Bravo", 2) + rec("Charlie", 3) + rec("Delta", 4)
img += b"\xff" * (4096 - len(img))
open("clean.bin", "wb").write(img)
img = bytearray(img)
img[0xe8 + 4:0xe8 + 6] = struct.pack("<H", 0x7fff)   # Bravo: size past the image
open("damaged.bin", "wb").write(img)
'

# pixels PNG WIDTH HEIGHT X,Y=KIND...: the PNG has this size and each pixel
# is of the kind named (colours as the legend fills them).
pixels() {
    "$PNGPY" - "$@" <<'PY' || fail "$last: $1"
import sys, png
path, want_w, want_h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
w, h, rows, info = png.Reader(filename=path).asRGB8()
rows = [list(r) for r in rows]
assert (w, h) == (want_w, want_h), f"rendered {w}x{h}, expected {want_w}x{want_h}"
kinds = {"live": {(0x3f, 0xae, 0x49)}, "lost": {(0xf7, 0xdc, 0x6f)}, "free": {(0xff, 0xff, 0xff)},
         "damaged": {(0x8e, 0x44, 0xad), (0, 0, 0)}, "background": {(0xfa, 0xfa, 0xfa)}}
def near(p, q): return all(abs(a - b) <= 24 for a, b in zip(p, q))
for probe in sys.argv[4:]:
    where, kind = probe.split("=")
    x, y = map(int, where.split(","))
    p = tuple(rows[y][3 * x:3 * x + 3])
    if kind == "ink":  # text: darker than the background
        assert sum(p) < 3 * 0xc0, f"({x},{y}) is {p}, not text"
    else:
        assert any(near(p, q) for q in kinds[kind]), f"({x},{y}) is {p}, not {kind}"
PY
}

# The row starts 98 pixels in (offset label, heat bar); y=65 lies above the
# names' letters; the summary's lines are at y=104 and y=120.
run 0 --image clean.bin map --svg clean.svg
rsvg-convert clean.svg -o clean.png || fail "rsvg-convert clean.svg"
pixels clean.png 1367 132 150,65=live 200,65=live 265,65=live 320,65=live 600,70=free 20,70=background
grep -q '>Charlie</text>' clean.svg || fail "$last: Charlie's box does not carry its name"
grep -q '>0x00000</text>' clean.svg || fail "$last: the row has no offset label"
grep -q -E 'clean.bin: 4 records \(4 live\), [0-9]+ bytes free; check: clean' clean.svg || fail "$last: no summary"

run 0 --image damaged.bin map --svg damaged.svg
rsvg-convert damaged.svg -o damaged.png || fail "rsvg-convert damaged.svg"
# Alpha live; Bravo hatched (purple and black) up to where Charlie starts;
# Charlie and Delta lost; free space white; the summary's text below.
pixels damaged.png 1367 148 150,65=live 170,65=damaged 180,66=damaged 200,67=damaged 265,65=lost 320,65=lost \
    600,70=free
"$PNGPY" - damaged.png <<'PY' || fail "$last: no hatching or no summary text"
import sys, png
w, h, rows, info = png.Reader(filename=sys.argv[1]).asRGB8()
rows = [list(r) for r in rows]
bravo = {tuple(rows[y][3 * x:3 * x + 3]) for y in range(64, 78) for x in range(160, 210)}
assert any(p[0] > 100 and p[2] > 130 for p in bravo) and any(sum(p) < 60 for p in bravo), bravo
for y in (100, 116):  # one line of the summary, then the damage it names
    assert any(sum(rows[y][3 * x:3 * x + 3]) < 300 for x in range(20, 400)), f"no text at y={y}"
PY
grep -q -E 'damaged.bin: 4 records \(1 live, 1 damaged, 2 lost behind damage\), [0-9]+ bytes free; check: 1 damaged, 2 lost' damaged.svg ||
    fail "$last: the summary does not say what check found"
grep -q 'damage at 0xe8 size: the walk stops here' damaged.svg || fail "$last: the summary does not name the damage"
finish
