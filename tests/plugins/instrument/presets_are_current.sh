#!/usr/bin/env bash
# The instrument's committed program table is what instrument_presets writes today from
# the songs' patches.
set -euo pipefail
tool=$1 source=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$tool" "$source" "$out"
if ! cmp -s "$source/plugins/instrument/presets_table.cpp" "$out"; then
  echo "plugins/instrument/presets_table.cpp is stale: rewrite it with make instrument-presets" >&2
  exit 1
fi
