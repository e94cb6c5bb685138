#!/usr/bin/env bash
# Twenty brrender runs of the embedded song at once on a two-core budget (taskset), all
# with one seed: every file must be complete and equal to a reference render, and no
# temporary file may be left. Usage: parallel_renders.sh PATH/TO/brrender [RUNS] [CORES]
set -euo pipefail
brrender=$(realpath "$1")
runs=${2:-20}
cores=${3:-0,1}
seed=11
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$brrender" --seed "$seed" -o "$work/reference.wav"
start=$(date +%s%N)
pids=()
for i in $(seq "$runs"); do
  taskset -c "$cores" "$brrender" --seed "$seed" -o "$work/run$i.wav" 2>"$work/run$i.err" &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "run $((i + 1)) failed: $(cat "$work/run$((i + 1)).err")"; failed=1; }
done
seconds=$((($(date +%s%N) - start) / 1000000000))
bad=0
for i in $(seq "$runs"); do
  cmp -s "$work/reference.wav" "$work/run$i.wav" || { echo "run$i.wav differs or is partial"; bad=1; }
done
left=$(find "$work" -name '.*tmp*' | wc -l)
echo "$runs runs on cores $cores in $seconds s; $(stat -c %s "$work/reference.wav") bytes each;" \
     "differing or partial: $bad; temporary files left: $left"
[ "$failed" -eq 0 ] && [ "$bad" -eq 0 ] && [ "$left" -eq 0 ]
