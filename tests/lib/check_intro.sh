#!/usr/bin/env bash
# The intro (examples/intro) and the Windows library, run by `make test-windows`:
#  intro-size     - brintro.exe, song included, is at most MAX_XZ_BYTES after xz -9e (what
#                   the intro gets down to; an intro's budget counts packed bytes);
#  intro-imports  - it imports from KERNEL32, USER32, GDI32 and DSOUND and nothing else;
#  windowless     - a caller of the library that gives br_play no window, linked without
#                   USER32, imports from KERNEL32 and DSOUND alone and plays under wine
#                   (the library loads USER32 itself for the foreground window);
#  intro          - under wine in a virtual display: brighter at the kicks than between,
#                   the verse's colour from bar 17, exit code 0 at the end (check_intro.py);
#  escape         - Escape closes it long before the song's end, with exit code 0;
#  intro-live     - the live build (brintro_live.exe beside it) on a compiled song file
#                   swaps in a new version renamed over the file and refuses garbage,
#                   saying so in its caption, and plays on;
#  library-render - the song pre-rendered through the library built as the intro is
#                   (LIBRARY_RENDER.exe) under wine is byte for byte the Linux brrender's;
#  own-song       - a caller built alike that passes its own song (OWN_SONG.exe, beside
#                   LIBRARY_RENDER.exe) carries none of the embedded song's bytes, renders
#                   songtool's bytes of it and of size_paths.song (the size build's own
#                   paths) as brrender does, and refuses a song with an effect or filter
#                   kind the library leaves out, saying so.
# Parts whose tools (wine, xvfb-run, xdotool, python3, xz, INTRO_TIMELINE) are missing
# are skipped; in CI (the CI variable set) they fail instead.
# Usage: check_intro.sh BRINTRO.exe INTRO_TIMELINE WINDOWLESS_CALLER.exe
#            LIBRARY_RENDER.exe LINUX_BRRENDER [SHOT_FOLDER]
# (songtool is taken from LINUX_BRRENDER's folder, OWN_SONG.exe from LIBRARY_RENDER.exe's.)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/poll_until.sh"
# Seconds for the window to show, and for the intro to end after Escape: generous for a
# busy machine, and still far less than the song's 3:50.
WINDOW_WAIT=60
ESCAPE_WAIT=120

# Presses Escape in the intro's $window until its $pid ends (a key that came before the
# window could take it is lost); prints the exit code, or that it ran on.
escape_until_ended() {
  ended() { ! kill -0 "$pid" 2>/dev/null; }
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key Escape
    limit=$((ESCAPE_WAIT / 3)) poll_until ended && break
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    echo "still running ${ESCAPE_WAIT} s after Escape"
  else
    wait "$pid"
    echo $?
  fi
  exit 0
}

# Inside a virtual display: starts the intro, presses Escape in its window once it shows
# the song's position, and prints the exit code (or what went wrong).
if [ "${1:-}" = "--escape" ]; then
  wine "$2" >/dev/null 2>&1 &
  pid=$!
  window=""
  shown_window() {
    window=$(xdotool search --onlyvisible --name '^brintro [0-9]' 2>/dev/null | head -n 1)
    [ -n "$window" ]
  }
  limit=$WINDOW_WAIT poll_until shown_window || { kill "$pid"; echo "no window"; exit 0; }
  escape_until_ended
fi

# Inside a virtual display, in the folder of the song file song.bin: the live build plays
# it, takes new.bin (renamed over it) as a new version and then garbage as no song, and
# plays on; prints what went wrong, or the exit code after Escape.
if [ "${1:-}" = "--live" ]; then
  wine "$2" song.bin >/dev/null 2>&1 &
  pid=$!
  window=""
  shown_window() {
    window=$(xdotool search --onlyvisible --name '^brintro [0-9]+ swaps' 2>/dev/null | head -n 1)
    [ -n "$window" ]
  }
  caption() { xdotool getwindowname "$window" 2>/dev/null; }
  says() { [[ "$(caption)" =~ $1 ]]; }
  frame() { caption | awk '{ print $2 }'; }
  limit=$WINDOW_WAIT poll_until shown_window || { kill "$pid"; echo "no window"; exit 0; }
  mv new.bin song.bin
  limit=$WINDOW_WAIT poll_until says ' swaps 1 refused 0$' || { kill "$pid"; echo "no swap: $(caption)"; exit 0; }
  head -c 300 /dev/urandom > garbage.bin
  mv garbage.bin song.bin
  limit=$WINDOW_WAIT poll_until says ' swaps 1 refused 1$' || { kill "$pid"; echo "garbage not refused: $(caption)"; exit 0; }
  refused_at=$(frame)
  later() { [ "$(frame)" -gt "$refused_at" ]; }
  limit=$WINDOW_WAIT poll_until later || { kill "$pid"; echo "stopped after the garbage: $(caption)"; exit 0; }
  escape_until_ended
