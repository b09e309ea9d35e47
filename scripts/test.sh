#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite natively and under
# emulated older processors (each code path the processor may lack), again
# under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then the library and its tests built in Release, and last
# the library and the differential test built in Release by Clang against
# libc++. Warnings are errors in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in test asan tsan release clang-libcxx; do
  echo "== workflow $preset"
  cmake --workflow --preset "$preset"
done
