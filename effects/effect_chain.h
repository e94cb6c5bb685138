// The ten insert-effect slots of an instrument, the dispatch tables and the silence gate.
// Takes the instrument's parameters and its output block; gives the block processed and
// its level.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

struct InstrumentParams;
struct RandomSource;

constexpr int EFFECT_SLOT_COUNT = 10;

enum EffectType : int32_t {
  EFFECT_NONE = 0,
  EFFECT_DISTORTION = 1,
  EFFECT_DELAY = 2,
  EFFECT_CHORUS = 3,
  EFFECT_FLANGER = 4,
  EFFECT_REVERB = 5,
  EFFECT_FORMANT = 6,
  EFFECT_EQUALIZER = 7,
};
constexpr int EFFECT_TABLE_SIZE = 11;   // types 8..10 are empty entries

using EffectCreate = void* (*)();
using EffectDestroy = void (*)(void* state);
using EffectProcess = void (*)(void* state, uint32_t sampleRate,
                               const InstrumentParams& params, StereoBuffer buffer,
                               uint32_t frames);

// Creation draws nothing: a new state's random start (a chorus's phases) is drawn from
// the player's source where the chain takes the state in, so a state can be made off the
// render path and started where the chain would have made it.
extern const EffectCreate effectCreate[EFFECT_TABLE_SIZE];
extern const EffectDestroy effectDestroy[EFFECT_TABLE_SIZE];
extern const EffectProcess effectProcess[EFFECT_TABLE_SIZE];

constexpr float SILENCE_GATE_SECONDS = 2.0f;
constexpr float SILENCE_LEVEL = 0.00001f;

// The chain's own part of an instrument: what each slot holds and how long the
// instrument output has been silent. A new note sets silenceTime back to 0.
struct EffectChain {
  void* states[EFFECT_SLOT_COUNT];
  int32_t types[EFFECT_SLOT_COUNT];
  float silenceTime;
  bool settled;   // settleEffectSlots ran for the coming block
};

// Kind decoded from a slot parameter (synth/param_meanings.h); above 10 counts as empty.
int32_t decodeEffectType(float parameter);
void destroyEffect(void* state);   // every kind; null is allowed
// Whether the chain processes its next block: it sleeps once the instrument output stayed
// silent long enough, and then leaves the block as it is.
bool gateOpen(const EffectChain& chain);
// The chain step of the instrument render; returns the block level it measured.
float runEffectChain(EffectChain& chain, const InstrumentParams& params, uint32_t sampleRate,
                     StereoBuffer buffer, uint32_t frames, RandomSource& random);
// Settles every slot's kind for the instrument's coming block, on the caller's thread,
// exactly as that block's chain would (creating states, and so drawing a chorus's random
// phases, only when the chain will run: when voicesRender, which restarts the silence
// timer, or while the gate is open); that chain then only processes. Lets blocks of
// several instruments render on other threads with every allocation and every counter
// read left in the order of a render on one thread. False when a kind got no state (the
// heap was full): such a chain tries again at every block it runs.
bool settleEffectSlots(EffectChain& chain, const InstrumentParams& params, bool voicesRender,
                       RandomSource& random);
// Puts a state made ahead (by its kind's create) into the slot as the chain's own creation
// would: started from the source, its kind recorded (a null state leaves the slot empty,
// and the chain makes one when it runs). Returns the state the slot held, for the caller
// to destroy off the render path.
void* placeEffectState(EffectChain& chain, int slot, int32_t type, void* state,
                       RandomSource& random);
// Releases every state the slots hold (instrument destruction).
void releaseEffectStates(EffectChain& chain);
