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

// Voices render in groups of up to eight, so that the filters run one voice per vector
// lane, with two vectors per channel to overlap their recursions. Each voice still goes
// through its own steps in its own order, and the voices reach the output one after
// another in voice order.
constexpr uint32_t GROUP_SIZE = VOICE_GROUP_SIZE;
static_assert(GROUP_SIZE == FILTER_GROUP_MAX, "a group fills the filters' lanes");
// Every voice of a block has its own buffer in the instrument's voice buffer.
static_assert(VOICE_COUNT_MAX * 2 * GROUPED_FRAMES <= 2 * VOICE_BUFFER_FRAMES,
              "the voices' buffers fit the voice buffer");

struct VoiceGroup {
  Voice* voices[GROUP_SIZE];
  StereoBuffer buffers[GROUP_SIZE];
  uint32_t count;
};

// Runs one filter mode over the group: lane k holds record k, or none when off.
void runLanes(Filter* const records[GROUP_SIZE], FilterMode mode, const VoiceGroup& group,
              uint32_t frames) {
  for (uint32_t k = 0; k < GROUP_SIZE; ++k) {
    if (records[k]) {
      processFilterLanes(records, mode, group.buffers, frames);
      return;
    }
  }
}

// The noise band filters of the voices whose noise is filtered: low-pass, then high-pass.
void filterNoise(const VoiceGroup& group, uint32_t frames) {
  Filter* lowPass[GROUP_SIZE] = {};
  Filter* highPass[GROUP_SIZE] = {};
  for (uint32_t k = 0; k < group.count; ++k) {
    const NoiseGenerator& noise = group.voices[k]->noiseGenerator;
    if (!noiseFilterDue(noise)) continue;
    lowPass[k] = noise.lowPass;
    highPass[k] = noise.highPass;
  }
  runLanes(lowPass, FILTER_LOWPASS, group, frames);
  runLanes(highPass, FILTER_HIGHPASS, group, frames);
}

// Voices bound for one filter stage, gathered into the lanes of one pass and run each
// time the lanes are full. Each voice's samples do not depend on which lane it takes or
// which voices share the pass.
struct StageBatch {
  FilterMode mode;
  uint32_t count;
  Filter* records[GROUP_SIZE];
  StereoBuffer buffers[GROUP_SIZE];

  void flush(uint32_t frames) {
    if (count == 0) return;
    for (uint32_t k = count; k < GROUP_SIZE; ++k) records[k] = nullptr;
    processFilterLanes(records, mode, buffers, frames);
    count = 0;
  }
  void add(Filter* record, StereoBuffer buffer, uint32_t frames) {
    records[count] = record;
    buffers[count] = buffer;
    if (++count == GROUP_SIZE) flush(frames);
  }
};

// The voice's record of the stage with its coefficients made; null when the record
// could not be allocated, which leaves the stage out.
Filter* prepareFilter(const SynthTables& tables, const InstrumentParams& params, Voice& voice,
                      const FilterStage& stage, int stageIndex) {
  Filter* filter = voice.filters[stageIndex];
  if (filter == nullptr) return nullptr;
  const float cutoff = modValue(voice.modMatrix, stage.cutoffTarget) * params[stage.cutoffParam];
  const float resonance =
      modValue(voice.modMatrix, stage.resonanceTarget) * params[stage.resonanceParam];
  setFilterCoefficients(tables, *filter, cutoff, resonance, stage.mode);
  return filter;
}

// A switched-off filter keeps its state and resumes from it when switched on again.
void addToStage(const SynthTables& tables, const InstrumentParams& params, const VoiceGroup& group,
                int stageIndex, StageBatch& batch, uint32_t frames) {
  const FilterStage& stage = FILTER_STAGES[stageIndex];
  if (!switchOn(params[stage.switchParam])) return;
  for (uint32_t k = 0; k < group.count; ++k) {
    Filter* filter = prepareFilter(tables, params, *group.voices[k], stage, stageIndex);
    if (filter != nullptr) batch.add(filter, group.buffers[k], frames);
  }
}

void runFilters(const SynthTables& tables, const InstrumentParams& params,
                const VoiceGroup& group, uint32_t frames, int firstStage = 0) {
  for (int stageIndex = firstStage; stageIndex < VOICE_FILTER_COUNT; ++stageIndex) {
    StageBatch batch;
    batch.mode = FILTER_STAGES[stageIndex].mode;
    batch.count = 0;
    addToStage(tables, params, group, stageIndex, batch, frames);
    batch.flush(frames);
  }
}

