// Block-rate low-frequency oscillator; its output is a factor in [1 - depth^2, 1].
// Takes the LFO's parameters, its phase and the block length; gives the factor.
#pragma once
#include <cstdint>

struct SynthTables;
struct InstrumentParams;

struct Lfo {
  float phase;   // radians, kept in [0, 2 pi]
};

// base is LFO1_RATE or LFO2_RATE; returns this block's output, then advances the phase.
float updateLfo(const SynthTables& tables, const InstrumentParams& params, Lfo& lfo,
                float depthScale, int base, uint32_t frames);
