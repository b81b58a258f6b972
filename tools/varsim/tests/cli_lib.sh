# Shared by the varsim command-line tests: run varsim, keep its output,
# check exit status and lines. Source it after setting VARSIM and entering
# the work directory.
GLOBAL=8be4df61-93ca-11d2-aa0d-00e098032b8c
VENDOR=1c0ffee0-1234-4321-8001-020304050607
failures=0

fail() {
    echo "FAIL: $*"
    echo "--- stdout"; head -c 4000 out.txt
    echo "--- stderr"; head -c 4000 err.txt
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
}
