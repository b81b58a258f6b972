#!/usr/bin/env bash
# The script language of varsim run: expect and expect-data, what a cut did
# or that it never fired, sweep-cuts with its old-or-new check, --counters,
# exit statuses and --keep-going, and the lines it refuses to parse.
# Usage: varsim_script_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
start_work "$@"

cat >expect.script <<EOF
set A-$VENDOR hex:0x0102
get A-$VENDOR
expect-data hex:0102
get Missing-$VENDOR
expect EFI_NOT_FOUND
set Odd-$VENDOR RT hex:01
expect EFI_INVALID_PARAMETER
EOF
run 0 init board.bin
run 0 --flash board.bin run expect.script
expect_out "^line 3: expect-data 0102: EFI_SUCCESS$"
expect_out "^line 4: get Missing-$VENDOR: EFI_NOT_FOUND: no variable of this name under this GUID$"
expect_out "^line 5: expect EFI_NOT_FOUND: EFI_SUCCESS$"
expect_out "^line 6: set Odd-$VENDOR: EFI_INVALID_PARAMETER: RT requires BS$"

# A wrong expectation fails the line and the script; --keep-going runs on.
cat >wrong.script <<EOF
get A-$VENDOR
expect-data str:no
get Missing-$VENDOR
list
EOF
run 1 --flash board.bin run wrong.script
expect_out "^line 2: expect-data 6e6f00: EFI_ABORTED: the get before read 0102  \[FAILED\]$"
expect_no_out "^line 3"
expect_err "wrong.script line 2 failed; the script stops there (--keep-going runs every line)"
run 1 --flash board.bin run --keep-going wrong.script
expect_out "^line 3: get Missing-$VENDOR: EFI_NOT_FOUND: .*\[FAILED\]$"
expect_out "^line 4: list: EFI_SUCCESS$"
run 1 --flash board.bin --json run --keep-going wrong.script
python3 -c '
import json
d = json.load(open("out.txt"))
assert d["status"] == "EFI_ABORTED" and d["failed_lines"] == 2, d
assert [l["failed"] for l in d["lines"]] == [False, True, True, False], d["lines"]
' || fail "$last: not the failed lines"

# A cut says what it cut; one that never fires is a warning.
cat >cut.script <<EOF
cut 1
set C-$VENDOR hex:$(printf '33%.0s' $(seq 300))
reboot
cut 1000
reboot
get C-$VENDOR
expect EFI_NOT_FOUND
EOF
run 0 --flash board.bin run cut.script
expect_out "^line 2: set C-$VENDOR: EFI_DEVICE_ERROR \(power cut during (program|erase) at 0xffe[0-9a-f]{5}, [0-9]+ of [0-9]+ bytes done\)$"
expect_err "varsim: warning: line 4: cut 1000 never fired: only 0 flash operations ran before the reboot of line 5"

# sweep-cuts: every cut point of the block, each followed by a reboot and
# the old-or-new check; the flash then holds the whole block's result.
cat >sweep.script <<EOF
set S-$VENDOR hex:11
sweep-cuts
  set S-$VENDOR hex:$(printf '22%.0s' $(seq 600))
  set T-$VENDOR str:tee
  delete S-$VENDOR
end
get S-$VENDOR
expect EFI_NOT_FOUND
get T-$VENDOR
expect-data str:tee
EOF
run 0 --flash board.bin --json run --counters sweep.script
python3 -c '
import json
d = json.load(open("out.txt"))
sweep = next(l for l in d["lines"] if l["operation"] == "sweep-cuts")
assert sweep["status"] == "EFI_SUCCESS" and sweep["failures"] == [], sweep
assert sweep["cut_points"] >= 4 and sweep["variables_checked"] == 2, sweep
first = d["lines"][0]
assert first["counters"]["operations"] > 0 and first["counters"]["bytes_programmed"] > 0, first
assert set(first["counters"]) == {"operations", "bytes_programmed", "blocks_erased", "busy_typical_us"}, first
' || fail "$last: not the sweep"
[ -e board.bin.sweep ] && fail "$last: left its scratch flash file"
run 0 --flash board.bin run sweep.script
expect_out "^line 2: sweep-cuts: EFI_SUCCESS [0-9]+ cut points, 2 variables, 0 neither old nor new$"

