#!/usr/bin/env bash
# Runs one test binary under an emulated older processor, after proving that
# the library selects the expected code path there (so that a leg cannot pass
# on the wrong path). Exit 77 (skipped) when qemu-x86_64 is missing, unless
# QUORVEX_REQUIRE_ALL=1.
# Usage: run_emulated.sh <cpu model> <level> <level-check binary> <test binary> <gtest filter>
set -uo pipefail
cpu=$1 level=$2 checker=$3 binary=$4 filter=$5

if ! command -v qemu-x86_64 >/dev/null; then
  if [ "${QUORVEX_REQUIRE_ALL:-0}" = "1" ]; then
    echo "FAIL: qemu-x86_64 not found (apt-get install qemu-user); required by QUORVEX_REQUIRE_ALL"
    exit 1
  fi
  echo "SKIP: qemu-x86_64 not found (apt-get install qemu-user)"
  exit 77
fi

# qemu names each host feature it cannot emulate; that is expected noise.
emulate() {
  qemu-x86_64 -cpu "$cpu" "$@" 2> >(grep -v "TCG doesn't support requested feature" >&2)
}

export QUORVEX_QUICK=1 QUORVEX_EXPECT_LEVEL="$level"
check=$(emulate "$checker" --gtest_filter=Detection.SelectsTheHighestLevelThatExecutes 2>&1)
if ! grep -q "^\[  PASSED  \] 1 test" <<<"$check"; then
  echo "$check"
  echo "FAIL: under -cpu $cpu the library does not select $level"
  exit 1
fi
echo "-cpu $cpu selects $level"
emulate "$binary" --gtest_filter="$filter"
