#!/usr/bin/env bash
# The short fuzz run of the test suite: builds the libFuzzer targets with
# clang (build_fuzzers.sh), replays the regression cases, then fuzzes each
# target in one process for a bounded time from the seed corpus.
# scripts/fuzz_campaign.sh runs the long form on every core.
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

bash "$here/build_fuzzers.sh" "$src" "$build"
rc=$?
if [ $rc = 77 ]; then
  echo "skipped: fuzzing tools missing"
  if [ "$require" = 1 ]; then
    echo "QUORVEX_REQUIRE_ALL is set: a missing fuzzing tool is a failure"
    exit 1
  fi
  exit 77
fi
[ $rc = 0 ] || exit 1

seconds=${QUORVEX_FUZZ_SECONDS:-}
if [ -z "$seconds" ]; then
  seconds=60
  [ "${QUORVEX_QUICK:-0}" != 0 ] && seconds=15
fi

status=0
for target in push sequence; do
  bin="$build/tests/fuzz/quorvex_fuzz_$target"
  work="$build/run/$target"
  mkdir -p "$work/corpus"
  regressions=("$here/regressions/$target"/*)
  if [ -e "${regressions[0]}" ]; then
    echo "== $target: replaying ${#regressions[@]} regression cases"
    "$bin" -runs=1 -artifact_prefix="$work/regression-" "${regressions[@]}" \
      >"$work/regressions.log" 2>&1 ||
      { tail -40 "$work/regressions.log"; status=1; continue; }
  fi
  echo "== $target: fuzzing for $seconds s"
  # New inputs go to the first directory; the seeds in the tree stay as they
  # are. Slow inputs are picked less often, so that time goes to many inputs.
  "$bin" -max_total_time="$seconds" -max_len=8192 -timeout=60 -rss_limit_mb=4096 \
    -entropic_scale_per_exec_time=1 -print_final_stats=1 -artifact_prefix="$work/" \
    "$work/corpus" "$here/corpus/$target" >"$work/fuzz.log" 2>&1
  rc=$?
  grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|^stat::new_units_added|^#[0-9]+ +DONE' \
    "$work/fuzz.log"
  echo "corpus: $(ls "$work/corpus" | wc -l) generated + $(ls "$here/corpus/$target" | wc -l) seeds"
  if [ $rc -ne 0 ]; then
    tail -60 "$work/fuzz.log"
    echo "FAILED: the input is in $work/ (crash-*, leak-*, timeout-*);"
    echo "copy it to tests/fuzz/regressions/$target/ once the fault is fixed"
    status=1
  fi
done
exit $status
