#!/usr/bin/env bash
# The instrument's VST3 as Ardour's scanner sees it: its class id, name, maker, category
# and buses (skipped without Ardour, failing under CI).
#   vst3_scan.sh BUNDLE
set -euo pipefail
bundle=$1
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ ! -x "$scanner" ]; then
  echo "ardour-vst3-scanner is missing (Debian's ardour)" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The scanner writes its cache under the user's cache folder: a folder of this check's.
XDG_CACHE_HOME=$work LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$bundle" >"$work/scan.log" 2>&1 ||
  { cat "$work/scan.log" >&2; exit 1; }
info=$(grep -h "<VST3Info" "$work"/ardour7/vst/*.v3i)
for want in 'uid="2046504473616C637953726200000000"' 'name="brsynth"' 'vendor="brplayer"' \
    'category="Instrument|Synth|Stereo"' 'n_inputs="0"' 'n_outputs="2"' 'n_midi_inputs="1"'; do
  if [[ "$info" != *"$want"* ]]; then
    echo "Ardour's scanner does not report $want:" >&2
    cat "$work/scan.log" >&2
    exit 1
  fi
done
echo "Ardour's scanner: $info"
