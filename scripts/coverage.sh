#!/usr/bin/env bash
# Line and branch coverage of the library's sources by the default suite:
# builds with gcc's coverage instrumentation in out/coverage, runs every
# suite there, and prints one table of lines and one of branches, a row per
# product file. It is for finding untested code; no figure fails anything.
# Extra arguments go to gcovr (for instance --html-details out/coverage/index.html).
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
lumo_require_packages cmake ninja-build g++ libgtest-dev gcovr || exit 1

build=out/coverage
mkdir -p "$build"
# Counters updated atomically: the timer service counts on several threads.
# The coverage runtime linked into the shared objects keeps its symbols to
# itself, so that the product exports what it always does (a test checks).
flags="--coverage -fprofile-update=atomic"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage \
  -DCMAKE_SHARED_LINKER_FLAGS="--coverage -Wl,--exclude-libs,libgcov.a" \
  >"$build/build.log" 2>&1 || { tail -n 30 "$build/build.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" >>"$build/build.log" 2>&1 || { tail -n 30 "$build/build.log"; exit 1; }

# Counts from an earlier run would add up with this one's.
find "$build" -name '*.gcda' -delete
ctest --test-dir "$build" -j "$(nproc)" --timeout 300 >"$build/ctest.log" 2>&1
status=$?
grep -E '^[0-9]+% tests passed' "$build/ctest.log"

# The product's sources as the product compiles them: not the compiler's
# probes, nor the timer source that one suite compiles with a test hook, nor
# the two list sources that the aliasing suite compiles at -O3 (the
# optimiser's branches would be counted beside the product's).
report() {
  gcovr --root . --filter 'ims/rtp/common/src/' --exclude-directories "$build/CMakeFiles/[0-9]" \
    --exclude-directories "$build/tests/CMakeFiles/lumo_timer_ring_hooked.dir" \
    --exclude-directories "$build/tests/CMakeFiles/test_list_aliasing.dir" \
    --exclude-unreachable-branches --exclude-throw-branches "$@" "$build"
}
report "$@"
report --branches "$@"
# A failing suite still leaves its counts, but say so.
[ "$status" -eq 0 ] || echo "coverage: some tests failed (see $build/ctest.log)"
exit "$status"
