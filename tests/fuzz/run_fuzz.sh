#!/usr/bin/env bash
# Runs the song-file fuzz target: run_fuzz.sh TARGET SECONDS [JOBS]. Starts from the
# committed seeds in a working copy of the corpus beside the target (the seeds stay as
# committed) and fails on any finding: crash, hang, leak or sanitizer report.
set -euo pipefail
target=$(realpath "$1")
seconds=$2
jobs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
work=$(dirname "$target")/fuzz-work
mkdir -p "$work/corpus" "$work/artifacts"
cp -n "$here"/corpus/* "$work/corpus/"
rm -f "$work"/artifacts/* "$work"/fuzz-*.log

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A hang is an input that takes more than 10 s; -rss_limit_mb stays at its 2 GiB.
options=(-max_total_time="$seconds" -timeout=10 -artifact_prefix="$work/artifacts/"
         -print_final_stats=1)
status=0
if [ "$jobs" -gt 1 ]; then
  # Parallel processes share the working corpus; each logs to fuzz-N.log.
  (cd "$work" && "$target" "${options[@]}" -jobs="$jobs" -workers="$jobs" corpus) || status=$?
  grep -hE "^(stat::number_of_executed_units|Done )" "$work"/fuzz-*.log || true
else
  "$target" "${options[@]}" "$work/corpus" || status=$?
fi
findings=$(ls "$work/artifacts")
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
  echo "song_fuzz: findings (exit $status): ${findings:-none saved}" >&2
  exit 1
fi
echo "song_fuzz: no findings in $seconds s"
