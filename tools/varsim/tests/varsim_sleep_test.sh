#!/usr/bin/env bash
# varsim sleep on the reference board: what each transition does to the
# hardware, how setup bytes change it for one run, and the power button held
# and released. Usage: varsim_sleep_test.sh VARSIM TESTDIR WORKDIR
set -u
. "$2/cli_lib.sh"
start_work "$@"

B="--flash board.bin"
run 0 $B init
before=$(sha256sum board.bin)

# Shipped settings: wake on PCI Express on, standby mode 0, RTC alarm off.
run 0 $B sleep s5
expect_out "^s5: 1 handler, [0-9]+ bus accesses$"
expect_out "^  SIO LDN 0x0A reg 0xE4: 0x40 -> 0x20$"
expect_out "^  CHIPSET_PM1 \|= 0x00002000"
expect_out "^  PCI 03:00.0 PME_EN set$"
expect_out "^  PCI 02:01.0 PMCSR 0x0000 -> 0x8000: PME status cleared$"
expect_out "^  GPE3_EN \|= 0x0A00"
expect_out "^  PCI 00:14.0 PMCSR 0x0100 -> 0x0000: PME_EN cleared$"
expect_out "^  RTC alarm off$"
expect_no_out "sideband"

# The same with PCI Express wake off and an RTC alarm, for this run only.
run 0 $B sleep s5 --setup 3299=0 --setup 3300=1 --setup 3301=0x18
expect_out "^  Setup\[3299\]: 1 -> 0 \(this run only\)$"
expect_no_out "PME_EN set"
expect_out "^  PM1_EN \|= 0x4000"
expect_out "^  PM1_EN \|= 0x0400"
expect_out "^  RTC alarm [0-9]{4}-[0-9]{2}-24 06:30:00$"
[ "$(sha256sum board.bin)" = "$before" ] || fail "sleep changed the flash file"

# Standby mode 3 leaves the standby registers alone; the S3 LED follows SetupLedData.
run 0 $B sleep s3 --setup 3298=3
expect_no_out "reg 0xE7"
expect_no_out "^  CHIPSET_PM[01](:| [|&]=)"
expect_out "^  SIO LDN 0x12 reg 0xE4: 0x02 -> 0x01$"

# The power button: released at once, held 100 ms, held for good.
run 0 $B sleep power-button
expect_out "^  sideband: opcode 0x07 port 0x6C offset 0x110 data 0x00000000$"
expect_no_out "PM timer"
run 0 $B sleep power-button --hold 100
[ "$(grep -c 'PM timer: 37 reads' out.txt)" -eq 10 ] || fail "$last: expected 10 waits of 10 ms"
expect_no_out "still held"
run 0 $B sleep power-button --hold-forever
[ "$(grep -c 'PM timer: 37 reads' out.txt)" -eq 50 ] || fail "$last: expected 50 waits of 10 ms"
expect_out "^  the power button was still held at the driver's last poll: the handler stopped waiting and went on$"
run 0 $B --json sleep power-button --hold-forever
expect_out '"button_held": true'

# --raw shows the accesses under each step.
run 0 $B sleep s4 --raw
expect_out "^      out8 0x2E 0x87$"

# The same from a script, one power-on: setup bytes last until the reboot.
printf 'sleep s5 3299=0\nsleep s5\nreboot\nsleep power-button hold=20\nsleep s3 3392=1\nexpect EFI_INVALID_PARAMETER\n' >sleep.script
run 0 $B run sleep.script
expect_out "^line 1: sleep s5: EFI_SUCCESS \([0-9]+ bus accesses\)$"
expect_out "^    PM1_EN \|= 0x4000"
# Lines 1 and 2 run with the wake off; after the reboot the power button's
# S5 steps arm the four endpoints that wake from D3cold.
[ "$(grep -c 'PME_EN set' out.txt)" -eq 4 ] || fail "$last: expected PME armed on four endpoints, once"
expect_out "^line 4: sleep power-button: EFI_SUCCESS"
[ "$(grep -c 'PM timer: 37 reads' out.txt)" -eq 2 ] || fail "$last: expected two waits of 10 ms"
printf 'sleep power-button hold=forever\n' >held.script
run 0 $B run held.script
expect_out "^    the power button was still held at the driver's last poll: the handler stopped waiting and went on$"
printf 'sleep s5 hold\n' >bad-sleep.script
run 2 $B run bad-sleep.script
expect_err "sleep takes hold=MS"

run 2 $B sleep s4 --setup 3392=1
expect_err "the offset must lie below 3392"
run 2 $B sleep s4 --setup 3298
expect_err "expected OFFSET=VALUE"
run 2 $B sleep s6
finish
