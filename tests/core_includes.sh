#!/usr/bin/env bash
# Every quoted include of a core file must follow the dependency diagram at the top of
# the README's tour: a file may include its own unit's files and those of the units its
# unit points to, nothing else. A file in a core folder that belongs to no unit fails
# too, so a new file gets its place in the diagram.
# Usage: core_includes.sh SOURCE_DIR FOLDER...
set -euo pipefail
src=$1; shift

# Unit of a path relative to the source folder; the first matching pattern wins.
unit_of() {
  case $1 in
    platform/platform.h) echo platform ;;
    runtime/*) echo runtime ;;
    song/*) echo song ;;
    synth/params.*|synth/param_meanings.*|synth/synth_tables.*|synth/random.*) echo shared ;;
    player/stereo_buffer.*|player/stereo_buffer_avx2.*|app/exit_table.*|audio/thread.*) echo shared ;;
    effects/*) echo effects ;;
    synth/instrument.*|synth/voice_pipeline.*|synth/voice_start.*|synth/moving_voice_start.*|synth/render_cost.*) echo voices ;;
    synth/*) echo sound ;;
    player/*) echo player ;;
    audio/*) echo audio ;;
    app/*) echo app ;;
    *) echo none ;;
  esac
}

# The units each unit may include besides its own.
allowed_for() {
  case $1 in
    platform|song) echo "" ;;
    runtime) echo "platform" ;;
    shared) echo "runtime platform" ;;
    effects|sound) echo "shared runtime" ;;
    voices) echo "sound effects shared runtime" ;;
    player) echo "voices shared runtime" ;;
    audio) echo "player shared runtime platform" ;;
    app) echo "audio player song shared runtime platform" ;;
  esac
}

status=0
cd "$src"
while IFS= read -r file; do
  unit=$(unit_of "$file")
  if [ "$unit" = none ]; then
    echo "$file: belongs to no unit of the dependency diagram"
    status=1
    continue
  fi
  allowed=" $unit $(allowed_for "$unit") "
  while IFS= read -r target; do
    [ -n "$target" ] || continue
    target_unit=$(unit_of "$target")
    if [[ "$allowed" != *" $target_unit "* ]]; then
      echo "$file ($unit) includes $target ($target_unit): not allowed by the diagram"
      status=1
    fi
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file")
done < <(find "$@" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
exit $status
