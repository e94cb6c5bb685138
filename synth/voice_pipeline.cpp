#include "synth/voice_pipeline.h"

#include "synth/voice_start.h"

#include "effects/effect_chain.h"
#include "runtime/float_mode.h"
#include "runtime/bytes.h"
#include "runtime/numeric.h"
#include "synth/filter.h"
#include "synth/instrument.h"
#include "synth/mod_matrix.h"
#include "synth/noise.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "synth/synth_tables.h"
#include "synth/oscillator_low_pass.h"
#include "synth/unison_oscillator.h"
#include "synth/wavetable.h"

namespace {

// One switchable voice filter: its switch, parameters and modulation targets. Bytes
// hold them all, which keeps the table small in the Windows program.
struct FilterStage {
  uint8_t switchParam;
  uint8_t cutoffParam;
  uint8_t resonanceParam;
  uint8_t cutoffTarget;
  uint8_t resonanceTarget;
  FilterMode mode : 8;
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

}  // namespace

bool switchesOnLeftOutFilter(const InstrumentParams& params) {
  for (const FilterStage& stage : FILTER_STAGES)
    if (!filterKindBuilt(stage.mode) && switchOn(params[stage.switchParam])) return true;
  return false;
}

float pitchJitterHz(float jitter, float pitchJitter) { return voice_start::jitterHz(jitter, pitchJitter); }

float glideDivisor(float glideTime) { return voice_start::glideDivisorOf(glideTime); }

namespace {

// A group's voices take the filters' lanes, two vectors per channel to overlap their
// recursions. Each voice still goes through its own steps in its own order, and the
// voices reach the output one after another in voice order.
constexpr uint32_t GROUP_SIZE = VOICE_GROUP_SIZE;
static_assert(GROUP_SIZE == FILTER_GROUP_MAX, "a group fills the filters' lanes");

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
  uint32_t capacity;   // what fills a pass of the filters' form
  Filter* records[FILTER_BATCH_MAX];
  StereoBuffer buffers[FILTER_BATCH_MAX];

