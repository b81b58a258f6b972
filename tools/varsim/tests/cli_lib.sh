# Shared by the varsim command-line tests: run varsim, keep its output,
# check exit status and lines. Source it after setting VARSIM and entering
# the work directory.
GLOBAL=8be4df61-93ca-11d2-aa0d-00e098032b8c

# start_work VARSIM TESTDIR WORKDIR: the arguments every test script takes;
# enters a fresh work directory.
start_work() {
    VARSIM=$1
    TESTDIR=$2
    WORK=$3
    rm -rf "$WORK"
    mkdir -p "$WORK"
    cd "$WORK" || exit 1
}
VENDOR=1c0ffee0-1234-4321-8001-020304050607
failures=0

fail() {
    echo "FAIL: $*"
    echo "--- stdout"; head -c 4000 out.txt 2>/dev/null
    echo "--- stderr"; head -c 4000 err.txt 2>/dev/null
    failures=$((failures + 1))
}

# run WANT_RC ARGS...: runs varsim, keeps stdout/stderr in out.txt/err.txt.
run() {
    local want=$1
    shift
    "$VARSIM" "$@" >out.txt 2>err.txt
    local rc=$?
    last="varsim $*"
    [ "$rc" -eq "$want" ] || fail "$last: exit status $rc, expected $want"
    # Crashes and sanitizer reports are failures whatever the status.
    if grep -q -E 'runtime error|AddressSanitizer|Segmentation' err.txt; then fail "$last: sanitizer report"; fi
}
expect_out() { grep -q -E -- "$1" out.txt || fail "$last: stdout lacks /$1/"; }
expect_no_out() { ! grep -q -E -- "$1" out.txt || fail "$last: stdout has /$1/"; }
expect_err() { grep -q -F -- "$1" err.txt || fail "$last: stderr lacks '$1'"; }

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all checks passed"
    # A passed test leaves nothing behind: its boards and disk images add up
    # to a gigabyte over the suite. A failed one keeps them for a look.
    cd / && rm -rf --one-file-system "$WORK"
}

# --- the efivarfs view --------------------------------------------------------
# Exit status CTest reads as "skipped".
SKIP=77

require_fuse() {
    if [ ! -c /dev/fuse ] || ! [ -r /dev/fuse ] || ! [ -w /dev/fuse ]; then
        echo "SKIP: /dev/fuse is missing on this machine: the efivarfs view cannot be mounted"
        exit "$SKIP"
    fi
}

# mount_board FLASH DIR: boots the board and serves its variables on DIR,
# in the background, until unmount_board.
mount_board() {
    mkdir -p "$2"
    "$VARSIM" --flash "$1" mount "$2" >mount.out 2>mount.err &
    mount_pid=$!
    for _ in $(seq 100); do
        if mountpoint -q "$2"; then return 0; fi
        if ! kill -0 "$mount_pid" 2>/dev/null; then break; fi
        sleep 0.05
    done
    echo "FAIL: varsim --flash $1 mount $2 did not mount"; cat mount.out mount.err
    exit 1
}

# unmount_board DIR [signal]: unmounts (umount, or the signal to varsim)
# and waits for the board to power off and write its flash file.
unmount_board() {
    if [ -n "${2:-}" ]; then kill "-$2" "$mount_pid"; else umount "$1"; fi
    if ! wait "$mount_pid"; then fail "varsim mount exited with an error"; cat mount.err; fi
    mountpoint -q "$1" && { fail "$1 is still mounted"; umount -l "$1"; }
    grep -q -E 'runtime error|AddressSanitizer' mount.err && fail "varsim mount: sanitizer report"
    mount_pid=""
}

# kill_board DIR: ends the board serving DIR with SIGKILL, as a crash or the
# OOM killer would: nothing of varsim runs after the signal, so the flash
# file holds only what its requests wrote before they returned.
kill_board() {
    kill -KILL "$mount_pid"
    wait "$mount_pid" 2>/dev/null
    mount_pid=""
    umount -l "$1" || fail "cannot detach the dead mount on $1"
}

# Leaves no mount and no board behind whatever happens: a board that does
# not power off within 5 seconds of SIGTERM (hung, or stopped) is killed.
cleanup_mounts() {
    for dir in "$@"; do
        if mountpoint -q "$dir" 2>/dev/null; then umount -l "$dir"; fi
    done
    if [ -n "${mount_pid:-}" ]; then
        kill "$mount_pid" 2>/dev/null
        (sleep 5; kill -KILL "$mount_pid") >/dev/null 2>&1 &
        local killer=$!
        wait "$mount_pid" 2>/dev/null
        kill "$killer" 2>/dev/null
        mount_pid=""
    fi
}
