#include "synth/voice_pipeline.h"

#include "effects/effect_chain.h"
#include "runtime/float_mode.h"
#include "runtime/numeric.h"
#include "synth/filter.h"
#include "synth/instrument.h"
#include "synth/mod_matrix.h"
#include "synth/noise.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "synth/synth_tables.h"
#include "synth/unison_oscillator.h"
#include "synth/wavetable.h"

namespace {

constexpr float VELOCITY_SCALE = 0.0078125f;   // 1 / 128
constexpr int32_t NOTE_MASK = 127;
constexpr float JITTER_HZ = 8.0f;              // pitch offset at full jitter
constexpr float JITTER_CURVE_EXPONENT = 3.0f;   // pitch jitter grows with the cube
constexpr float GLIDE_SCALE = 10.0f;
constexpr uint32_t REGENERATION_MASK = 3;      // a new wave every fourth block,
constexpr uint32_t REGENERATION_PHASE = 1;     // starting with the first

// One switchable voice filter: its switch, parameters and modulation targets.
struct FilterStage {
  int switchParam;
  int cutoffParam;
  int resonanceParam;
  int32_t cutoffTarget;
  int32_t resonanceTarget;
  FilterMode mode;
};

// In the order the voice runs them; entry k uses the voice's filter record k.
constexpr FilterStage FILTER_STAGES[VOICE_FILTER_COUNT] = {
    {LOWPASS_ON, LOWPASS_CUTOFF, LOWPASS_RESO, TARGET_LOWPASS_CUTOFF, TARGET_LOWPASS_RESO,
     FILTER_LOWPASS},
    {HIGHPASS_ON, HIGHPASS_CUTOFF, HIGHPASS_RESO, TARGET_HIGHPASS_CUTOFF,
     TARGET_HIGHPASS_RESO, FILTER_HIGHPASS},
    {BANDPASS_ON, BANDPASS_CUTOFF, BANDPASS_Q, TARGET_BANDPASS_CUTOFF, TARGET_BANDPASS_Q,
     FILTER_BANDPASS},
    {NOTCH_ON, NOTCH_CUTOFF, NOTCH_Q, TARGET_NOTCH_CUTOFF, TARGET_NOTCH_Q, FILTER_NOTCH},
};

StereoBuffer voiceBuffer(Instrument& instrument) {
  return {instrument.voiceBuffer[0], instrument.voiceBuffer[1]};
}

float targetPitch(const SynthTables& tables, const InstrumentParams& params,
                  const Voice& voice) {
  const float base = tables.noteFrequency[voice.note & NOTE_MASK];
  return base + voice.jitter * mathPow(params[PITCH_JITTER], JITTER_CURVE_EXPONENT) * JITTER_HZ;
}

// A frequency of 0 or less (or not a number) jumps straight to the target.
void glide(const InstrumentParams& params, Voice& voice, float target) {
  const float glideTime = params[GLIDE_TIME];
  if (glideTime > 0.0f && voice.frequency > 0.0f) {
    voice.frequency = voice.frequency + (target - voice.frequency) / (glideTime * GLIDE_SCALE + 1.0f);
  } else {
    voice.frequency = target;
  }
}

// A switched-off filter keeps its state and resumes from it when switched on again.
void runFilters(const SynthTables& tables, const InstrumentParams& params, Voice& voice,
                StereoBuffer buffer, uint32_t frames) {
  for (int k = 0; k < VOICE_FILTER_COUNT; ++k) {
    const FilterStage& stage = FILTER_STAGES[k];
    Filter* filter = voice.filters[k];
    // A record that could not be allocated leaves its stage out.
    if (!switchOn(params[stage.switchParam]) || filter == nullptr) continue;
    const float cutoff = modValue(voice.modMatrix, stage.cutoffTarget) * params[stage.cutoffParam];
    const float resonance =
        modValue(voice.modMatrix, stage.resonanceTarget) * params[stage.resonanceParam];
    setFilterCoefficients(tables, *filter, cutoff, resonance, stage.mode);
    processFilter(*filter, stage.mode, buffer, frames);
  }
}

}  // namespace

void renderVoice(const SynthTables& tables, Instrument& instrument, Voice& voice,
                 StereoBuffer output, uint32_t frames) {
  const InstrumentParams& params = instrument.params;
  instrument.effects.silenceTime = 0.0f;
  voice.age = voice.age + 1;
  const bool running = updateModulation(tables, params, instrument.modInput, voice.modMatrix, frames);
  // The instrument's running phases follow the last voice rendered.
  instrument.lfo1Phase = voice.modMatrix.lfo1.phase;
  instrument.lfo2Phase = voice.modMatrix.lfo2.phase;

  // A released voice falls silent once none of its used envelopes is running (at once
  // when no slot uses one).
  float velocityFactor = static_cast<float>(voice.velocity) * VELOCITY_SCALE;
  if (!running && !voice.active) velocityFactor = 0.0f;

  // The noise writes every frame, replacing what the previous voice left in the buffer.
  const StereoBuffer buffer = voiceBuffer(instrument);
  setupNoise(tables, params, voice.noiseGenerator, voice.modMatrix, velocityFactor);
  renderNoise(tables, voice.noiseGenerator, buffer, frames);

  glide(params, voice, targetPitch(tables, params, voice));
  if ((voice.age & REGENERATION_MASK) == REGENERATION_PHASE) {
    regenerateWave(tables, params, voice.modMatrix, voice.oscillator, voice.frequency);
  }
  renderOscillator(tables, params, voice.modMatrix, voice.frequency, voice.channelGain,
                   voice.oscillator, velocityFactor, buffer, frames);
  runFilters(tables, params, voice, buffer, frames);
  voice.sounding = mixInto(output, buffer, frames, params[OUT_GAIN]);
}

float renderInstrument(const SynthTables& tables, Instrument& instrument, StereoBuffer output,
                       uint32_t frames) {
  // Every rendering thread gets flush-to-zero, the writer thread as well as the first.
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
  for (Voice& voice : instrument.voices) {
    if (voice.active || voice.sounding) renderVoice(tables, instrument, voice, output, frames);
  }
  return runEffectChain(instrument.effects, instrument.params, tables.sampleRate, output, frames);
}

void settleInstrumentEffects(Instrument& instrument) {
  settleEffectSlots(instrument.effects, instrument.params, anyVoiceRenders(instrument));
}