// A voice's block up to its noise samples, pitch and wave: everything before the
// oscillator adds on top of the (filtered) noise. Returns its velocity factor.
float startBlock(const SynthTables& tables, Instrument& instrument, Voice& voice,
                 StereoBuffer buffer, uint32_t frames) {
  const InstrumentParams& params = instrument.params;
  voice.age = voice.age + 1;
  const bool running = updateModulation(tables, params, instrument.modInput, voice.modMatrix, frames);

  // A released voice falls silent once none of its used envelopes is running (at once
  // when no slot uses one).
  float velocityFactor = static_cast<float>(voice.velocity) * VELOCITY_SCALE;
  if (!running && !voice.active) velocityFactor = 0.0f;

  // The noise writes every frame, replacing what the previous voice left in the buffer.
  setupNoise(tables, params, voice.noiseGenerator, voice.modMatrix, velocityFactor);
  writeNoise(tables, voice.noiseGenerator, buffer, frames);

  glide(params, voice, targetPitch(tables, params, voice));
  if ((voice.age & REGENERATION_MASK) == REGENERATION_PHASE) {
    regenerateWave(tables, params, voice.modMatrix, voice.oscillator, voice.frequency);
  }
  return velocityFactor;
}

static_assert(FILTER_STAGES[0].mode == FILTER_LOWPASS, "a voice's low-pass comes first");

// The low-pass of a voice alone, its coefficients made; null when it does not run.
Filter* lowPassAlone(const SynthTables& tables, const InstrumentParams& params, Voice& voice) {
  const FilterStage& stage = FILTER_STAGES[0];
  if (!switchOn(params[stage.switchParam])) return nullptr;
  return prepareFilter(tables, params, voice, stage, 0);
}

// Everything of the group's block before its filters. A voice alone fills one lane of a
// filter pass, whose recursion then mostly waits on itself: with lowPassInside its
// low-pass runs inside its oscillator's frame loop instead, beside the copies of the
// frames that follow. Returns whether the low-pass ran.
bool renderSources(const SynthTables& tables, Instrument& instrument, const VoiceGroup& group,
                   uint32_t frames, bool lowPassInside = false) {
  const InstrumentParams& params = instrument.params;
  float velocityFactors[GROUP_SIZE];
  for (uint32_t k = 0; k < group.count; ++k)
    velocityFactors[k] = startBlock(tables, instrument, *group.voices[k], group.buffers[k], frames);
  filterNoise(group, frames);
  Filter* lowPass = lowPassInside && group.count == 1
                        ? lowPassAlone(tables, params, *group.voices[0])
                        : nullptr;
  for (uint32_t k = 0; k < group.count; ++k) {
    Voice& voice = *group.voices[k];
    renderOscillator(tables, params, voice.modMatrix, voice.frequency, voice.channelGain,
                     voice.oscillator, velocityFactors[k], group.buffers[k], frames, lowPass);
  }
  return lowPass != nullptr;
}

void renderGroup(const SynthTables& tables, Instrument& instrument, const VoiceGroup& group,
                 uint32_t frames) {
  const bool lowPassRan = renderSources(tables, instrument, group, frames, true);
  runFilters(tables, instrument.params, group, frames, lowPassRan ? 1 : 0);
}

// The voices reach the output in voice order, the first of the block (first) onto
// what would be a cleared output; the instrument's running phases follow the last voice
// rendered.
void mixGroup(Instrument& instrument, const VoiceGroup& group, StereoBuffer output,
              uint32_t frames, bool first) {
  const float gain = instrument.params[OUT_GAIN];
  for (uint32_t k = 0; k < group.count; ++k)
    group.voices[k]->sounding = mixInto(output, group.buffers[k], frames, gain, first && k == 0);
  if (group.count > 0) {
    const Voice& last = *group.voices[group.count - 1];
    instrument.lfo1Phase = last.modMatrix.lfo1.phase;
    instrument.lfo2Phase = last.modMatrix.lfo2.phase;
  }
}

VoiceGroup groupOf(Instrument& instrument, const VoiceBlock& block, uint32_t group) {
  VoiceGroup g;
  const uint32_t first = group * block.groupSize;
  g.count = groupVoices(block, group);
  for (uint32_t k = 0; k < g.count; ++k) {
    const uint32_t voice = first + k;
    g.voices[k] = block.voices[voice];
    float* left = &instrument.voiceBuffer[0][0] + 2 * GROUPED_FRAMES * voice;
    g.buffers[k] = {left, left + GROUPED_FRAMES};
  }
  return g;
}

}  // namespace