# Each line's writes are in the flash file when the line ends, not only at
# power-off: killed with SIGKILL while it waits to draw its map on a FIFO
# nobody reads, the script has lost only the write its cut interrupted.
run 0 --flash kill.bin --create set "Doomed-$VENDOR" --string old
cat >kill.script <<EOF
set Kept-$VENDOR str:kept
delete Doomed-$VENDOR
cut 1
set Cut-$VENDOR str:cut
EOF
mkfifo map.fifo
"$VARSIM" --flash kill.bin run --svg map.fifo kill.script >kill.out 2>kill.err &
pid=$!
for _ in $(seq 200); do grep -q "^line 4:" kill.out && break; sleep 0.05; done
grep -q "^line 4: set Cut-$VENDOR: EFI_DEVICE_ERROR (power cut" kill.out || fail "killed script: $(cat kill.out kill.err)"
kill -KILL $pid
wait $pid 2>/dev/null
run 0 --flash kill.bin --json get "Kept-$VENDOR"
expect_out '"data": "6b65707400"'
run 1 --flash kill.bin get "Doomed-$VENDOR"
expect_err "EFI_NOT_FOUND"
run 1 --flash kill.bin get "Cut-$VENDOR"
expect_err "EFI_NOT_FOUND"

# A line that asks what a command asks runs that command: the same name
# forms, and in JSON the same fields (a write reports the variable as it
# reads back, an append the whole data; get decodes what the OS's tools
# know; query and secureboot report as their commands do).
printf 'set Same-%s hex:01\nappend %s-Same hex:02\nget Same-%s\nget Timeout-global\nquery BS\nsecureboot\n' \
    "$VENDOR" "$VENDOR" "$VENDOR" >same.script
run 0 --flash board.bin --json run same.script
cp out.txt lines.json
run 0 --flash board.bin --json get "Same-$VENDOR" && cp out.txt get-same.json
run 0 --flash board.bin --json get "Timeout-$GLOBAL" && cp out.txt get-timeout.json
run 0 --flash board.bin --json query --attributes BS && cp out.txt query.json
run 0 --flash board.bin --json secureboot && cp out.txt secureboot.json
python3 -c '
import json
lines = json.load(open("lines.json"))["lines"]
command = lambda name: json.load(open(name))
assert lines[1]["variable"]["data"] == "0102" and lines[1]["variable"]["size"] == 2, lines[1]
assert lines[2]["variable"] == command("get-same.json")["variable"], lines[2]
assert lines[3]["decoded"] == command("get-timeout.json")["decoded"], lines[3]
query = command("query.json")
assert all(lines[4][k] == query[k] for k in ("attributes", "maximum_storage", "maximum_variable_size")), lines[4]
secure = command("secureboot.json")
assert all(lines[5][k] == secure[k] for k in ("mode", "published", "keys")), lines[5]
' || fail "script lines do not report what their commands report"

# Lines the parser refuses, before the board is touched.
while IFS='|' read -r text error; do
    printf '%b\n' "$text" >bad.script
    cp board.bin board.before
    run 2 --flash board.bin run bad.script
    expect_err "$error"
    cmp -s board.bin board.before || fail "$last: touched the board"
