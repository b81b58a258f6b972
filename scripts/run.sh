#!/usr/bin/env bash
# Builds varsim and runs the simulated board. Without arguments: `varsim demo`
# (a fresh board booted, written, cut off mid-write and rebooted). With
# arguments, they are handed to varsim instead, e.g.
#   ./scripts/run.sh init board.bin
#   ./scripts/run.sh --flash board.bin list
#   ./scripts/run.sh --json get Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9
set -euo pipefail

# Paths in the arguments are the caller's: varsim runs in the directory
# run.sh was called from, only the build happens in the repository.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install-deps.sh"

log="$root/build/run-build.log"
mkdir -p "$root/build"
: >"$log"

# stage WHAT COMMAND...: runs one stage of the build with its output in the
# log, saying on standard error what it does and how long it took.
stage() {
  local what=$1 start=$SECONDS
  shift
  printf 'run.sh: %s ... ' "$what" >&2
  if ! "$@" >>"$log" 2>&1; then
    echo "failed" >&2
    cat "$log" >&2
    echo "run.sh: $what failed (log: $log)" >&2
    exit 1
  fi
  local took=$((SECONDS - start))
  if [ "$took" -ge 60 ]; then
    echo "done in $((took / 60)) m $((took % 60)) s" >&2
  else
    echo "done in $took s" >&2
  fi
}

# The stages that have work to do: a first run configures and builds for
# minutes, a later one only when varsim is out of date.
if [ ! -f "$root/build/build.ninja" ]; then
  stage "configuring the build" cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
if ! ninja -C "$root/build" -n varsim 2>/dev/null | grep -q "no work to do"; then
  stage "building varsim" cmake --build "$root/build" --target varsim
fi

varsim=""
for candidate in "$root/build/tools/varsim/varsim" "$root/build/bin/varsim" "$root/build/varsim"; do
  if [ -x "$candidate" ]; then varsim="$candidate"; break; fi
done
if [ -z "$varsim" ]; then
  varsim="$(find "$root/build" -type f -name varsim -perm -u+x -print -quit)"
fi
if [ -z "$varsim" ]; then
  echo "run.sh: varsim was built but not found under build/" >&2
  exit 1
fi

if [ $# -gt 0 ]; then
  exec "$varsim" "$@"
fi
echo "\$ varsim demo"
exec "$varsim" demo
