#!/usr/bin/env bash
# varsim --board FILE and board --dump: the reference board written out and
# read back behaves as the built-in one, a described board's devices and
# shipped setup reach the sleep driver, and a wrong board file is refused
# with its place. Usage: varsim_board_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
start_work "$@"
DOCS=$(cd "$TESTDIR/../../../docs" && pwd)

run 0 board --dump
cp out.txt reference.json
expect_out '^  "description": "The reference desktop board",$'
expect_out '^    "00:14.0 device id=8086:a36d class=0c0330 pm=70 pme-d3cold pme-status  # USB controller",$'
run 0 --board reference.json board --dump
cmp -s out.txt reference.json || fail "the dumped reference board does not read back as itself"

# The same traces with the dumped reference board as without --board.
run 0 init board.bin
for transition in s3 s4 s5 "power-button --hold 30"; do
    run 0 --flash board.bin --json sleep $transition
    mv out.txt plain.json
    run 0 --flash board.bin --board reference.json --json sleep $transition
    cmp -s out.txt plain.json || fail "sleep $transition: the reference board file changes what the driver does"
done

# A server board without PS/2, with a sideband that never completes and a
# dead RTC, shipping PCI Express wake off and the RTC alarm wake on.
cat >server.json <<'JSON'
// a headless server
{
  "keyboard": {"controller": "absent"},
  "sideband": {"messages": "never-complete"},
  "rtc": {"get_time": "fails"},
  "setup": {"setup": [{"offset": 3299, "value": 0}, {"offset": 3300, "value": 1}]}
}
JSON
run 0 --board server.json init server.bin
run 0 --flash server.bin --board server.json sleep s5
expect_no_out "PME_EN set"
expect_out "^  PM1_EN \|= 0x4000 \(0x0100 -> 0x4100\)$"
expect_out "^  KBC status reads 0xFF$"
expect_out "^  RTC alarm off$"
[ ! -s err.txt ] || fail "$last: a board that ships its own setup warns: $(cat err.txt)"
run 0 --flash server.bin --board server.json sleep power-button
expect_no_out "^  sideband: opcode"
expect_out "^  PCI 00:1F.1 reads \+0xD8=0x0001$"
# The flash made with the reference board keeps the reference setup: said.
run 0 --flash board.bin --board server.json sleep s5
expect_err "Setup[3218] is 1 in the store, 0 as server.json ships it: the store's value counts"
expect_out "PME_EN set"

# The commented example of the guide and both dumps against the schema.
run 0 --board "$DOCS/example-board.json" board --dump
cp out.txt example.json
expect_out '"mouse": "silent"'
python3 - "$DOCS/board.schema.json" reference.json example.json <<'PY' || fail "a dumped board file against docs/board.schema.json"
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
for name in sys.argv[2:]:
    jsonschema.validate(json.load(open(name)), schema)
PY
run 0 --json board --dump
expect_out '"board": \{'

# Wrong board files: exit status 2 and the place of the mistake.
run 2 --flash board.bin --board missing.json list
expect_err "missing.json: no such board file"
mkdir -p folder.json
run 2 --flash board.bin --board folder.json sleep s3
expect_err "folder.json: not a regular file"
printf '{"keyboard": {"mouse": "deaf"}}' >bad.json
run 2 --flash board.bin --board bad.json sleep s3
expect_err 'bad.json: keyboard.mouse: expected one of "answers", "silent", got "deaf"'
printf '{"pci": ["00:14.0 device pm=70", "00:15.0 socket"]}' >bad-pci.json
run 2 --board bad-pci.json board --dump
expect_err "bad-pci.json: pci: PCI topology line 2: expected kind bridge or device"
run 2 board
expect_err "--dump is required"
finish
