#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite natively and under
# emulated older processors (each code path the processor may lack), then
# again under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in test asan tsan; do
  echo "== workflow $preset"
  cmake --workflow --preset "$preset"
done
