// The start of a voice's block (or of a moving song's control step): its modulation, its
// noise, its pitch and its wave. One body for both kinds of voice; a moving song's voice
// also slides, takes its velocity and key as sources, and glides by the frames of its
// step, a block's glide spread over the frames. The program's instance is the first kind's.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"
#include "runtime/numeric.h"
#include "synth/instrument.h"
#include "synth/mod_matrix_update.h"
#include "synth/noise.h"
#include "synth/params.h"
#include "synth/synth_tables.h"
#include "synth/voice_pipeline.h"
#include "synth/wavetable.h"

namespace voice_start {

constexpr float VELOCITY_SCALE = 0.0078125f;   // 1 / 128
constexpr int32_t NOTE_MASK = 127;
constexpr float JITTER_HZ = 8.0f;              // pitch offset at full jitter
constexpr float JITTER_CURVE_EXPONENT = 3.0f;   // pitch jitter grows with the cube
constexpr float GLIDE_SCALE = 10.0f;
constexpr uint32_t REGENERATION_MASK = 3;      // a new wave every fourth block,
constexpr uint32_t REGENERATION_PHASE = 1;     // starting with the first
constexpr float SEMITONE_RATIO = 1.0594630943592953f;   // 2^(1/12)

// A slide moves the pitch from the note's to the slide note's evenly in semitones.
inline float slidPitch(const SynthTables& tables, const Voice& voice) {
  const float from = tables.noteFrequency[voice.note & NOTE_MASK];
  const float to = tables.noteFrequency[voice.slideNote & NOTE_MASK];
  const float share = voice.slideDone < voice.slideFrames ? voice.slideDone / voice.slideFrames : 1.0f;
  return from * mathPow(to / from, share);
}

// The pitch's steps, written once for the road (which takes them in line) and the
// parameter table.
[[gnu::always_inline]] inline float jitterHz(float jitter, float pitchJitter) {
  return jitter * mathPow(pitchJitter, JITTER_CURVE_EXPONENT) * JITTER_HZ;
}

[[gnu::always_inline]] inline float glideDivisorOf(float glideTime) {
  return glideTime * GLIDE_SCALE + 1.0f;
}

template <bool Moving>
float targetPitch(const SynthTables& tables, const InstrumentParams& params, const Voice& voice) {
  float base = tables.noteFrequency[voice.note & NOTE_MASK];
  if constexpr (Moving) {
    if (voice.slideFrames > 0.0f) base = slidPitch(tables, voice);
    // Only where it is set: a song's voices keep their pitch to the bit.
    if (voice.pitchOffset != 0.0f) base = base * mathPow(SEMITONE_RATIO, voice.pitchOffset);
  }
  return base + jitterHz(voice.jitter, params[PITCH_JITTER]);
}

// The share of the distance a glide covers in a step of frames, as it covers
// 1 / (time x 10 + 1) of it in a block of ROAD_FRAMES.
inline float glideShare(float glideTime, uint32_t frames) {
  const float blockShare = 1.0f / glideDivisorOf(glideTime);
  return 1.0f - mathPow(1.0f - blockShare, static_cast<float>(frames) / static_cast<float>(ROAD_FRAMES));
}

// A frequency of 0 or less (or not a number) jumps straight to the target.
template <bool Moving>
void glide(const InstrumentParams& params, Voice& voice, float target, uint32_t frames) {
  const float glideTime = params[GLIDE_TIME];
  if (glideTime > 0.0f && voice.frequency > 0.0f) {
    if constexpr (Moving) {
      voice.frequency = voice.frequency + (target - voice.frequency) * glideShare(glideTime, frames);
    } else {
      voice.frequency = voice.frequency + (target - voice.frequency) / glideDivisorOf(glideTime);
    }
  } else {
    voice.frequency = target;
  }
}

}  // namespace voice_start

// A voice's block up to its noise samples, pitch and wave: everything before the
// oscillator adds on top of the (filtered) noise. Returns its velocity factor.
template <bool Moving>
float startVoiceBlock(const SynthTables& tables, Instrument& instrument, Voice& voice,
                      StereoBuffer buffer, uint32_t frames) {
  using namespace voice_start;
  const InstrumentParams& params = instrument.params;
  voice.age = voice.age + 1;
  const bool running =
      updateModulationOf<Moving>(tables, params, instrument.modInput, voice.modMatrix, frames);

  // A released voice falls silent once none of its used envelopes is running (at once
  // when no slot uses one).
  float velocityFactor = static_cast<float>(voice.velocity) * VELOCITY_SCALE;
  if (!running && !voice.active) velocityFactor = 0.0f;

  // The noise writes every frame, replacing what the previous voice left in the buffer.
  setupNoise(tables, params, voice.noiseGenerator, voice.modMatrix, velocityFactor);
  writeNoise(tables, voice.noiseGenerator, buffer, frames);

  glide<Moving>(params, voice, targetPitch<Moving>(tables, params, voice), frames);
  if constexpr (Moving) {
    if (voice.slideFrames > 0.0f) voice.slideDone = voice.slideDone + static_cast<float>(frames);
  }
  if ((voice.age & REGENERATION_MASK) == REGENERATION_PHASE) {
    regenerateWave(tables, params, voice.modMatrix, voice.oscillator, voice.frequency);
  }
  return velocityFactor;
}
