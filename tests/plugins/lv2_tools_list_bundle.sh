#!/usr/bin/env bash
# lilv's own tools list the bundle cleanly: lv2ls finds the plugin, lv2info describes it
# and its presets without a complaint on stderr.
set -euo pipefail
bundle=$1
uri=urn:brplayer:brsynth
for tool in lv2ls lv2info; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (lilv-utils)" >&2; exit 1; }
done
# A folder holding only this bundle: the build's binary/ holds programs beside it.
path=$(mktemp -d)
err=$path.err
trap 'rm -rf "$path" "$err"' EXIT
ln -s "$(cd "$bundle" && pwd)" "$path/$(basename "$bundle")"
export LV2_PATH=$path
lv2ls 2>"$err" | grep -qx "$uri" || { echo "lv2ls does not list $uri" >&2; cat "$err" >&2; exit 1; }
info=$(lv2info "$uri" 2>>"$err")
if [ -s "$err" ]; then echo "lilv complains:" >&2; cat "$err" >&2; exit 1; fi
grep -q "Has latency: *yes, reported by port 4" <<<"$info" || { echo "no latency port" >&2; exit 1; }
presets=$(grep -c "Lumentide " <<<"$info" || true)
[ "$presets" -ge 12 ] || { echo "lv2info shows $presets Lumentide presets, not 12" >&2; exit 1; }
ports=$(grep -c "Port [0-9]*:" <<<"$info" || true)
# Two audio outputs, the events in and out, the latency, 104 used bytes, the seed's two.
[ "$ports" -eq 111 ] || { echo "lv2info shows $ports ports, not 111" >&2; exit 1; }
echo "lv2ls and lv2info list $uri: $ports ports, $presets Lumentide presets"
