#!/usr/bin/env bash
# Fuzzes both targets on every core for a number of minutes, then prints per
# target the executions, executions per second, coverage, corpus size and
# every failure with the file that replays it.
#
#   scripts/fuzz_campaign.sh [minutes]      (default 30)
#   QUORVEX_FUZZ_CORES   cores to use (default: all this process may run on)
#   QUORVEX_FUZZ_DIR     build and work directory (default build/fuzz)
#
# Threads: every process gets a cap on the thread count an input may ask
# for (QUORVEX_FUZZ_MAX_THREADS), and the caps add up to the cores, so the
# campaign never asks for more threads than there are cores. The sequence
# target (one process per 8 cores) and one push process per 8 of the
# remaining cores take 2 threads, which keeps every parallel stage under
# test; the other push processes take 1 and give the executions.
#
# The corpus in <dir>/campaign/<target>/corpus is kept, so a later campaign
# goes on from it; each campaign's logs and failing inputs go to
# <dir>/campaign/<target>/<start time>/. Exit 1 when any input failed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
src=$PWD
minutes=${1:-30}
cores=${QUORVEX_FUZZ_CORES:-$(nproc)}
dir=${QUORVEX_FUZZ_DIR:-build/fuzz}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
here="$src/tests/fuzz"

echo "== building the fuzz targets in $dir"
QUORVEX_FUZZ_JOBS=${QUORVEX_FUZZ_JOBS:-8} bash "$here/build_fuzzers.sh" "$src" "$dir" ||
  { echo "the fuzz targets could not be built"; exit 1; }

for target in push sequence; do
  echo "== $target: replaying the seeds and the regression cases"
  "$dir/tests/fuzz/quorvex_fuzz_$target" -runs=1 -artifact_prefix="$dir/replay-$target-" \
    "$here/corpus/$target"/* "$here/regressions/$target"/* >"$dir/replay-$target.log" 2>&1 ||
    { tail -40 "$dir/replay-$target.log"; echo "a stored input fails"; exit 1; }
done

# The processes, as "target cap" pairs.
slots=()
seq_procs=$((cores / 8 > 1 ? cores / 8 : 1))
seq_cap=$((cores >= 4 ? 2 : 1))
rest=$((cores - seq_procs * seq_cap))
rest=$((rest > 1 ? rest : 1))
push2=$((cores >= 8 ? (rest / 8 > 1 ? rest / 8 : 1) : 0))
push1=$((rest - 2 * push2))
for ((i = 0; i < seq_procs; ++i)); do slots+=("sequence $seq_cap"); done
for ((i = 0; i < push2; ++i)); do slots+=("push 2"); done
for ((i = 0; i < push1; ++i)); do slots+=("push 1"); done

seconds=$((minutes * 60))
start=$(date +%s)
end=$((start + seconds))
stamp=$(date -d "@$start" +%Y%m%d-%H%M%S)

# One process slot: runs its target until the end time, starting it again
# after a failure (the failing input is saved under artifacts/).
run_slot() {
  local target=$1 cap=$2 id=$3 run=0
  local work="$dir/campaign/$target"
  local art="$work/$stamp/artifacts/threads-$cap/"
  while now=$(date +%s); [ "$now" -lt "$end" ]; do
    QUORVEX_FUZZ_MAX_THREADS=$cap "$dir/tests/fuzz/quorvex_fuzz_$target" \
      -max_total_time=$((end - now)) -max_len=8192 -timeout=60 -rss_limit_mb=3072 \
      -entropic_scale_per_exec_time=1 -print_final_stats=1 -artifact_prefix="$art" \
      "$work/corpus" "$here/corpus/$target" >"$work/$stamp/logs/$id.$run.log" 2>&1
    run=$((run + 1))
    [ $(($(date +%s) - now)) -lt 2 ] && sleep 1
  done
}

for target in push sequence; do
  mkdir -p "$dir/campaign/$target"/{corpus,"$stamp"/logs,"$stamp"/artifacts/threads-{1,2}}
done
echo "== fuzzing for $minutes min on $cores cores: ${#slots[@]} processes" \
  "(sequence ${seq_procs}x$seq_cap threads, push ${push2}x2 + ${push1}x1)"
pids=()
for i in "${!slots[@]}"; do
  read -r target cap <<<"${slots[$i]}"
  run_slot "$target" "$cap" "$i" &
  pids+=($!)
done
wait "${pids[@]}"
elapsed=$(($(date +%s) - start))

status=0
echo
for target in push sequence; do
  work="$dir/campaign/$target"
  bin="$dir/tests/fuzz/quorvex_fuzz_$target"
  procs=$(grep -c "^$target " <(printf '%s\n' "${slots[@]}"))
  execs=$(cat "$work/$stamp"/logs/*.log 2>/dev/null |
    awk '/^stat::number_of_executed_units:/ {s += $2} END {print s + 0}')
  # Coverage of the whole corpus: merged into an empty directory, every
  # feature and edge is new.
  merged=$(mktemp -d)
  merge=$(QUORVEX_FUZZ_MAX_THREADS=2 "$bin" -merge=1 -max_len=8192 -timeout=60 \
    -artifact_prefix="$work/$stamp/merge-" "$merged" "$work/corpus" "$here/corpus/$target" 2>&1 |
    grep 'MERGE-OUTER: .* new features')
  kept=$(ls "$merged" | wc -l)
  rm -rf "$merged"
  features=$(sed -E 's/.* ([0-9]+) new features.*/\1/' <<<"$merge")
  edges=$(sed -E 's/.* ([0-9]+) new coverage edges.*/\1/' <<<"$merge")
  echo "== $target: $procs processes, $elapsed s"
  echo "executions:    $execs"
  rate=$((execs / (elapsed > 0 ? elapsed : 1)))
  echo "executions/s:  $rate ($((rate / procs)) per process)"
  echo "coverage:      $edges edges, $features features"
  echo "corpus:        $(ls "$work/corpus" | wc -l) inputs ($kept carry every feature)" \
    "+ $(ls "$here/corpus/$target" | wc -l) seeds"
  failures=$(find "$work/$stamp/artifacts" -type f | sort)
  if [ -z "$failures" ]; then
    echo "failures:      none"
    continue
  fi
  status=1
  echo "failures:      $(wc -l <<<"$failures") (the first 10 below)"
  head -10 <<<"$failures" | while read -r file; do
    cap=${file#"$work/$stamp/artifacts/threads-"}
    cap=${cap%%/*}
    out=$(QUORVEX_FUZZ_MAX_THREADS=$cap timeout 120 "$bin" -runs=1 \
      -artifact_prefix="$work/$stamp/replayed-" "$file" 2>&1)
    why=$(grep -m1 -E "quorvex fuzz $target:|^SUMMARY:|ERROR: libFuzzer" <<<"$out")
    echo "  $file"
    echo "    ${why:-passes when replayed on its own (look for it in $work/$stamp/logs)}"
    echo "    replay: QUORVEX_FUZZ_MAX_THREADS=$cap $bin $file"
  done
done
exit $status
