// Renders one block of one instrument: every held or sounding voice, then the effects.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

#include "synth/instrument.h"

struct SynthTables;

// Adds the instrument's block into output (cleared by the caller), runs the effect
// chain and returns the block level it measured. frames is at most 4,096.
float renderInstrument(const SynthTables& tables, Instrument& instrument, StereoBuffer output,
                       uint32_t frames);
// The two halves of renderInstrument, which touch separate parts of the instrument: the
// voices replace output's samples (a block without voices leaves them alone) and say
// whether any rendered; the chain then runs on output.
// The voices of the next block may render while the chain works on this one.
bool renderVoices(const SynthTables& tables, Instrument& instrument, StereoBuffer output,
                  uint32_t frames);

// renderVoices in steps, for blocks of up to GROUPED_FRAMES: the block's rendering voices
// in voice order, in groups of up to VOICE_GROUP_SIZE. The groups render into buffers of
// their own and touch only their own voices, so they may render at once on several
// threads; mixVoices then adds every voice in voice order into output, which it takes
// as cleared (the first voice replaces its samples; without voices it is left alone,
// and the caller clears it when it needs the silence). Each voice's
// samples are the same in a group of any size: smaller groups leave filter lanes empty,
// which costs time, and let more threads share one instrument.
constexpr uint32_t VOICE_GROUP_SIZE = 8;
constexpr uint32_t GROUPED_FRAMES = 512;
struct VoiceBlock {
  Voice* voices[VOICE_COUNT_MAX];
  uint32_t count;
  uint32_t groupSize;
};
// Gathers the voices in groups of VOICE_GROUP_SIZE; the caller may then set another
// groupSize, 1..VOICE_GROUP_SIZE.
void gatherVoices(Instrument& instrument, VoiceBlock& block);
uint32_t groupCount(const VoiceBlock& block);
uint32_t groupVoices(const VoiceBlock& block, uint32_t group);   // voices in the group
void renderVoiceGroup(const SynthTables& tables, Instrument& instrument, const VoiceBlock& block,
                      uint32_t group, uint32_t frames);
bool mixVoices(Instrument& instrument, const VoiceBlock& block, StereoBuffer output,
               uint32_t frames);   // true when any voice rendered
// The voices of several instruments' blocks (up to GROUPED_FRAMES, each gathered by
// gatherVoices) on one thread, each filter stage run over all of them at once: a few
// voices per instrument leave most of a pass's lanes empty, and a pass costs much the
// same however many it holds. Each instrument's voices then go to mixVoices with its
// block. Null instruments are passed over.
void renderVoicesTogether(const SynthTables& tables, Instrument* const* instruments,
                          VoiceBlock* const* blocks, uint32_t count, uint32_t frames);
float runInstrumentEffects(Instrument& instrument, uint32_t sampleRate, bool voicesRendered,
                           StereoBuffer output, uint32_t frames);
// Whether the chain sleeps through a block without voices, leaving it as it is.
bool effectsAsleep(const Instrument& instrument);
// Settles the effect kinds of the instrument's coming block on the caller's thread, so
// that the block itself can render on another one with allocations and counter reads in
// the order of a render on one thread.
bool settleInstrumentEffects(Instrument& instrument);   // false: a state is missing
