#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds and runs the
# default, asan, tsan, armhf (gcc) and armv7a (clang, as on the handset)
# suites, runs each fuzzer for a bounded number of inputs, checks that the
# benchmarks build, that every C and C++ file is formatted and that the
# product's sources pass clang-tidy, and prints one summary.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
lumo_require_packages cmake ninja-build g++ clang lld llvm clang-format clang-tidy \
  libclang-rt-14-dev pkgconf \
  libgtest-dev googletest libbenchmark-dev g++-arm-linux-gnueabihf qemu-user \
  libglib2.0-dev libmodpbase64-dev libpcap-dev abigail-tools libvo-amrwbenc-dev \
  libopencore-amrwb-dev ffmpeg libavcodec-extra tshark libopenh264-dev libavcodec-dev \
  vde2 iproute2 blueprint-tools mini-soong android-liblog-dev make dpkg-dev valgrind || exit 1

jobs=$(nproc)
log_dir=out/logs
mkdir -p "$log_dir"
summary=()
total_passed=0 total_failed=0 total_skipped=0

record() {  # name passed failed skipped
  summary+=("$(printf '%-8s %s passed, %s failed, %s skipped' "$1:" "$2" "$3" "$4")")
  total_passed=$((total_passed + $2))
  total_failed=$((total_failed + $3))
  total_skipped=$((total_skipped + $4))
}

# Configures, builds and runs one preset's suites.
run_preset() {
  local preset=$1 log="$log_dir/$1.log"
  echo "== $preset"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; } >"$log" 2>&1; then
    tail -n 30 "$log"
    echo "$preset: build failed (see $log)"
    record "$preset" 0 1 0
    return
  fi
  ctest --preset "$preset" -j "$jobs" >"$log.ctest" 2>&1
  tail -n 3 "$log.ctest"
  local line total failed skipped
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log.ctest" | tail -n 1)
  if [ -z "$line" ]; then
    cat "$log.ctest"
    record "$preset" 0 1 0
    return
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  skipped=$(grep -c '(Skipped)' "$log.ctest")
  if [ "$failed" -ne 0 ]; then
    # The start of each failing test's own output (the test presets print
    # it), then the list.
    grep -E -A 20 '\*\*\*(Failed|Timeout|Exception)' "$log.ctest" |
      grep -v '^[0-9]*/[0-9]* Test .*Passed' | head -n 80
    sed -n '/The following tests FAILED/,$p' "$log.ctest"
  fi
  record "$preset" $((total - failed - skipped)) "$failed" "$skipped"
}

# Builds the fuzzers and runs each for a bounded number of inputs.
run_fuzzers() {
  local log="$log_dir/fuzz.log" passed=0 failed=0 fuzzer runs
  echo "== fuzz"
  if ! { cmake --preset fuzz && cmake --build --preset fuzz -j "$jobs"; } >"$log" 2>&1; then
    tail -n 30 "$log"
    record fuzz 0 1 0
    return
  fi
  for fuzzer in base64:200000 strtok:200000 bits:100000; do
    runs=${fuzzer#*:}
    fuzzer=${fuzzer%%:*}
    if out/fuzz/fuzz/fuzz_"$fuzzer" -runs="$runs" -seed=1 -max_total_time=90 \
         >"$log_dir/fuzz_$fuzzer.log" 2>&1; then
      passed=$((passed + 1))
    else
      tail -n 30 "$log_dir/fuzz_$fuzzer.log"
      failed=$((failed + 1))
    fi
  done
  record fuzz "$passed" "$failed" 0
}

# The benchmarks are only built here, so that they keep compiling; their
# figures come from running them by hand (see README). The handset's cycle
# model of the bit-copy rows is printed too; no figure of it fails a step.
build_benchmarks() {
  echo "== bench (build only)"
  if { cmake --preset bench && cmake --build --preset bench -j "$jobs"; } >"$log_dir/bench.log" 2>&1; then
    record bench 1 0 0
  else
    tail -n 30 "$log_dir/bench.log"
    record bench 0 1 0
  fi
  bench/arm_cycles.sh 2>&1 | tee "$log_dir/arm_cycles.txt" || true
}

# Every C and C++ file follows .clang-format; the failing files are listed.
check_format() {
  local log="$log_dir/format.log" files
  echo "== format"
  files=$(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null ||
          find . -path ./out -prune -o -name '*.[ch]' -print -o -name '*.cpp' -print)
  # shellcheck disable=SC2086
  if clang-format --dry-run --Werror $files >"$log" 2>&1; then
    record format 1 0 0
  else
    grep -oE '^[^:]+:[0-9]+:[0-9]+: error' "$log" | cut -d: -f1 | sort -u
    echo "format: run clang-format -i on the files above (see $log)"
    record format 0 1 0
  fi
}

# The product's sources of a compile database, one path a line.
product_sources() {  # build-dir
  grep -oE '"file": *"[^"]*/ims/rtp/common/src/[^"]*\.cpp"' "$1/compile_commands.json" |
    sed -E 's/^"file": *"(.*)"$/\1/' | sort -u
}

# clang-tidy with .clang-tidy over the product's sources: those this host
# compiles with the default preset's flags (configured, not built, in
# out/tidy), and those only the ARM device build compiles (the NEON rows)
# with the armv7a preset's (in out/tidy-arm); any finding fails.
check_tidy() {
  local log="$log_dir/tidy.log"
  local options=(-DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_EXAMPLES=OFF)
  echo "== tidy"
  if cmake --preset default -B out/tidy "${options[@]}" >"$log" 2>&1 &&
     cmake --preset armv7a -B out/tidy-arm "${options[@]}" >>"$log" 2>&1 &&
     product_sources out/tidy | xargs -P "$jobs" -L 1 clang-tidy -p out/tidy --quiet >>"$log" 2>&1 &&
     comm -13 <(product_sources out/tidy) <(product_sources out/tidy-arm) |
       xargs -r -P "$jobs" -L 1 clang-tidy -p out/tidy-arm --quiet >>"$log" 2>&1; then
    record tidy 1 0 0
  else
    grep -E '(warning|error):' "$log" | sort -u
    echo "tidy: see $log"
    record tidy 0 1 0
  fi
}

check_format
check_tidy
for preset in default asan tsan armhf armv7a; do
  run_preset "$preset"
done
run_fuzzers
build_benchmarks

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
[ "$total_failed" -eq 0 ]
