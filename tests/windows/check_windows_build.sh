#!/usr/bin/env bash
# Checks the cross-built Windows program (run by `make test-windows`, not by ctest):
#  size      - the program, song included, is at most 65,536 bytes;
#  imports   - it imports from KERNEL32.dll, USER32.dll and DSOUND.dll and nothing else
#              (names compared without case: the import library spells dsound.dll);
#  no-display- under wine without a display the question box fails, which counts as
#              Cancel: exit code 0 and no file;
#  yes       - under a virtual display, Enter on the question (Yes, the default button)
#              writes lumentide.wav with the song's exact length and header;
#  yes-again - a second Yes in the same folder leaves that file byte for byte as it was;
#  left-temporary - Yes in a folder where an export that no longer runs (a killed one)
#              left .lumentide.wav.tmp takes it over: lumentide.wav whole, no temporary;
#  no        - "n" (No) shows the listen box and plays through wine's DirectSound into
#              ALSA's file plugin (tests/fixtures/alsa_file_capture.conf); Enter closes
#              the box once the capture holds sound: exit code 0, no file, a non-silent
#              capture;
#  escape    - Escape on the question is Cancel: exit code 0, no file.
#  full-disk - Yes in a folder on a 1 MiB tmpfs: the write fails, an error box with an
#              OK button says so (Enter answers it), exit code 1 and no file left.
#              Skipped where mounting is not permitted.
#  seeded    - with the counter seeded alike, the Windows build's export flow (the
#              test-only brplayer_seeded_render.exe) writes the same bytes as the Linux
#              brrender --seed.
#  seeded-listen - the same program's listen flow plays through DirectSound into the
#              capture file, which, aligned to its first sound, matches that file
#              (tests/windows/compare_capture.py: byte for byte, or by SNR where wine's
#              mixer changed the format).
#  moving, moving-listen - the same two for its twin brplayer_moving_render.exe, which
#              embeds a second-version song (song/examples/moving.song), against the
#              Linux brrender --seed of that song.
# Parts whose tools (wine, xvfb-run, xdotool, python3, sox, the two renderers) are
# missing are reported as skipped; in CI (the CI variable set) they fail instead.
# Usage: check_windows_build.sh PATH/TO/brplayer.exe [SEEDED_RENDER.exe LINUX_BRRENDER
#        [MOVING_RENDER.exe]]
set -uo pipefail

QUESTION_CAPTION="Orvia 2023"
LISTEN_CAPTION="Brellin4"
ERROR_CAPTION="brplayer"
WAV_NAME=lumentide.wav
WAV_BYTES=40642604
# RIFF size 40,642,596, 16-bit stereo PCM at 44,100 Hz, data size 40,642,560.
WAV_HEADER=5249464624286c0257415645666d7420100000000100020044ac000010b10200040010006461746100286c02
RUN_TIMEOUT=600
WINDOW_WAIT=60      # seconds for a box to appear
HERE=$(cd "$(dirname "$0")" && pwd)
ALSA_CAPTURE_CONFIG=$HERE/../fixtures/alsa_file_capture.conf
. "$HERE/../support/poll_until.sh"

# Reports whether the WAV file holds a non-zero byte after its header.
has_sound() { [ -f "$1" ] && [ "$(tail -c +45 "$1" | tr -d '\000' | head -c 1 | wc -c)" -gt 0 ]; }

# --- Inside the virtual display: one scripted run -------------------------------------

# The first shown window with the caption, if any, in $window; false when there is none.
shown_window() {
  window=$(xdotool search --onlyvisible --name "^${1}\$" 2>/dev/null | head -n 1)
  [ -n "$window" ]
}

# Gives the window the focus and presses the key.
press() {
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool key "$2"
}

