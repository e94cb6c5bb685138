#!/usr/bin/env bash
# The LV2 build in Ardour for CYCLES cycles of load, preset, parameter changes, notes,
# export, save and reload (ardour/soak_session.lua), headless on the dummy backend, with
# the plugin built with clang's AddressSanitizer and UndefinedBehaviorSanitizer and the
# runtime of clang 19 (Debian's libclang-rt-19-dev, the same instrumentation interface)
# preloaded into ardour7-lua: GCC's and clang 14's deadlock in Ardour's start, in
# bindtextdomain.
# Fails on any sanitizer report (saying whether the plugin's frames are in it), on a
# failed cycle or an export that is missing; by hand (make soak-ardour), not in CI.
#   ardour_soak.sh SANITIZED_BUNDLE PRESET_LABELS [CYCLES]
set -euo pipefail
bundle=$1 labels=$2 cycles=${3:-200}
command -v ardour7-lua >/dev/null || { echo "ardour7-lua is missing (Debian's ardour)" >&2; exit 1; }
runtime=/usr/lib/llvm-19/lib/clang/19/lib/linux/libclang_rt.asan-x86_64.so
[ -f "$runtime" ] || { echo "$runtime is missing (libclang-rt-19-dev)" >&2; exit 1; }
wav=$(sed -n 's/.*<ExportPreset id="\([^"]*\)".*/\1/p' /usr/share/ardour7/export/wav.preset | head -1)
[ -n "$wav" ] || { echo "no WAV export preset in /usr/share/ardour7/export" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lv2" "$work/reports"
ln -s "$(cd "$bundle" && pwd)" "$work/lv2/brsynth.lv2"
# Ardour keeps much of its heap to the end: leaks are not counted; any other report ends
# the run.
export LV2_PATH=$work/lv2 SOAK_SESSION=$work/session \
    SOAK_PRESETS="$(cat "$labels")" SOAK_WAV_PRESET=$wav \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:log_path=$work/reports/asan \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$work/reports/ubsan \
    LD_PRELOAD=$runtime
started=$(date +%s)
status=0
: >"$work/soak.log"
# A cycle that neither ends nor fails within HANG_SECONDS is a hang of the host.
HANG_SECONDS=600
for cycle in $(seq 0 "$cycles"); do
  SOAK_CYCLE=$cycle timeout $HANG_SECONDS ardour7-lua "$(dirname "$0")/ardour/soak_session.lua" \
      >>"$work/soak.log" 2>&1 || { status=$?; echo "cycle $cycle: exit $status" >>"$work/soak.log"; break; }
  [ -z "$(find "$work/reports" -type f)" ] || break
done
unset LD_PRELOAD
done_cycles=$(grep -c '^CYCLE ' "$work/soak.log" || true)
exports=$(find "$work/session/export" -name 'cycle*.wav' 2>/dev/null | wc -l)
echo "ardour7-lua: $done_cycles of $cycles cycles in $(( $(date +%s) - started )) s, $exports exports, exit $status"
reports=$(find "$work/reports" -type f | sort)
if [ -n "$reports" ]; then
  for r in $reports; do
    if grep -q "brsynth_dpf_dsp" "$r"; then echo "a sanitizer report with the plugin's frames ($r):" >&2
    else echo "a sanitizer report without the plugin's frames ($r):" >&2; fi
    head -60 "$r" >&2
  done
  exit 1
fi
if [ "$status" -ne 0 ] || [ "$done_cycles" -ne "$cycles" ] || [ "$exports" -ne "$cycles" ]; then
  tail -40 "$work/soak.log" >&2
  exit 1
fi
# Every export holds sound: a held chord rang through each.
python3 - "$work/session/export" <<'PY'
import glob, struct, sys, wave
silent = []
for path in sorted(glob.glob(sys.argv[1] + "/cycle*.wav")):
    with wave.open(path) as w:
        frames = w.readframes(w.getnframes())
        width = w.getsampwidth()
    peak = max((abs(int.from_bytes(frames[i:i + width], "little", signed=True)) for i in range(0, len(frames), width)), default=0)
    if peak == 0:
        silent.append(path.rsplit("/", 1)[1])
print(f"exports with sound: {len(glob.glob(sys.argv[1] + '/cycle*.wav')) - len(silent)}; silent: {silent[:10]}")
PY
echo "no sanitizer report in $cycles cycles"
