#!/usr/bin/env bash
# Builds varsim and runs the simulated board. Without arguments: `varsim demo`
# (a fresh board booted, written, cut off mid-write and rebooted). With
# arguments, they are handed to varsim instead, e.g.
#   ./scripts/run.sh --flash board.bin list
#   ./scripts/run.sh --json get Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9
set -euo pipefail

# Paths in the arguments are the caller's: varsim runs in the directory
# run.sh was called from, only the build happens in the repository.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install-deps.sh"

log="$root/build/run-build.log"
mkdir -p "$root/build"
if ! { cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$root/build" --target varsim; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: building varsim failed (log: $log)" >&2
  exit 1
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
