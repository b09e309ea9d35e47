#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan + coverage) in a
# build directory of their own, replays the regression cases, then fuzzes
# each target for a bounded time from the seed corpus.
#
#   run_fuzz.sh <source dir> <build dir>
#   QUORVEX_FUZZ_SECONDS   seconds per target (default 60, 15 with QUORVEX_QUICK=1)
#   QUORVEX_FUZZ_JOBS      compile jobs (default 4)
#
# Exit 77 (skipped) without clang or libFuzzer, unless QUORVEX_REQUIRE_ALL=1
# (or QUORVEX_FUZZ_REQUIRE=1, set by CMake's QUORVEX_REQUIRE_ALL), which
# turns a missing tool into a failure.
set -uo pipefail
src=$(cd "$1" && pwd)
build=$2
here="$src/tests/fuzz"

require=0
[ "${QUORVEX_REQUIRE_ALL:-0}" = 1 ] && require=1
[ "${QUORVEX_FUZZ_REQUIRE:-0}" = 1 ] && require=1
skip() {
  echo "skipped: $1"
  if [ "$require" = 1 ]; then
    echo "QUORVEX_REQUIRE_ALL is set: a missing fuzzing tool is a failure"
    exit 1
  fi
  exit 77
}

command -v clang >/dev/null && command -v clang++ >/dev/null || skip "clang is not installed"
mkdir -p "$build"
probe="$build/probe"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  > "$probe.cpp"
clang++ -fsanitize=fuzzer,address "$probe.cpp" -o "$probe" >/dev/null 2>&1 ||
  skip "clang cannot link libFuzzer (Debian package libclang-rt-14-dev)"

seconds=${QUORVEX_FUZZ_SECONDS:-}
if [ -z "$seconds" ]; then
  seconds=60
  [ "${QUORVEX_QUICK:-0}" != 0 ] && seconds=15
fi
jobs=${QUORVEX_FUZZ_JOBS:-4}
flags="-fsanitize=address,undefined,float-cast-overflow,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"

set -e
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEX_FUZZ_BUILD=ON -DQUORVEX_BUILD_JAVA=OFF -DQUORVEX_BUILD_BENCH=OFF \
  -DQUORVEX_BUILD_EXAMPLES=OFF -DQUORVEX_EMULATED_LEGS=OFF \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target quorvex_fuzz_push quorvex_fuzz_sequence \
  >"$build/build.log" 2>&1 || { tail -50 "$build/build.log"; exit 1; }
set +e

status=0
for target in push sequence; do
  bin="$build/tests/fuzz/quorvex_fuzz_$target"
  work="$build/run/$target"
  mkdir -p "$work/corpus"
  regressions=("$here/regressions/$target"/*)
  if [ -e "${regressions[0]}" ]; then
    echo "== $target: replaying ${#regressions[@]} regression cases"
    "$bin" -runs=1 "${regressions[@]}" >"$work/regressions.log" 2>&1 ||
      { tail -40 "$work/regressions.log"; status=1; continue; }
  fi
  echo "== $target: fuzzing for $seconds s"
  # New inputs go to the first directory; the seeds in the tree stay as they are.
  # A generous per-input timeout: inputs with 16 threads crawl on a loaded machine,
  # and a real hang still stops the run.
  "$bin" -max_total_time="$seconds" -max_len=8192 -timeout=600 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$here/corpus/$target" \
    >"$work/fuzz.log" 2>&1
  rc=$?
  grep -E '^stat::number_of_executed_units|^stat::new_units_added|^#[0-9]+ +DONE' "$work/fuzz.log"
  echo "corpus: $(ls "$work/corpus" | wc -l) generated + $(ls "$here/corpus/$target" | wc -l) seeds"
  if [ $rc -ne 0 ]; then
    tail -60 "$work/fuzz.log"
    echo "FAILED: the input is in $work/ (crash-*, leak-*, timeout-*);"
    echo "copy it to tests/fuzz/regressions/$target/ once the fault is fixed"
    status=1
  fi
done
exit $status