void gatherVoices(Instrument& instrument, VoiceBlock& block) {
  block.count = 0;
  block.groupSize = GROUP_SIZE;
  for (Voice& voice : instrument.voices) {
    if (voice.active || voice.sounding) block.voices[block.count++] = &voice;
  }
}

uint32_t groupCount(const VoiceBlock& block) {
  return (block.count + block.groupSize - 1) / block.groupSize;
}

uint32_t groupVoices(const VoiceBlock& block, uint32_t group) {
  const uint32_t left = block.count - group * block.groupSize;
  return left < block.groupSize ? left : block.groupSize;
}

void renderVoiceGroup(const SynthTables& tables, Instrument& instrument, const VoiceBlock& block,
                      uint32_t group, uint32_t frames) {
  // Every rendering thread gets flush-to-zero, the writer thread as well as the first.
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
  renderGroup(tables, instrument, groupOf(instrument, block, group), frames);
}

bool mixVoices(Instrument& instrument, const VoiceBlock& block, StereoBuffer output,
               uint32_t frames) {
  const uint32_t groups = groupCount(block);
  for (uint32_t g = 0; g < groups; ++g)
    mixGroup(instrument, groupOf(instrument, block, g), output, frames, g == 0);
  return block.count > 0;
}

bool renderVoices(const SynthTables& tables, Instrument& instrument, StereoBuffer output,
                  uint32_t frames) {
  VoiceBlock block;
  gatherVoices(instrument, block);
  const uint32_t groups = groupCount(block);
  if (frames <= GROUPED_FRAMES) {
    for (uint32_t g = 0; g < groups; ++g) renderVoiceGroup(tables, instrument, block, g, frames);
    return mixVoices(instrument, block, output, frames);
  }
  // Longer blocks: one voice at a time in the whole voice buffer.
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
  VoiceGroup single;
  single.count = 1;
  single.buffers[0] = voiceBuffer(instrument);
  for (uint32_t k = 0; k < block.count; ++k) {
    single.voices[0] = block.voices[k];
    renderGroup(tables, instrument, single, frames);
    mixGroup(instrument, single, output, frames, k == 0);
  }
  return block.count > 0;
}

void renderVoicesTogether(const SynthTables& tables, Instrument* const* instruments,
                          VoiceBlock* const* blocks, uint32_t count, uint32_t frames) {
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
  for (uint32_t i = 0; i < count; ++i) {
    if (instruments[i] == nullptr) continue;
    const uint32_t groups = groupCount(*blocks[i]);
    for (uint32_t g = 0; g < groups; ++g)
      renderSources(tables, *instruments[i], groupOf(*instruments[i], *blocks[i], g), frames);
  }
  // Stage by stage, so that each voice still meets its filters in their order.
  for (int stageIndex = 0; stageIndex < VOICE_FILTER_COUNT; ++stageIndex) {
    StageBatch batch;
    batch.mode = FILTER_STAGES[stageIndex].mode;
    batch.count = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (instruments[i] == nullptr) continue;
      const uint32_t groups = groupCount(*blocks[i]);
      for (uint32_t g = 0; g < groups; ++g)
        addToStage(tables, instruments[i]->params, groupOf(*instruments[i], *blocks[i], g),
                   stageIndex, batch, frames);
    }
    batch.flush(frames);
  }
}

float runInstrumentEffects(Instrument& instrument, uint32_t sampleRate, bool voicesRendered,
                           StereoBuffer output, uint32_t frames) {
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);   // this half may run on another thread
  // A voice that rendered keeps the chain awake.
  if (voicesRendered) instrument.effects.silenceTime = 0.0f;
  return runEffectChain(instrument.effects, instrument.params, sampleRate, output, frames);
}

float renderInstrument(const SynthTables& tables, Instrument& instrument, StereoBuffer output,
                       uint32_t frames) {
  const bool rendered = renderVoices(tables, instrument, output, frames);
  return runInstrumentEffects(instrument, tables.sampleRate, rendered, output, frames);
}

bool effectsAsleep(const Instrument& instrument) { return !gateOpen(instrument.effects); }

bool settleInstrumentEffects(Instrument& instrument) {
  return settleEffectSlots(instrument.effects, instrument.params, anyVoiceRenders(instrument));
}
