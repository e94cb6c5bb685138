#!/usr/bin/env bash
# The Windows program's listen under wine, measured as BM_ListenCpu measures the Linux
# one: brplayer.exe answered No in a virtual display, playing through wine's DirectSound
# into ALSA's file plugin (tests/fixtures/alsa_file_capture.conf, into /dev/null), its
# threads' processor time and sleeps read in /proc over SECONDS after the box opened,
# and wineserver's beside it. Run by hand (`make windows` first); needs wine, xvfb-run
# and xdotool (.ci/install-windows-deps --test).
# Usage: wine_listen_cpu.sh PATH/TO/brplayer.exe [SECONDS]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--in-display" ]; then
  exe=$2 seconds=$3
  (exec wine "$exe") &
  wait_window() {
    for _ in $(seq 60); do
      window=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1)
      [ -n "$window" ] && { echo "$window"; return; }
      sleep 1
    done
    return 1
  }
  question=$(wait_window "Orvia 2023") || { echo "no question box" >&2; exit 1; }
  sleep 1
  xdotool windowfocus --sync "$question" 2>/dev/null || true
  xdotool key n
  listen=$(wait_window "Brellin4") || { echo "no listen box" >&2; exit 1; }
  sleep 2
  pid=$(pgrep -n -x brplayer.exe) server=$(pgrep -n wineserver || true)
  # Per thread: processor time (schedstat, ns) and voluntary switches (waits that blocked).
  snapshot() {
    for task in /proc/"$pid"/task/*; do
      echo "$(basename "$task") $(cut -d' ' -f1 "$task"/schedstat) \
$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task"/status) $(tr ' ' _ < "$task"/comm)"
    done
    if [ -n "$server" ]; then
      echo "server $(awk '{s+=$1} END {print s}' /proc/"$server"/task/*/schedstat) 0 wineserver"
    fi
  }
  snapshot > "$BR_MEASURE_DIR/before"
  start=$(date +%s.%N)
  sleep "$seconds"
  snapshot > "$BR_MEASURE_DIR/after"
  wall=$(echo "$(date +%s.%N) - $start" | bc)
  xdotool windowfocus --sync "$listen" 2>/dev/null || true
  xdotool key Return
  wait || true  # the exit code is not what is measured
  join <(sort "$BR_MEASURE_DIR/before") <(sort "$BR_MEASURE_DIR/after") | awk -v wall="$wall" '
    { cpu = ($5 - $2) / 1e9; sleeps = $6 - $3
      if ($1 == "server") { server = cpu; next }
      total += cpu
      if (cpu > busiest) { busiest = cpu; name = $4; busiestSleeps = sleeps } }
    END {
      printf "brplayer.exe: %.2f%% of one core over %.1f s (all its threads)\n", 100 * total / wall, wall
      printf "busiest thread (%s, the writer): %.2f%% of one core, %.1f blocking waits a second\n",
             name, 100 * busiest / wall, busiestSleeps / wall
      printf "wineserver: %.2f%% of one core\n", 100 * server / wall }'
  exit 0
fi

exe=$(realpath "${1:?usage: wine_listen_cpu.sh PATH/TO/brplayer.exe [SECONDS]}")
seconds=${2:-30}
scratch=$(mktemp -d)
trap 'wineserver -k 2>/dev/null; rm -rf "$scratch"' EXIT
export BR_MEASURE_DIR=$scratch WINEPREFIX=${BR_WINEPREFIX:-$scratch/prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export ALSA_CONFIG_PATH=$HERE/../tests/fixtures/alsa_file_capture.conf BR_ALSA_CAPTURE=/dev/null
env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i >/dev/null 2>&1
# The wine server started without a display would serve the program too, whose boxes
# then never reach the virtual display: it must have ended first.
wineserver -w
cd "$scratch"
xvfb-run -a "$HERE/$(basename "$0")" --in-display "$exe" "$seconds"
wineserver -w
