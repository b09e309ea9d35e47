#!/usr/bin/env bash
# Runs one Java test command for CTest.
#   --require-all=ON|OFF   a missing tool fails instead of skipping (also when
#                          the environment sets QUORVEX_REQUIRE_ALL=1)
#   --missing=REASON       the tool is missing: skip (exit 77) or fail
#   --missing-allowed=REASON  the tool is missing: skip, even when every
#                          tool is required (no JDK 22 or newer for FFM)
#   --fail-on-warning      fail when the output holds a warning (-Xcheck:jni)
#   --address-space-mb=N   bound the address space of the command
#   -- COMMAND...          the command to run
set -uo pipefail

require_all=OFF
missing=""
missing_allowed=""
fail_on_warning=0
address_space_mb=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --require-all=*) require_all="${1#*=}" ;;
    --missing=*) missing="${1#*=}" ;;
    --missing-allowed=*) missing_allowed="${1#*=}" ;;
    --fail-on-warning) fail_on_warning=1 ;;
    --address-space-mb=*) address_space_mb="${1#*=}" ;;
    --) shift; break ;;
    *) echo "run_java_test.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

required() {
  case "${QUORVEX_REQUIRE_ALL:-}" in 1|ON|on|TRUE|true|YES|yes) return 0 ;; esac
  case "$require_all" in ON|on|TRUE|true|1|YES|yes) return 0 ;; esac
  return 1
}

if [[ -n "$missing_allowed" ]]; then
  echo "SKIPPED: $missing_allowed"
  exit 77
fi
if [[ -n "$missing" ]]; then
  if required; then
    echo "FAILED: $missing, and every optional tool is required"
    exit 1
  fi
  echo "SKIPPED: $missing"
  exit 77
fi

if [[ -n "$address_space_mb" ]]; then
  # A fixed stack size makes the worker stacks, and so the point at which a
  # thread start is refused, the same on every machine; two malloc arenas
  # keep the JVM's own threads from spending the budget.
  ulimit -s 8192 || exit 1
  ulimit -v $((address_space_mb * 1024)) || exit 1
  export MALLOC_ARENA_MAX=2
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[[ $status -ne 0 ]] && exit "$status"
if [[ $fail_on_warning -eq 1 ]] && grep -qi 'warning' "$log"; then
  echo "FAILED: the run printed warnings:"
  grep -i 'warning' "$log"
  exit 1
fi
exit 0
