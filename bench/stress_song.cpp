// The stress song: as heavy as a song can make one block. Twelve instruments each hold
// sixteen notes for the whole song, every voice with ten unison copies, a filtered noise
// layer and all four filters, and four effect kinds per instrument, so every block
// renders 192 voices and 48 effects.
#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "support/song_builder.h"
#include "synth/params.h"

namespace bench {

namespace {

constexpr uint16_t TEMPO = 125;              // a tick is 0.12 s
constexpr uint32_t HOLD_TICKS = 84;          // about ten seconds
constexpr int INSTRUMENTS = 12;
constexpr int NOTES = 16;
constexpr uint8_t FIRST_NOTE = 36;
constexpr uint8_t FULL = 100;
constexpr uint8_t EFFECT_KIND_COUNT = 7;
constexpr int EFFECTS_PER_INSTRUMENT = 4;
// Kinds k + these offsets (mod 7): four different kinds per instrument, and over the
// twelve instruments every kind several times.
constexpr int EFFECT_OFFSETS[EFFECTS_PER_INSTRUMENT] = {0, 2, 4, 5};

// Stored byte of an effect slot choosing kind 1..7.
constexpr uint8_t kindByte(int kind) { return static_cast<uint8_t>(kind * 10); }

TestTrack stressInstrument(int index) {
  TestTrack track = neutralTrack();
  uint8_t* p = track.params;
  p[OUT_GAIN] = 30;
  p[VOICE_COUNT] = FULL;
  p[UNISON_COUNT] = FULL;
  p[UNISON_SPREAD] = 60;
  p[OSC_DETUNE] = 30;
  p[OSC_LEVEL] = 40;
  p[SPEC_PARTIALS] = 60;
  p[SPEC_PHASE_DRIFT] = 40;
  p[NOISE_LEVEL] = 30;
  p[NOISE_WIDTH] = 30;   // below the unfiltered width: the noise runs its own filters
  for (int on : {LOWPASS_ON, HIGHPASS_ON, BANDPASS_ON, NOTCH_ON}) p[on] = FULL;
  p[LOWPASS_CUTOFF] = 70;
  p[HIGHPASS_CUTOFF] = 10;
  p[ENV1_ATTACK] = 10;
  p[ENV1_SUSTAIN] = 80;
  for (int slot = 0; slot < 10; ++slot) p[fxType(slot)] = 0;
  for (int k = 0; k < EFFECTS_PER_INSTRUMENT; ++k)
    p[fxType(k)] = kindByte(1 + (index + EFFECT_OFFSETS[k]) % EFFECT_KIND_COUNT);
  for (int n = 0; n < NOTES; ++n)
    addNote(track, 0, HOLD_TICKS, static_cast<uint8_t>(FIRST_NOTE + 3 * n + index % 3));
  return track;
}

}  // namespace

std::vector<uint8_t> stressSong() {
  std::vector<TestTrack> tracks;
  for (int i = 0; i < INSTRUMENTS; ++i) tracks.push_back(stressInstrument(i));
  return buildSong(TEMPO, tracks);
}

}  // namespace bench