  void flush(uint32_t frames) {
    if (count == 0) return;
    for (uint32_t k = count; k < FILTER_BATCH_MAX; ++k) records[k] = nullptr;
    processFilterBatch(records, mode, buffers, count, frames);
    count = 0;
  }
  void add(Filter* record, StereoBuffer buffer, uint32_t frames) {
    records[count] = record;
    buffers[count] = buffer;
    if (++count == capacity) flush(frames);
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

// A moving song's instrument starts its voices' steps its own way.
float startBlock(const SynthTables& tables, Instrument& instrument, Voice& voice,
                 StereoBuffer buffer, uint32_t frames) {
  if (instrument.movingStart != nullptr) return instrument.movingStart(tables, instrument, voice, buffer, frames);
  return startVoiceBlock<false>(tables, instrument, voice, buffer, frames);
}

static_assert(FILTER_STAGES[0].mode == FILTER_LOWPASS, "a voice's low-pass comes first");

// The low-pass of a voice alone, its coefficients made; null when it does not run.
Filter* lowPassAlone(const SynthTables& tables, const InstrumentParams& params, Voice& voice) {
  const FilterStage& stage = FILTER_STAGES[0];
  if (!switchOn(params[stage.switchParam])) return nullptr;
  return prepareFilter(tables, params, voice, stage, 0);
}

// Everything of the group's block before its filters; a fused voice's low-pass runs
// inside its oscillator. Returns whether it ran there.
bool renderSources(const SynthTables& tables, Instrument& instrument, const VoiceGroup& group,
                   uint32_t frames, bool fused) {
  const InstrumentParams& params = instrument.params;
  float velocityFactors[GROUP_SIZE];
  for (uint32_t k = 0; k < group.count; ++k)
    velocityFactors[k] = startBlock(tables, instrument, *group.voices[k], group.buffers[k], frames);
  filterNoise(group, frames);
  Filter* lowPass = fused && group.count == 1 ? lowPassAlone(tables, params, *group.voices[0])
                                              : nullptr;
  for (uint32_t k = 0; k < group.count; ++k) {
    Voice& voice = *group.voices[k];
    const OscillatorBlock block = setOscillator(tables, params, voice.modMatrix, voice.frequency,
                                                voice.channelGain, velocityFactors[k], frames);
    if (lowPass != nullptr) {
      renderOscillatorWithLowPass(block, voice.oscillator, voice.channelGain, *lowPass,
                                  group.buffers[k], frames);
    } else {
      renderOscillator(block, voice.oscillator, voice.channelGain, group.buffers[k], frames);
    }
  }
  return lowPass != nullptr;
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

// Voice v of a block renders in room v of the instrument's voice buffer.
VoiceGroup groupOf(Instrument& instrument, const VoiceBlock& block, uint32_t group) {
  VoiceGroup g;
  const uint32_t first = group * block.groupSize;
  const uint32_t left = block.count - first;
  g.count = left < block.groupSize ? left : block.groupSize;
  for (uint32_t k = 0; k < g.count; ++k) {
    const uint32_t voice = first + k;
    g.voices[k] = block.voices[voice];
    float* room = &instrument.voiceBuffer[0][0] + 2 * ROAD_FRAMES * voice;
    g.buffers[k] = {room, room + ROAD_FRAMES};
  }
  return g;
}

// The groups of one block that a part of the road renders.
struct GroupRange {
  uint32_t first;
  uint32_t end;
};

GroupRange groupsOf(const InstrumentBlock& block, RoadPart part) {
  const uint32_t groups = groupCount(block.voices);
  const uint32_t first = part.firstGroup < groups ? part.firstGroup : groups;
  const uint32_t left = groups - first;
  return {first, first + (part.groupCount < left ? part.groupCount : left)};
}

// The voices of the part's groups of every block, each filter stage over all of them at
// once: a few voices per instrument leave most of a pass's lanes empty, and a pass costs
// much the same however many it holds. A voice alone in the pass may be fused.
void renderVoices(const SynthTables& tables, InstrumentBlock* const* blocks, uint32_t count,
                  RoadPart part, uint32_t frames) {
  uint32_t voices = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const GroupRange range = groupsOf(*blocks[i], part);
    for (uint32_t g = range.first; g < range.end; ++g)
      voices += groupOf(*blocks[i]->instrument, blocks[i]->voices, g).count;
  }
  const bool fused = part.fusion == FUSE_LONE_VOICE && voices == 1;
  bool lowPassRan = false;
  for (uint32_t i = 0; i < count; ++i) {
    Instrument& instrument = *blocks[i]->instrument;
    const GroupRange range = groupsOf(*blocks[i], part);
    for (uint32_t g = range.first; g < range.end; ++g)
      lowPassRan |= renderSources(tables, instrument, groupOf(instrument, blocks[i]->voices, g),
                                  frames, fused);
  }
  // Stage by stage, so that each voice still meets its filters in their order; a fused
  // voice has met its low-pass already.
  for (int stageIndex = lowPassRan ? 1 : 0; stageIndex < VOICE_FILTER_COUNT; ++stageIndex) {
    StageBatch batch;
    batch.mode = FILTER_STAGES[stageIndex].mode;
    batch.count = 0;
    batch.capacity = filterBatchSize();
    for (uint32_t i = 0; i < count; ++i) {
      Instrument& instrument = *blocks[i]->instrument;
      const GroupRange range = groupsOf(*blocks[i], part);
      for (uint32_t g = range.first; g < range.end; ++g)
        addToStage(tables, instrument.params, groupOf(instrument, blocks[i]->voices, g),
                   stageIndex, batch, frames);
    }
    batch.flush(frames);
  }
}

void mixVoices(InstrumentBlock& block, uint32_t frames) {
  const uint32_t groups = groupCount(block.voices);
  for (uint32_t g = 0; g < groups; ++g)
    mixGroup(*block.instrument, groupOf(*block.instrument, block.voices, g),
             block.output->buffer, frames, g == 0);
  block.output->voicesRendered = block.voices.count > 0;
}

void clear(StereoBuffer buffer, uint32_t frames) {
  fillBytes(buffer.left, 0, frames * sizeof(float));
  fillBytes(buffer.right, 0, frames * sizeof(float));
}

// A rendered voice keeps the chain awake. An output that no voice wrote is cleared,
// unless it holds the zeros of a chain that slept through its last block there.
float runChain(uint32_t sampleRate, InstrumentBlock& block, uint32_t frames) {
  Instrument& instrument = *block.instrument;
  InstrumentOutput& output = *block.output;
  const bool rendered = output.voicesRendered;
  if (!rendered && !output.zeroed) clear(output.buffer, frames);
  const bool asleep = !rendered && effectsAsleep(instrument);
  if (rendered) instrument.effects.silenceTime = 0.0f;
  const float level =
      runEffectChain(instrument.effects, instrument.params, sampleRate, output.buffer, frames,
                     *instrument.random);
  output.zeroed = asleep;
  return level;
}

bool runs(RoadPart part, RoadStep step) { return part.first <= step && step <= part.last; }

}  // namespace

void gatherVoices(Instrument& instrument, VoiceBlock& block) {
  block.count = 0;
  block.groupSize = GROUP_SIZE;
  // A silenced instrument's voices take their notes but render nothing; its chain still
  // runs (on silence, until its gate closes), so its states are made where they were.
  if (instrument.silenced) return;
  for (Voice& voice : instrument.voices) {
    if (voice.active || voice.sounding) block.voices[block.count++] = &voice;
  }
}

uint32_t groupCount(const VoiceBlock& block) {
  return (block.count + block.groupSize - 1) / block.groupSize;
}

float renderInstrument(const SynthTables& tables, InstrumentBlock* const* blocks, uint32_t count,
                       RoadPart part, uint32_t frames) {
  // Every rendering thread gets flush-to-zero, the writer thread as well as the first.
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
  if (frames > ROAD_FRAMES) frames = ROAD_FRAMES;
  if (runs(part, ROAD_VOICES)) renderVoices(tables, blocks, count, part, frames);
  float level = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    if (runs(part, ROAD_MIX_VOICES)) mixVoices(*blocks[i], frames);
    if (runs(part, ROAD_CHAIN)) level = runChain(tables.sampleRate, *blocks[i], frames);
  }
  return level;
}

float renderInstrument(const SynthTables& tables, Instrument& instrument, StereoBuffer output,
                       uint32_t frames) {
  InstrumentOutput out = {output, false, false};
  InstrumentBlock block;
  block.instrument = &instrument;
  block.output = &out;
  gatherVoices(instrument, block.voices);
  InstrumentBlock* const blocks[] = {&block};
  return renderInstrument(tables, blocks, 1, WHOLE_ROAD, frames);
}

bool effectsAsleep(const Instrument& instrument) { return !gateOpen(instrument.effects); }

bool settleInstrumentEffects(Instrument& instrument) {
  return settleEffectSlots(instrument.effects, instrument.params, anyVoiceRenders(instrument),
                           *instrument.random);
}
