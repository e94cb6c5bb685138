#!/usr/bin/env bash
# Every quoted include of a core file must follow the dependency diagram at the top of
# the README's tour: a file may include its own unit's files and those of the units its
# unit points to, nothing else. A file in a core folder that belongs to no unit fails
# too, so a new file gets its place in the diagram. A face (plugins/, lib/,
# web/module/, tools/) goes through the core's calls: of the core's headers it may
# include those its list below names, no other, so a face that reaches past them (a copy
# of a unit's work, an effect's insides) is seen where it is written.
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
    synth/controller_map.*) echo shared ;;
    player/stereo_buffer.*|player/stereo_buffer_avx2.*|app/exit_table.*|audio/thread.*) echo shared ;;
    effects/*) echo effects ;;
    synth/instrument.*|synth/voice_pipeline.*|synth/voice_start.*|synth/moving_voice_start.*|synth/param_meanings_table.*) echo voices ;;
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
    player) echo "voices effects shared runtime" ;;
    audio) echo "player shared runtime platform" ;;
    app) echo "audio player song shared runtime platform" ;;
  esac
}

# The face of a path, if it is in one.
face_of() {
  case $1 in
    plugins/*) echo plugins ;;
    lib/*) echo lib ;;
    web/module/*) echo module ;;
    tools/*) echo tools ;;
    *) echo "" ;;
  esac
}

# The core headers each face may include.
core_headers_for() {
  case $1 in
    # The instrument's panel draws its pictures with the engine's own envelope, LFO and
    # filter steps; the engine plays the host's notes and points through the steps of a
    # song that moves.
    plugins) echo "app/song_player.h effects/effect_chain.h player/block_mix.h player/player.h
                   player/instrument_stream.h player/moving_song_layout.h player/stereo_buffer.h
                   runtime/float_mode.h synth/controller_map.h
                   synth/envelope.h synth/filter.h synth/instrument.h synth/lfo.h
                   synth/param_meanings.h synth/params.h synth/random.h synth/synth_tables.h
                   synth/voice_pipeline.h" ;;
    lib) echo "app/song_player.h audio/audio_output.h audio/output_thread.h effects/effect_chain.h
               player/block_mix.h player/instrument_level.h player/live_song.h player/song_clock.h
               player/moving_song.h player/moving_song_layout.h player/song_swap.h player/tempo_map.h
               player/versioned_song.h
               player/packed_song.h player/player.h player/song_check.h runtime/bytes.h
               runtime/float_mode.h runtime/memory.h song/form_sections.h song/lumentide.h
               synth/instrument.h synth/voice_pipeline.h" ;;
    # The page's panel reads a track's lanes through the player's own lane evaluation.
    module) echo "app/song_player.h app/wav_writer.h player/block_mix.h player/instrument_level.h
                player/live_song.h player/player.h player/song_clock.h player/song_position.h player/versioned_song.h synth/params.h
                player/moving_song.h player/tempo_map.h synth/param_meanings.h synth/random.h
                player/song_check.h player/song_swap.h runtime/float_mode.h song/lumentide.h
                synth/instrument.h" ;;
    tools) echo "app/exit_table.h app/song_player.h app/wav_writer.h audio/audio_output.h
                 player/live_song.h player/packed_song.h player/player.h player/song_check.h
                 player/song_clock.h player/song_swap.h player/moving_song.h player/moving_song_layout.h
                 player/song_position.h player/tempo_map.h player/versioned_song.h
                 runtime/dyn_array.h runtime/float_mode.h runtime/memory.h song/form_sections.h
                 song/lumentide.h synth/controller_map.h synth/filter.h synth/instrument.h
                 synth/lfo.h synth/mod_matrix.h synth/param_meanings.h synth/params.h" ;;
  esac
}

is_core_header() {
  case $1 in
    runtime/*|song/*|player/*|synth/*|effects/*|audio/*|app/*) return 0 ;;
    *) return 1 ;;
  esac
}

check_face_file() {
  local file=$1 face=$2 target
  local allowed=" $(echo $(core_headers_for "$face")) "
  while IFS= read -r target; do
    [ -n "$target" ] || continue
    is_core_header "$target" || continue
    if [[ "$allowed" != *" $target "* ]]; then
      echo "$file (face $face) includes $target: not among the core headers the face may include"
      status=1
    fi
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file")
}

status=0
cd "$src"
while IFS= read -r file; do
  face=$(face_of "$file")
  if [ -n "$face" ]; then
    check_face_file "$file" "$face"
    continue
  fi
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
