#include "player/bit_reader.h"
#include "player/player.h"
#include "player/song_clock.h"
#include "synth/instrument.h"
#include "synth/param_meanings.h"

namespace {

void clearPlayerSong(Player& player) {
  if (player.moving != nullptr) player.movingPlay->release(player);
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    clear(player.tracks[i]);
    destroyInstrument(player.instruments[i]);
  }
  player.instrumentCount = 0;
  player.cursorsSet = false;
  player.songGain = 1.0f;
}

// Sized once to the exact event count; storage of an earlier load is given back.
// False when the heap could not hold the events.
bool setUpTrack(Track& track, uint32_t eventCount) {
  release(track);
  init(track, sizeof(NoteEvent), eventCount);
  return track.count == eventCount;
}

void readParameters(BitReader& reader, Instrument* instrument) {
  for (int j = 0; j < PARAM_COUNT; ++j) {
    float value = storedValue(readU8(reader));
    if (instrument != nullptr) instrument->params[j] = value;
  }
}

void readTrack(BitReader& reader, Track& track, float secondsPerTick, float timeOffset) {
  NoteEvent* events = elements<NoteEvent>(track);
  const uint32_t n = track.count;
  uint32_t ticks = 0;
  for (uint32_t k = 0; k < n; ++k) {
    ticks += readU16(reader);
    events[k].time = static_cast<float>(ticks) * secondsPerTick + timeOffset;
  }
  for (uint32_t k = 0; k < n; ++k) events[k].note = readU8(reader);
  for (uint32_t k = 0; k < n; ++k) events[k].velocity = readU8(reader);
}

}  // namespace

// Trusts its input: counts are not validated and markers are not compared. Data from
// outside the program goes through checkSong first.
bool loadSong(Player& player, const void* data, uint32_t size, float timeOffset) {
  clearPlayerSong(player);
  if (size == 0) return true;

  BitReader reader;
  initBitReader(reader, data, size);
  bool whole = reader.bytes.count == size;
  const uint32_t count = readU16(reader);
  player.tempo = readU16(reader);
  player.instrumentCount = count;
  const float tickSeconds = secondsPerTick(player.tempo);

  for (uint32_t i = 0; i < count; ++i) {
    Instrument* instrument = createInstrument(player.random);
    player.instruments[i] = instrument;
    if (instrument != nullptr) resetInstrument(*instrument);
    whole = setUpTrack(player.tracks[i], readU16(reader)) && instrument != nullptr && whole;
  }
  readU32(reader);   // "INST"
  for (uint32_t i = 0; i < count; ++i) readParameters(reader, player.instruments[i]);
  readU32(reader);   // "SONG"
  for (uint32_t i = 0; i < count; ++i) {
    readTrack(reader, player.tracks[i], tickSeconds, timeOffset);
  }
  readU32(reader);   // "ENDS"
  releaseBitReader(reader);
  return whole;
}
