// A heap-allocated, initialised Player at 44,100 Hz that gives its song back on exit.
#pragma once
#include <cstdint>
#include <vector>

#include "player/player.h"
#include "player/versioned_song.h"
#include "runtime/dyn_array.h"
#include "synth/instrument.h"

// Ties a player's setup and teardown to a scope, so that a test only has to load songs and drive
// the player: initPlayer comes before the sample rate, and destroyPlayer before the delete. Loaded
// notes and active voices can be inspected along the way.
struct PlayerHolder {
  explicit PlayerHolder(RandomSource random = MACHINE_COUNTER) : player(new Player) {
    initPlayer(*player, random);
    setSampleRate(*player, 44100);
  }
  ~PlayerHolder() {
    destroyPlayer(*player);
    delete player;
  }
  void load(const std::vector<uint8_t>& song, float offset = 0.0f) {
    loadVersionedSong(*player, song.data(), static_cast<uint32_t>(song.size()), offset);
  }
  NoteEvent* events(uint32_t track) { return elements<NoteEvent>(player->tracks[track]); }
  Player* player;
};

inline int heldVoices(const Instrument& instrument) {
  int held = 0;
  for (const Voice& voice : instrument.voices) held += voice.active ? 1 : 0;
  return held;
}