# Starts the program in folder $1 and answers its boxes, looking once a second until it
# ends: key $2 on the question; with $3 set, Return on the listen box once the capture
# BR_ALSA_CAPTURE holds sound; Return on an error box. Prints the program's exit code, or
# what kept it from its end.
#
# Wine takes a closed box off the display only when the program next talks to it, which
# after Yes is once the song is rendered: so a box still shown is answered again only
# when a whole WINDOW_WAIT has passed (a key that came before the box could take it is
# lost), and the run's verdict is the program's end, not a box's going.
scripted_run() {
  local folder=$1 answer=$2 listen=${3:-} seconds=0 asked=-1 listened=-1 seen=""
  (cd "$folder" && exec timeout "$RUN_TIMEOUT" wine "$EXE") &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if shown_window "$ERROR_CAPTION"; then
      seen="$seen error"
      press "$window" Return
    elif [ -n "$listen" ] && shown_window "$LISTEN_CAPTION"; then
      if has_sound "$BR_ALSA_CAPTURE" && { [ "$listened" -lt 0 ] || [ $((seconds - listened)) -ge "$WINDOW_WAIT" ]; }; then
        press "$window" Return
        listened=$seconds
      fi
    elif shown_window "$QUESTION_CAPTION" &&
         { [ "$asked" -lt 0 ] || [ $((seconds - asked)) -ge "$WINDOW_WAIT" ]; }; then
      press "$window" "$answer"
      asked=$seconds
    fi
    seconds=$((seconds + 1))
    [ "$seconds" -le "$RUN_TIMEOUT" ] || kill "$pid" 2>/dev/null
    sleep 1
  done
  wait "$pid"
  local code=$?
  if [ "$asked" -lt 0 ]; then echo "no question box (exit $code)"
  elif [ -n "$listen" ] && [ "$listened" -lt 0 ]; then echo "no listen box with sound (exit $code)"
  elif [ -n "$seen" ] && [ "${EXPECT_ERROR_BOX:-}" != yes ]; then echo "an error box (exit $code)"
  elif [ -z "$seen" ] && [ "${EXPECT_ERROR_BOX:-}" = yes ]; then echo "no error box (exit $code)"
  else echo "$code"
  fi
}

if [ "${1:-}" = "--in-display" ]; then
  shift
  EXE=$1; mode=$2; folder=$3
  case $mode in
    yes) scripted_run "$folder" Return ;;
    no) scripted_run "$folder" n listen ;;
    escape) scripted_run "$folder" Escape ;;
    full-disk) EXPECT_ERROR_BOX=yes scripted_run "$folder" Return ;;
  esac
  exit 0
fi

# --- The checks ------------------------------------------------------------------------

