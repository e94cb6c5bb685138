#!/usr/bin/env bash
# The instrument's VST3 in Ardour, headless (ardour7-lua on the dummy backend): a session
# with a MIDI track playing it, its parameters set to a pattern and the seed on, is
# saved and loaded again; the parameters come back, and the plugin state Ardour saved
# holds the pattern among its 112 bytes and the seed (skipped without Ardour, failing
# under CI). Ardour 7.3 hangs loading one of the VST3's programs through its Lua API (its
# restartComponent waits inside its own set_program), so the pattern stands in for one.
#   vst3_ardour_session.sh BUNDLE
set -euo pipefail
bundle=$1
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if ! command -v ardour7-lua >/dev/null || [ ! -x "$scanner" ]; then
  echo "ardour7-lua or ardour-vst3-scanner is missing (Debian's ardour)" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ardour finds VST3 in ~/.vst3 by the scanner's cache: a home of this check's own.
export HOME=$work/home BRSYNTH_SESSION=$work/session
mkdir -p "$HOME/.vst3"
# A copy dated a minute back: Ardour takes the scanner's cache only when it is newer than
# the module, in whole seconds, which a module built the same second is not.
cp -r "$bundle" "$HOME/.vst3/brsynth.vst3"
find "$HOME/.vst3/brsynth.vst3" -exec touch -d "@$(($(date +%s) - 60))" {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q "$HOME/.vst3/brsynth.vst3"
here=$(dirname "$0")/ardour
ardour7-lua "$here/make_vst3_session.lua" >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; exit 1; }
ardour7-lua "$here/read_vst3_session.lua" >"$work/read.log" 2>&1 || { cat "$work/read.log" >&2; exit 1; }
python3 - "$work/session/brsynth.ardour" "$work/read.log" <<'PY'
import base64, re, sys
used = [j for j in range(112) if j not in (68, 69, 70, 71, 72, 73, 104, 105)]
pattern = [(7 * k + 3) % 101 for k in range(len(used))]
restored = [int(v) for v in re.search(r"VALUES (.*)", open(sys.argv[2]).read()).group(1).split()]
if restored != pattern + [1, 4242]:
    sys.exit(f"Ardour restored other parameters: {restored}")
session = open(sys.argv[1]).read()
chunk = re.search(r"<vst3 [^>]*>.*?<chunk>([^<]*)</chunk>", session, re.S)
if not chunk:
    sys.exit("no plugin state in the session")
state = base64.b64decode(chunk.group(1))
def value(key):
    m = re.search(key + rb"\0([^\0]*)\0", state)
    return m.group(1).decode() if m else None
patch = bytes.fromhex(value(b"patch") or "")
if len(patch) != 112 or [patch[j] for j in used] != pattern:
    sys.exit(f"the saved state's patch is not the pattern: {patch.hex()}")
if value(b"seeded") != "1" or value(b"seed") != "4242":
    sys.exit(f"the saved state's seed is {value(b'seeded')} {value(b'seed')}")
print("Ardour: VST3 session saved and loaded, the 112 bytes and the seed kept")
PY
grep LATENCY "$work/make.log" || true
