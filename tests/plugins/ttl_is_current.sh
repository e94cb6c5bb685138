#!/usr/bin/env bash
# The committed description of brsynth.lv2 is what brsynth_ttl writes today from the
# parameter table and the songs' patches.
set -euo pipefail
tool=$1 source=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$tool" "$source" "$out"
if ! diff -ru "$source/plugins/brsynth/ttl" "$out" >"$out.diff"; then
  head -40 "$out.diff"
  echo "plugins/brsynth/ttl is stale: rewrite it with brsynth_ttl $source $source/plugins/brsynth/ttl (make lv2-ttl)" >&2
  rm -f "$out.diff"
  exit 1
fi
rm -f "$out.diff"
