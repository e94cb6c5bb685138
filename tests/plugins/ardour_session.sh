#!/usr/bin/env bash
# brsynth.lv2 in Ardour, headless (ardour7-lua on the dummy backend): a session with a
# MIDI track playing the plugin with a preset is made and saved; loaded again, the
# plugin's 112 parameters are the preset's bytes, and so is the patch in the plugin state
# Ardour saved beside the session.
set -euo pipefail
bundle=$1 source=$2
preset=${3:-Lumentide lead}
if ! command -v ardour7-lua >/dev/null; then
  echo "ardour7-lua is missing (Debian's ardour)" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lv2"
ln -s "$(cd "$bundle" && pwd)" "$work/lv2/brsynth.lv2"
export LV2_PATH=$work/lv2 BRSYNTH_SESSION=$work/session BRSYNTH_PRESET=$preset
here=$(dirname "$0")/ardour
ardour7-lua "$here/make_session.lua" >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; exit 1; }
ardour7-lua "$here/read_session.lua" >"$work/read.log" 2>&1 || { cat "$work/read.log" >&2; exit 1; }
# The preset's bytes, in port order, from the bundle's presets.
id=$(tr 'A-Z ' 'a-z-' <<<"$preset")
expected=$(awk -v id="preset-$id>" '
  index($0, id) { on = 1 } on && /pset:value/ {
    n = split($0, parts, "pset:value ")
    for (i = 2; i <= n; i++) { split(parts[i], v, " "); out = out (out ? " " : "") v[1] }
    print out; exit }' "$bundle/presets.ttl")
restored=$(sed -n 's/^BYTES //p' "$work/read.log")
if [ "$restored" != "$expected" ]; then
  echo "Ardour restored other parameters than the preset $preset:" >&2
  echo "  restored: $restored" >&2
  echo "  preset:   $expected" >&2
  exit 1
fi
# The state file Ardour keeps for the plugin holds the same 112 bytes.
state=$(grep -rl "urn:brplayer:brsynth#patch" "$work/session/plugins" | head -1)
[ -n "$state" ] || { echo "no plugin state in the session" >&2; exit 1; }
chunk=$(python3 - "$state" <<'PY'
import base64, re, sys
text = open(sys.argv[1]).read()
m = re.search(r'brsynth#patch>\s*"""([^"]*)"""', text) or re.search(r'brsynth#patch>\s*"([^"]*)"', text)
print(" ".join(str(b) for b in base64.b64decode(m.group(1))) if m else "")
PY
)
if [ "$chunk" != "$expected" ]; then
  echo "the saved plugin state is not the preset's 112 bytes: $chunk" >&2
  exit 1
fi
echo "Ardour $(ardour7-lua --version 2>/dev/null | head -1): session saved and loaded, the plugin's 112 bytes kept ($preset)"
grep LATENCY "$work/make.log" || true