EXE=$(realpath "${1:?usage: check_windows_build.sh PATH/TO/brplayer.exe [SEEDED_RENDER.exe LINUX_BRRENDER]}")
SEEDED_EXE=${2:+$(realpath -m "$2")}
LINUX_RENDERER=${3:+$(realpath -m "$3")}
MOVING_EXE=${4:+$(realpath -m "$4")}
MOVING_SONG=$HERE/../../song/examples/moving.song
SEED=20230  # the seed compiled into the seeded renderer
failures=0
pass() { echo "PASS $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
# A check that cannot run is a failure in CI, where every tool is meant to be installed.
skip() {
  if [ -n "${CI:-}" ]; then
    fail "$1 (cannot run in CI)"
  else
    echo "SKIP $1"
  fi
}

MAX_EXE_BYTES=65536
exe_bytes=$(stat -c %s "$EXE")
if [ "$exe_bytes" -le "$MAX_EXE_BYTES" ]; then
  pass "size: $exe_bytes bytes"
else
  fail "size: $exe_bytes bytes, more than $MAX_EXE_BYTES"
fi

imports=$(i686-w64-mingw32-objdump -p "$EXE" | awk '/DLL Name:/ { print toupper($3) }' | sort | tr '\n' ' ')
if [ "$imports" = "DSOUND.DLL KERNEL32.DLL USER32.DLL " ]; then
  pass "imports: $imports"
else
  fail "imports: expected DSOUND.DLL KERNEL32.DLL USER32.DLL, found: $imports"
fi

if ! command -v wine >/dev/null 2>&1; then
  skip "no-display, yes, yes-again, no, escape, seeded, seeded-listen, moving, moving-listen: wine is not installed"
  [ "$failures" -eq 0 ]; exit
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A fresh prefix without its browser and .NET add-ons, which would ask to be installed.
export WINEPREFIX=${BR_WINEPREFIX:-$scratch/prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i >/dev/null 2>&1
# Wine's DirectSound plays through ALSA: into the file that BR_ALSA_CAPTURE names.
export ALSA_CONFIG_PATH=$ALSA_CAPTURE_CONFIG
# A wine server lingers after its last program and keeps the display it started with;
# each run waits for it to end, so that the next one starts with its own display.
end_wine() { wineserver -w 2>/dev/null || true; }
end_wine

# Reports whether the folder holds no file at all.
is_empty() { [ -z "$(ls -A "$1")" ]; }

folder=$scratch/no-display
mkdir "$folder"
(cd "$folder" && env -u DISPLAY -u WAYLAND_DISPLAY timeout "$RUN_TIMEOUT" wine "$EXE" >/dev/null 2>&1)
code=$?
end_wine
if [ "$code" -eq 0 ] && is_empty "$folder"; then
  pass "no-display: exit code 0, no file written"
else
  fail "no-display: exit code $code, files: $(ls -A "$folder" | tr '\n' ' ')"
fi

# The seeded renderer NAME (EXE) against the Linux brrender --seed of its song (the
# embedded one when no SONG is given): its export flow's file, then its listen flow's
# capture.
seeded_checks() {
  local name=$1 exe=$2 song=${3:-}
  local folder=$scratch/$name
  mkdir "$folder"
  (cd "$folder" && env -u DISPLAY -u WAYLAND_DISPLAY timeout "$RUN_TIMEOUT" wine "$exe" >/dev/null 2>&1)
  local code=$?
  end_wine
  "$LINUX_RENDERER" --seed "$SEED" -o "$folder/linux.wav" ${song:+"$song"} >/dev/null 2>&1
  if [ "$code" -eq 0 ] && [ -f "$folder/seeded.wav" ] && cmp -s "$folder/seeded.wav" "$folder/linux.wav"; then
    pass "$name: Windows and Linux builds wrote the same $(stat -c %s "$folder/seeded.wav") bytes"
  else
    fail "$name: exit code $code; $(cmp "$folder/seeded.wav" "$folder/linux.wav" 2>&1 | head -n 1)"
  fi

  if ! command -v python3 >/dev/null 2>&1 || ! command -v sox >/dev/null 2>&1; then
    skip "$name-listen: python3 or sox is not installed"
  else
    # A stream played in real time under wine can miss its turn on a busy machine, and
    # the capture then holds a gap that no alignment spans: a second listen tells such a
    # run from a stream that differs, which fails both.
    local capture=$scratch/$name-listen.wav result="" heard=""
    for listen in 1 2; do
      rm -f "$capture"
      (cd "$folder" && env -u DISPLAY -u WAYLAND_DISPLAY BR_ALSA_CAPTURE="$capture" \
         timeout "$RUN_TIMEOUT" wine "$exe" listen >/dev/null 2>&1)
      code=$?
      end_wine
      if [ "$code" -eq 0 ] && has_sound "$capture" &&
         result=$(python3 "$HERE/compare_capture.py" "$capture" "$folder/linux.wav"); then
        [ "$listen" -eq 1 ] || result="$result (on the second listen;$heard)"
        heard=yes
        break
      fi
      heard="$heard listen $listen: exit code $code; $(has_sound "$capture" || echo "no sound captured; ")${result:-};"
    done
    if [ "$heard" = yes ]; then
      pass "$name-listen: exit code 0, the capture matches the seeded export: $result"
    else
      fail "$name-listen:$heard"
    fi
  fi
  rm -f "$folder"/*.wav
}

if [ -z "$SEEDED_EXE" ] || [ ! -f "$SEEDED_EXE" ] || [ -z "$LINUX_RENDERER" ] || [ ! -x "$LINUX_RENDERER" ]; then
  skip "seeded, seeded-listen: needs the seeded renderer and the Linux brrender (make all builds it)"
else
  seeded_checks seeded "$SEEDED_EXE"
fi
if [ -z "$MOVING_EXE" ] || [ ! -f "$MOVING_EXE" ] || [ -z "$LINUX_RENDERER" ] || [ ! -x "$LINUX_RENDERER" ]; then
  skip "moving, moving-listen: needs the moving renderer and the Linux brrender (make all builds it)"
else
  seeded_checks moving "$MOVING_EXE" "$MOVING_SONG"
fi

if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v xdotool >/dev/null 2>&1; then
  skip "yes, yes-again, left-temporary, no, escape: xvfb-run or xdotool is not installed"
  [ "$failures" -eq 0 ]; exit
fi

# One scripted run in a virtual display of its own; prints the exit code.
run_in_display() {
  xvfb-run -a "$0" --in-display "$EXE" "$1" "$2" 2>/dev/null | tail -n 1
  end_wine
}

header_of() { head -c 44 "$1" | od -An -v -tx1 | tr -d ' \n'; }

folder=$scratch/yes
mkdir "$folder"
code=$(run_in_display yes "$folder")
wav=$folder/$WAV_NAME
if [ "$code" = 0 ] && [ -f "$wav" ] && [ "$(stat -c %s "$wav")" -eq "$WAV_BYTES" ] &&
   [ "$(header_of "$wav")" = "$WAV_HEADER" ]; then
  pass "yes: exit code 0, $WAV_NAME of $WAV_BYTES bytes with the expected header"
  before=$(sha256sum <"$wav")
  code=$(run_in_display yes "$folder")
  if [ "$code" = 0 ] && [ "$(sha256sum <"$wav")" = "$before" ] && [ "$(ls -A "$folder")" = "$WAV_NAME" ]; then
    pass "yes-again: exit code 0, $WAV_NAME unchanged"
  else
    fail "yes-again: exit code $code, or $WAV_NAME changed"
  fi
else
  size=$([ -f "$wav" ] && stat -c %s "$wav" || echo none)
  fail "yes: exit code $code, $WAV_NAME size $size, header $([ -f "$wav" ] && header_of "$wav")"
  skip "yes-again: needs the file of the first run"
fi

folder=$scratch/left-temporary
mkdir "$folder"
printf 'left by a killed export' >"$folder/.lumentide.wav.tmp"
code=$(run_in_display yes "$folder")
wav=$folder/$WAV_NAME
if [ "$code" = 0 ] && [ "$(ls -A "$folder")" = "$WAV_NAME" ] &&
   [ "$(stat -c %s "$wav")" -eq "$WAV_BYTES" ] && [ "$(header_of "$wav")" = "$WAV_HEADER" ]; then
  pass "left-temporary: exit code 0, the temporary taken over, $WAV_NAME whole"
else
  fail "left-temporary: exit code $code, files: $(ls -A "$folder" | tr '\n' ' ')"
fi

# Wine feeds the null-backed file device faster than real time, so only the capture's
# sound is checked, not its length.
folder=$scratch/no
mkdir "$folder"
capture=$scratch/no-capture.wav
code=$(BR_ALSA_CAPTURE=$capture run_in_display no "$folder")
if [ "$code" = 0 ] && is_empty "$folder" && has_sound "$capture"; then
  pass "no: exit code 0, no file written, $(stat -c %s "$capture") bytes of sound captured"
else
  fail "no: exit code $code, files: $(ls -A "$folder" | tr '\n' ' ')$(has_sound "$capture" || echo ", no sound captured")"
fi

folder=$scratch/escape
mkdir "$folder"
code=$(run_in_display escape "$folder")
if [ "$code" = 0 ] && is_empty "$folder"; then
  pass "escape: exit code 0, no file written"
else
  fail "escape: exit code $code, files: $(ls -A "$folder" | tr '\n' ' ')"
fi

# A disk that fills up while the song is written.
folder=$scratch/full-disk
mkdir "$folder"
if mount -t tmpfs -o size=1m tmpfs "$folder" 2>/dev/null; then
  code=$(run_in_display full-disk "$folder")
  if [ "$code" = 1 ] && is_empty "$folder"; then
    pass "full-disk: error box answered, exit code 1, no file left"
  else
    fail "full-disk: exit code $code, files: $(ls -A "$folder" | tr '\n' ' ')"
  fi
  umount -l "$folder"
else
  skip "full-disk: no permission to mount a small tmpfs"
fi

[ "$failures" -eq 0 ]
