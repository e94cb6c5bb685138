// Block-rate low-frequency oscillator; its output is a factor in [1 - depth^2, 1].
// setLfo decodes the LFO's parameters for a block; updateLfo reads it with the phase and
// gives the factor.
#pragma once
#include <cstdint>

struct SynthTables;
struct InstrumentParams;

struct Lfo {
  float phase;   // radians, kept in [0, 2 pi]
};

// One block of an LFO, decoded.
struct LfoSettings {
  float mix;     // the depth squared: the output is w x mix + 1 - mix
  float step;    // of the phase over the block, in radians
  int32_t shape;
};
// base is LFO1_RATE or LFO2_RATE; depthScale is the modulation of the depth.
LfoSettings setLfo(uint32_t sampleRate, const InstrumentParams& params, float depthScale,
                   int base, uint32_t frames);

// base is LFO1_RATE or LFO2_RATE; returns this block's output, then advances the phase.
float updateLfo(const SynthTables& tables, const InstrumentParams& params, Lfo& lfo,
                float depthScale, int base, uint32_t frames);
