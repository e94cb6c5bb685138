#!/usr/bin/env bash
# The include check fails on a small tree with two forbidden includes and names exactly
# those two; the allowed file passes unnoticed.
# Usage: core_includes_catch_forbidden_ones.sh SOURCE_DIR
set -uo pipefail
fixture=$1/tests/fixtures/forbidden_includes
output=$("$1/tests/core_includes.sh" "$fixture" effects synth)
status=$?
expected="effects/chain_reads_instrument.cpp (effects) includes synth/instrument.h (voices): not allowed by the diagram
synth/lfo.cpp (sound) includes synth/instrument.h (voices): not allowed by the diagram"
if [ $status -ne 1 ] || [ "$output" != "$expected" ]; then
  echo "expected exit 1 and:"
  echo "$expected"
  echo "got exit $status and:"
  echo "$output"
  exit 1
fi
