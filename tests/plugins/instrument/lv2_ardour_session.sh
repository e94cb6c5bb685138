#!/usr/bin/env bash
# The instrument's new LV2 build in Ardour, headless (ardour7-lua on the dummy backend),
# as the replaced bundle is checked there: a session with a MIDI track playing it with
# a preset is made and saved; loaded again, its parameters are the preset's, and the
# plugin state Ardour saved holds the preset's 112 bytes (skipped without Ardour,
# failing under CI).
#   lv2_ardour_session.sh BUNDLE SOURCE_DIR [PRESET]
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
ardour7-lua "$source/tests/plugins/ardour/make_session.lua" >"$work/make.log" 2>&1 ||
  { cat "$work/make.log" >&2; exit 1; }
ardour7-lua "$(dirname "$0")/ardour/read_lv2_session.lua" >"$work/read.log" 2>&1 ||
  { cat "$work/read.log" >&2; exit 1; }
python3 - "$bundle" "$preset" "$work/read.log" "$work/session/plugins" <<'PY'
import glob, re, sys
bundle, preset, log, plugins = sys.argv[1:]
manifest = open(bundle + "/manifest.ttl").read()
uri = re.search(r"<([^>]+)>\s*a pset:Preset ;\s*lv2:appliesTo <[^>]+> ;\s*rdfs:label \"%s\"" % re.escape(preset), manifest).group(1)
presets = open(bundle + "/presets.ttl").read()
block = presets[presets.index("<%s>" % uri):]
block = block[:block.find("\n\n")]
expected = bytes.fromhex(re.search(r'brsynth#patch>\s*"+([0-9a-f]+)', block).group(1))
# The parameters by their names, as the bundle's description names them.
plugin = open(bundle + "/brsynth_dpf_dsp.ttl").read()
names = re.findall(r'a lv2:InputPort, lv2:ControlPort ;\s*lv2:index \d+ ;\s*lv2:name "([^"]+)" ;\s*lv2:symbol "([a-z0-9_]+)"', plugin)
restored = dict(re.findall(r"PARAM (.+)=(-?\d+)", open(log).read()))
used = [j for j in range(112) if j not in (68, 69, 70, 71, 72, 73, 104, 105)]
wrong = []
param_names = [name for name, symbol in names if symbol not in ("seeded", "seed")]
for k, j in enumerate(used):
    got = restored.get(param_names[k])
    if got is None or int(got) != expected[j]:
        wrong.append((param_names[k], got, expected[j]))
if len(param_names) != len(used) or wrong:
    sys.exit(f"Ardour restored other parameters than the preset {preset}: {wrong[:5]}")
states = glob.glob(plugins + "/*/*/state.ttl")
saved = re.search(r'brsynth#patch>\s*"+([0-9a-f]+)', open(states[0]).read()) if states else None
if not saved or bytes.fromhex(saved.group(1)) != expected:
    sys.exit("the saved plugin state is not the preset's 112 bytes")
print(f"Ardour: the new LV2 with the preset {preset}, saved and loaded, its 112 bytes kept")
PY
grep LATENCY "$work/make.log" || true
