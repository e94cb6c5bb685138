#!/usr/bin/env bash
# Runs a fuzz target: run_fuzz.sh TARGET SECONDS [JOBS]. NAME_fuzz starts from the
# committed seeds of tests/fuzz/NAME_corpus, its subfolders too (a song version's own
# seeds, say), and NAME.dict, when there is one, in a working copy beside the target (the
# seeds stay as committed) and fails on any finding: crash, hang, leak, memory past the
# limit or sanitizer report. The last line gives the executions a second.
set -euo pipefail
target=$(realpath "$1")
seconds=$2
jobs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$target")
name=${name%_fuzz}
work=$(dirname "$target")/fuzz-work-$name
mkdir -p "$work/corpus" "$work/artifacts"
cp -rn "$here/${name}_corpus"/. "$work/corpus/"
rm -f "$work"/artifacts/* "$work"/fuzz-*.log

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A hang is an input that takes more than 10 s; -rss_limit_mb stays at its 2 GiB, and
# no single allocation may pass 512 MB.
options=(-max_total_time="$seconds" -timeout=10 -artifact_prefix="$work/artifacts/"
         -malloc_limit_mb=512 -print_final_stats=1)
if [ -f "$here/$name.dict" ]; then options+=(-dict="$here/$name.dict"); fi
# A crash that corrupts the heap can leave the fuzzer deadlocked in its own handler (the
# build without the sanitizers has no guard against it): the run ends a while after its
# time is up, as a finding.
limit=(timeout -k 10 $((seconds + 120)))
status=0
if [ "$jobs" -gt 1 ]; then
  # Parallel processes share the working corpus; each logs to fuzz-N.log.
  (cd "$work" && "${limit[@]}" "$target" "${options[@]}" -jobs="$jobs" -workers="$jobs" corpus) || status=$?
else
  "${limit[@]}" "$target" "${options[@]}" "$work/corpus" > "$work/fuzz-0.log" 2>&1 || status=$?
  tail -n 20 "$work/fuzz-0.log"
fi
executions=$(grep -h "^stat::number_of_executed_units" "$work"/fuzz-*.log | awk '{s += $2} END {print s + 0}')
findings=$(ls "$work/artifacts")
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
  echo "${name}_fuzz: findings (exit $status): ${findings:-none saved}" >&2
  exit 1
fi
echo "${name}_fuzz: no findings in $seconds s on $jobs jobs: $executions executions," \
     "$((executions / (seconds > 0 ? seconds : 1))) a second"