done <<EOF
expect EFI_NOT_FOUND|bad.script line 1: EFI_INVALID_PARAMETER: expect follows no operation
list\nexpect-data hex:00|bad.script line 2: EFI_INVALID_PARAMETER: expect-data follows no get
list\nexpect EFI_NOPE|bad.script line 2: EFI_INVALID_PARAMETER: 'EFI_NOPE' is not a status name
end|bad.script line 1: EFI_INVALID_PARAMETER: 'end' without sweep-cuts
sweep-cuts\nlist|bad.script line 1: EFI_INVALID_PARAMETER: sweep-cuts without its 'end'
sweep-cuts\nend|bad.script line 2: EFI_INVALID_PARAMETER: an empty sweep-cuts block
sweep-cuts\ncut 1\nend|bad.script line 2: EFI_INVALID_PARAMETER: cut inside sweep-cuts
EOF
# Every line that does not parse is named, in line order, before anything runs.
printf 'list\nfrob\nset A-%s hex:0\n# a comment\nexpect EFI_SUCCESS\nexpect EFI_SUCCESS\nsweep-cuts\nlist\n' "$VENDOR" >bad.script
cp board.bin board.before
run 2 --flash board.bin run bad.script
cat >want.txt <<EOF
varsim: run bad.script: EFI_INVALID_PARAMETER: 4 lines do not parse; nothing was run
  bad.script line 2: unknown operation 'frob'
  bad.script line 3: '0': odd number of hex digits
  bad.script line 6: expect follows no operation
  bad.script line 7: sweep-cuts without its 'end'
EOF
diff -u want.txt err.txt >diff.txt || fail "$last: not every syntax error: $(cat diff.txt)"
[ ! -s out.txt ] || fail "$last: ran lines"
cmp -s board.bin board.before || fail "$last: touched the board"

# --format makes a fresh board once, at power-on: what the script writes
# before a reboot is there after it.
printf 'set Kept-%s hex:0102\nreboot\nget Kept-%s\nexpect-data hex:0102\n' "$VENDOR" "$VENDOR" >format.script
run 0 --flash board.bin set "Old-$VENDOR" --data 01
cp board.bin formatted.bin
run 0 --flash formatted.bin --format run format.script
expect_out "^line 3: get Kept-$VENDOR: EFI_SUCCESS 0102$"
run 1 --flash formatted.bin get "Old-$VENDOR"

# Progress on a terminal only: script(1) gives varsim one; piped, or with
# --json, standard error carries no progress line.
printf 'sweep-cuts\n  set P-%s hex:0102\nend\n' "$VENDOR" >progress.script
if command -v script >/dev/null; then
    script -qec "'$VARSIM' --flash board.bin run progress.script >progress.out" /dev/null >tty.txt 2>&1 ||
        fail "run on a terminal: $(cat tty.txt)"
    grep -q -a "progress.script line 1: sweep-cuts, cut point 1 of [0-9]" tty.txt || fail "no progress on a terminal: $(cat -v tty.txt)"
    grep -q "^line 1: sweep-cuts: EFI_SUCCESS" progress.out || fail "the result is missing beside the progress"
    script -qec "'$VARSIM' --flash board.bin --json run progress.script >progress.out" /dev/null >tty.txt 2>&1
    ! grep -q -a "cut point" tty.txt || fail "progress under --json: $(cat -v tty.txt)"
else
    echo "note: script(1) missing; progress on a terminal is not checked"
fi
run 0 --flash board.bin run progress.script
! grep -q -a -e "cut point" -e $'\r' err.txt || fail "$last: progress on a pipe: $(cat -v err.txt)"

run 0 run --help
expect_out "sweep-cuts \.\.\. end"
expect_out "expect STATUS"

# The guide's example script, as docs/varsim.md shows it, runs clean.
python3 - "$TESTDIR/../../../docs/varsim.md" >example.script <<'PY'
import re, sys
guide = open(sys.argv[1]).read()
scripts = guide[guide.index("## Scripts"):]
print(re.search(r"Example:\s*```text\n(.*?)```", scripts, re.S).group(1), end="")
PY
[ -s example.script ] || fail "no example script in docs/varsim.md"
run 0 --flash board.bin run example.script
expect_out "^line 2: sweep-cuts: EFI_SUCCESS [0-9]+ cut points, 2 variables, 0 neither old nor new$"
finish
