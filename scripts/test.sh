#!/usr/bin/env bash
# The whole test suite, three times over:
#   build/       optimised with line tables (-O2 -g1), every test
#   build-asan/  the same tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   build-fuzz/  clang + libFuzzer; each fuzz target runs briefly from its seed corpus
# Arguments pick stages (plain, asan, fuzz); the default is all three.
# Exits non-zero when any stage fails to configure, build or pass.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root" || exit 1

"$root/scripts/install-deps.sh" || { echo "test.sh: installing dependencies failed" >&2; exit 1; }

df -h . | awk 'NR==2 { print "=== disk: " $4 " free where the build trees go" }'

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then
  stages=(plain asan fuzz)
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

summary=()
failed=0

# Line tables only: they are enough for sanitizer and crash stack traces, and
# full debug info made the three trees 4.6 GB, which has run a CI machine out
# of disk. Configure a tree of your own for a full -g debugging build.
build_flags="-O2 -g1 -DNDEBUG"

# run_stage <name> <build dir> <configure args...>; the compilers come from the environment.
run_stage() {
  local name="$1" dir="$2"
  shift 2
  local start=$SECONDS
  echo "=== $name: configure $dir"
  if ! cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="$build_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$build_flags" "$@"; then
    summary+=("$name: configure FAILED"); failed=1; return
  fi
  echo "=== $name: build"
  if ! cmake --build "$dir"; then
    summary+=("$name: build FAILED"); failed=1; return
  fi
  echo "=== $name: test"
  if ! ctest --test-dir "$dir" --output-on-failure --no-tests=error -j2; then
    summary+=("$name: tests FAILED ($((SECONDS - start)) s)"); failed=1; return
  fi
  summary+=("$name: passed ($((SECONDS - start)) s)")
}

for stage in "${stages[@]}"; do
  case "$stage" in
    plain) run_stage plain build ;;
    asan)  run_stage asan build-asan -DVARSTORE_SANITIZE=ON ;;
    fuzz)  CC=clang CXX=clang++ run_stage fuzz build-fuzz -DVARSTORE_FUZZ=ON ;;
    *) echo "test.sh: unknown stage '$stage' (plain, asan, fuzz)" >&2; exit 2 ;;
  esac
done

echo
echo "=== summary"
printf '  %s\n' "${summary[@]}"
exit $failed
