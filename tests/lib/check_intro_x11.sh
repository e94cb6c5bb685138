#!/usr/bin/env bash
# The Linux intro (examples/intro_x11) in a virtual display, judged as the Windows one is
# (check_intro.py): brighter at the kicks than between them, the verse's colour from bar
# 17; its screenshots go to SHOT_FOLDER. Started at bar 119, it plays to the song's end
# and exits 0 (from the start that would take the song's 3:50 in real time). The live link
# (check_intro_live.py): a save of the source heard through songtool --watch and the intro.
# Without xvfb-run, xdotool or python3 it is skipped, in CI (the CI variable set) it fails.
# Usage: check_intro_x11.sh BRINTRO_X11 INTRO_TIMELINE SHOT_FOLDER SONGTOOL BRRENDER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1")
timeline=$2
shots=$3
songtool=$4
brrender=$5
for tool in xvfb-run xdotool python3; do
  if ! command -v "$tool" >/dev/null; then
    if [ -n "${CI:-}" ]; then
      echo "FAIL intro-x11: $tool is missing"
      exit 1
    fi
    echo "SKIP intro-x11: $tool is missing"
    exit 0
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rm -rf "$shots"
mkdir -p "$shots"
"$timeline" > "$scratch/timeline" || exit 1
failures=0
if xvfb-run -a -s "-screen 0 800x600x24" python3 "$here/check_intro.py" "$exe" "$scratch/timeline" "$shots"; then
  echo "PASS intro-x11: screenshots in $shots"
else
  echo "FAIL intro-x11: screenshots in $shots"
  failures=1
fi
# The end: from bar 119, whose song plays for a few seconds, then the intro exits 0.
ALSA_CONFIG_PATH=$here/../fixtures/alsa_file_capture.conf BR_ALSA_CAPTURE=/dev/null \
  xvfb-run -a -s "-screen 0 800x600x24" timeout 120 "$exe" --bar 119 >/dev/null 2>&1
code=$?
if [ "$code" -eq 0 ]; then
  echo "PASS intro-x11-end: from bar 119 to the song's end, exit code 0"
else
  echo "FAIL intro-x11-end: exit code $code"
  failures=1
fi
if ! xvfb-run -a -s "-screen 0 800x600x24" python3 "$here/check_intro_live.py" "$exe" "$songtool" \
    "$brrender" "$here/../../song/lumentide.song"; then
  failures=1
fi
exit "$failures"