fi

exe=$(realpath "$1")
timeline=$2
windowless=$(realpath -m "$3")
library_render=$(realpath -m "$4")
linux_renderer=$(realpath -m "$5")
songtool=$(dirname "$linux_renderer")/songtool
own_song=$(dirname "$library_render")/brplayer_own_song.exe
shots=${6:-}
failures=0
pass() { echo "PASS $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
skip() {
  if [ -n "${CI:-}" ]; then
    fail "$1 (cannot run in CI)"
  else
    echo "SKIP $1"
  fi
}
imports_of() {
  i686-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ { print toupper($3) }' | sort | tr '\n' ' '
}

# The size reached: 22,504 bytes with the size build alone; the library's locks, each
# player's own random source and the one song clock brought it to 22,796, the player's
# paths for the second song version (its song gain, its frames) to 22,980; br_play's
# taking of a seek's player and the writer's block source cost 168 bytes more (23,108).
# Only the song's filter kinds, no feature check of the embedded song, each note's time
# kept with its slot's note and the reverb's combs in their scalar loop: 22,320.
MAX_XZ_BYTES=22360
if command -v xz >/dev/null; then
  bytes=$(xz -9e -c "$exe" | wc -c)
  if [ "$bytes" -le "$MAX_XZ_BYTES" ]; then
    pass "intro-size: $bytes bytes after xz -9e ($(stat -c %s "$exe") raw)"
  else
    fail "intro-size: $bytes bytes after xz -9e, more than $MAX_XZ_BYTES"
  fi
else
  skip "intro-size: xz is missing"
fi
imports=$(imports_of "$exe")
if [ "$imports" = "DSOUND.DLL GDI32.DLL KERNEL32.DLL USER32.DLL " ]; then
  pass "intro-imports: $imports"
else
  fail "intro-imports: expected DSOUND.DLL GDI32.DLL KERNEL32.DLL USER32.DLL, found: $imports"
fi
imports=$(imports_of "$windowless")
if [ "$imports" = "DSOUND.DLL KERNEL32.DLL " ]; then
  pass "windowless-imports: $imports"
else
  fail "windowless-imports: expected DSOUND.DLL KERNEL32.DLL, found: $imports"
fi

for tool in wine xvfb-run xdotool python3 "$timeline" "$linux_renderer" "$songtool"; do
  if ! command -v "$tool" >/dev/null; then
    skip "windowless, intro, escape, library-render, own-song: $tool is missing"
    [ "$failures" -eq 0 ]; exit
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
shots=${shots:-$scratch/shots}
mkdir -p "$shots"
"$timeline" > "$scratch/timeline"
# A fresh prefix without its browser and .NET add-ons, which would ask to be installed.
export WINEPREFIX=${BR_WINEPREFIX:-$scratch/prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i >/dev/null 2>&1
# A wine server keeps the display it started with: each run waits for the last to end.
end_wine() { wineserver -w 2>/dev/null || true; }
end_wine

# Wine's DirectSound plays into ALSA's file plugin, here writing to /dev/null.
ALSA_CONFIG_PATH=$here/../fixtures/alsa_file_capture.conf BR_ALSA_CAPTURE=/dev/null \
  xvfb-run -a timeout 120 wine "$windowless" >/dev/null 2>&1
code=$?
end_wine
if [ "$code" -eq 0 ]; then
  pass "windowless: played a second of the song without a window"
else
  fail "windowless: exit code $code"
fi

if xvfb-run -a -s "-screen 0 800x600x24" python3 "$here/check_intro.py" "$exe" "$scratch/timeline" "$shots"; then
  pass "intro: screenshots in $shots"
else
  fail "intro: screenshots in $shots"
fi
end_wine

code=$(ALSA_CONFIG_PATH=$here/../fixtures/alsa_file_capture.conf BR_ALSA_CAPTURE=/dev/null \
  xvfb-run -a "$0" --escape "$exe" 2>/dev/null | tail -n 1)
end_wine
if [ "$code" = 0 ]; then
  pass "escape: exit code 0"
else
  fail "escape: $code"
fi

# The live build: a new version of the song swapped in, a file that is no song refused.
folder=$scratch/live
mkdir "$folder"
"$songtool" "$here/../../song/lumentide.song" --bin "$folder/song.bin" >/dev/null 2>&1
sed '0,/LOWPASS_CUTOFF 55/s//LOWPASS_CUTOFF 90/' "$here/../../song/lumentide.song" > "$folder/new.song"
"$songtool" "$folder/new.song" --bin "$folder/new.bin" >/dev/null 2>&1
code=$(cd "$folder" && ALSA_CONFIG_PATH=$here/../fixtures/alsa_file_capture.conf BR_ALSA_CAPTURE=/dev/null \
  xvfb-run -a "$here/check_intro.sh" --live "$(dirname "$exe")/brintro_live.exe" 2>/dev/null | tail -n 1)
end_wine
if [ "$code" = 0 ]; then
  pass "intro-live: a new version swapped in, a file that is no song refused, playing on"
else
  fail "intro-live: $code"
fi

SEED=1  # the seed compiled into the library's pre-render
folder=$scratch/library-render
mkdir "$folder"
(cd "$folder" && timeout 600 wine "$library_render" >/dev/null 2>&1)
code=$?
end_wine
"$linux_renderer" --seed "$SEED" -o "$folder/linux.wav" >/dev/null 2>&1
if [ "$code" -eq 0 ] && [ -f "$folder/library.pcm" ] &&
   tail -c +45 "$folder/linux.wav" | cmp -s - "$folder/library.pcm"; then
  pass "library-render: the intro's build and Linux rendered the same $(stat -c %s "$folder/library.pcm") bytes"
else
  fail "library-render: exit code $code; $(tail -c +45 "$folder/linux.wav" | cmp - "$folder/library.pcm" 2>&1 | head -n 1)"
fi
rm -f "$folder"/library.pcm "$folder"/linux.wav

folder=$scratch/own-song
mkdir "$folder"
"$songtool" "$here/../../song/lumentide.song" --bin "$folder/song.bin" >/dev/null 2>&1
# Three windows of the song's bytes (its start, middle and end) found in the intro and in
# neither of them in the caller.
carries() {
  python3 -c 'import sys
song, exe = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
size = 64
print(sum(song[at:at + size] in exe for at in (0, len(song) // 2, len(song) - size)))' "$@"
}
if [ "$(carries "$folder/song.bin" "$exe")" = 3 ] && [ "$(carries "$folder/song.bin" "$own_song")" = 0 ]; then
  pass "own-song-links: the intro carries the embedded song, the caller with its own does not"
else
  fail "own-song-links: windows of the song found in the intro: $(carries "$folder/song.bin" "$exe") of 3, in the caller: $(carries "$folder/song.bin" "$own_song") of 0"
fi
# The embedded song, and a song through the paths of the size build that it leaves out.
for source in "$here/../../song/lumentide.song" "$here/size_paths.song"; do
  name=$(basename "$source" .song)
  "$songtool" "$source" --bin "$folder/song.bin" >/dev/null 2>&1
  (cd "$folder" && timeout 600 wine "$own_song" >/dev/null 2>&1)
  code=$?
  end_wine
  "$linux_renderer" "$folder/song.bin" --seed "$SEED" -o "$folder/linux.wav" >/dev/null 2>&1
  if [ "$code" -eq 0 ] && [ -f "$folder/own.pcm" ] &&
     tail -c +45 "$folder/linux.wav" | cmp -s - "$folder/own.pcm"; then
    pass "own-song: $name rendered as brrender renders the file"
  else
    fail "own-song: $name: exit code $code; $(tail -c +45 "$folder/linux.wav" | cmp - "$folder/own.pcm" 2>&1 | head -n 1)"
  fi
  rm -f "$folder"/*
done
# Songs that need what the intro's build leaves out: an effect kind, a filter kind.
for refused in "flanger:FX1_TYPE FLANGER" "notch:NOTCH_ON ON"; do
  IFS=: read -r name setting <<< "$refused"
  printf 'tempo 120\nbars 1\npatch 0 keys\n  %s\nend\npattern p 1\n  0 C4 4 100\nend\ntrack 0 keys\n  1 p\nend\n' \
    "$setting" > "$folder/$name.song"
  "$songtool" "$folder/$name.song" --bin "$folder/song.bin" >/dev/null 2>&1
  message=$(cd "$folder" && timeout 60 wine "$own_song" 2>/dev/null | tr -d '\r')
  code=$?
  end_wine
  if [ "$code" -eq 1 ] && [[ "$message" == *"effect or filter kind that this build of the library leaves out"* ]] &&
     [ ! -f "$folder/own.pcm" ]; then
    pass "own-song-refused: a $name song: \"$message\""
  else
    fail "own-song-refused: a $name song: exit code $code, message \"$message\""
  fi
  rm -f "$folder"/*
done
[ "$failures" -eq 0 ]
