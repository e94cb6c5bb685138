// Attack-decay-sustain-release generator advanced once per block.
// Takes the instrument's envelope parameters and the block length; gives the level.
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

void resetEnvelope(Envelope& envelope);
void releaseEnvelope(Envelope& envelope);
bool envelopeFinished(const Envelope& envelope);
// base is ENV1_ATTACK or ENV2_ATTACK; returns the new level.
float updateEnvelope(const SynthTables& tables, const InstrumentParams& params,
                     Envelope& envelope, float decayScale, int base, uint32_t frames);
