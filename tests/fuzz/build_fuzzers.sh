#!/usr/bin/env bash
# Builds the two libFuzzer targets with clang in a build directory of their
# own: the library and the targets with AddressSanitizer, UndefinedBehavior-
# Sanitizer and edge coverage.
#
#   build_fuzzers.sh <source dir> <build dir>
#   QUORVEX_FUZZ_JOBS   compile jobs (default 4)
#
# Leaves quorvex_fuzz_push and quorvex_fuzz_sequence in <build dir>/tests/fuzz.
# Exit 77 without clang or libFuzzer, 1 when the build fails.
set -uo pipefail
src=$(cd "$1" && pwd)
build=$2
jobs=${QUORVEX_FUZZ_JOBS:-4}

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "clang is not installed"
  exit 77
fi
mkdir -p "$build"
probe="$build/probe"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  > "$probe.cpp"
if ! clang++ -fsanitize=fuzzer,address "$probe.cpp" -o "$probe" >/dev/null 2>&1; then
  echo "clang cannot link libFuzzer (Debian package libclang-rt-14-dev)"
  exit 77
fi

# Edge counters only: comparison tracing (trace-cmp) calls into the fuzzer
# at every compare of the sort and pair-search loops and made each input
# about six times slower, while the input layout already makes the values
# that matter likely.
flags="-fsanitize=address,undefined,float-cast-overflow,fuzzer-no-link"
flags+=" -fno-sanitize-coverage=trace-cmp -fno-sanitize-recover=all -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEX_FUZZ_BUILD=ON -DQUORVEX_BUILD_JAVA=OFF -DQUORVEX_BUILD_BENCH=OFF \
  -DQUORVEX_BUILD_EXAMPLES=OFF -DQUORVEX_EMULATED_LEGS=OFF \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target quorvex_fuzz_push quorvex_fuzz_sequence \
  >"$build/build.log" 2>&1 || { tail -50 "$build/build.log"; exit 1; }
