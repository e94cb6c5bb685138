#!/usr/bin/env bash
# The include check fails on a small tree with three forbidden includes (two against the
# diagram, one of a face past its list) and names exactly those three; the allowed files
# pass unnoticed.
# Usage: core_includes_catch_forbidden_ones.sh SOURCE_DIR
set -uo pipefail
fixture=$1/tests/fixtures/forbidden_includes
output=$("$1/tests/core_includes.sh" "$fixture" effects plugins synth)
status=$?
expected="effects/chain_reads_instrument.cpp (effects) includes synth/instrument.h (voices): not allowed by the diagram
plugins/plugin_draws_phases.cpp (face plugins) includes effects/chorus.h: not among the core headers the face may include
synth/lfo.cpp (sound) includes synth/instrument.h (voices): not allowed by the diagram"
if [ $status -ne 1 ] || [ "$output" != "$expected" ]; then
  echo "expected exit 1 and:"
  echo "$expected"
  echo "got exit $status and:"
  echo "$output"
  exit 1
fi
