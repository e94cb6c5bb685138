#!/usr/bin/env bash
# The intro (examples/intro) under wine in a virtual display: see check_intro.py.
# Usage: check_intro.sh BRINTRO.exe INTRO_TIMELINE [SHOT_FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1")
shots=${3:-$(mktemp -d)}
mkdir -p "$shots"
timeline=$(mktemp)
trap 'rm -f "$timeline"' EXIT
"$2" > "$timeline"
for tool in wine xvfb-run xdotool python3; do
  command -v "$tool" >/dev/null || { echo "check_intro: $tool is not installed" >&2; exit 1; }
done
xvfb-run -a -s "-screen 0 800x600x24" python3 "$here/check_intro.py" "$exe" "$timeline" "$shots"
echo "screenshots in $shots"
