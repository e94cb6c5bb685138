// Attack-decay-sustain-release generator advanced once per block.
// Takes the instrument's envelope parameters and the block length; gives the level. The
// set steps below decode each stage's rate into its change of level per block; the update
// reads them only for the stage it is in, as a block needs one of them at most.
#pragma once
#include <cstdint>

struct SynthTables;
struct InstrumentParams;

enum EnvelopeStage : int32_t {
  ENV_ATTACK = 0,
  ENV_DECAY = 1,
  ENV_SUSTAIN = 2,
  ENV_RELEASE = 3,
  ENV_FINISHED = 4,
};

struct Envelope {
  float level;
  int32_t stage;
};

// The block's share of the rate curve's time scale at a sample rate and block length.
float envelopeBlockScale(uint32_t sampleRate, uint32_t frames);
// Each stage's change of level per block, the rates log-scaled: the attack's is negative
// and taken away from the level, the decay's (never positive) and the release's are added,
// times the curve of the slope. decayScale is the modulation of the decay speed.
float attackStep(float attack, float blockScale);
float decayStep(float decay, float decayScale, float blockScale);
float releaseStep(float release, float blockScale);
// The level the decay arrives at, kept below 1.
float sustainLevel(float sustain);

void resetEnvelope(Envelope& envelope);
void releaseEnvelope(Envelope& envelope);
bool envelopeFinished(const Envelope& envelope);
// base is ENV1_ATTACK or ENV2_ATTACK; returns the new level.
float updateEnvelope(const SynthTables& tables, const InstrumentParams& params,
                     Envelope& envelope, float decayScale, int base, uint32_t frames);
