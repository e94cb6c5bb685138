// Plays the voice's wave as up to ten detuned unison copies, driven, panned and ramped.
// setOscillator takes the parameters, the modulation, the pitch and the voice's gains and
// gives one block's values; renderOscillator takes those, the wave and the copies'
// phases and adds the block into a buffer.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"
#include "synth/wavetable.h"

struct RandomSource;

struct SynthTables;
struct InstrumentParams;
struct ModMatrix;

// Random unison phases and drift phase, zero phase steps; channelGain is the voice's.
void resetOscillator(WavetableGenerator& generator, RandomSource& random);

// One block of the oscillator, decoded: what the render reads besides the wave and the
// phases.
struct OscillatorBlock {
  bool audible;                  // false: the block adds nothing and changes no state
  uint32_t copies;               // 1..UNISON_MAX
  float drive;                   // of the wave before its clip
  float steps[UNISON_MAX][2];    // phase steps per copy, left and right, in cycles
  float nextSteps[2];            // the generator's phase steps once the block is done
  float targetGain[2];           // the voice's gains at the block's end, left and right
  float gainDelta[2];            // their ramp per frame from the voice's gains
};

// frequency is the voice's pitch after glide; channelGain, left and right, is the voice's
// gain ramp as it starts.
OscillatorBlock setOscillator(const SynthTables& tables, const InstrumentParams& params,
                              const ModMatrix& matrix, float frequency,
                              const float channelGain[2], float velocityFactor,
                              uint32_t frames);
// The same at a sample rate, all the step reads of the tables.
OscillatorBlock setOscillator(uint32_t sampleRate, const InstrumentParams& params,
                              const ModMatrix& matrix, float frequency,
                              const float channelGain[2], float velocityFactor,
                              uint32_t frames);
// Adds frames into out; moves the copies' phases on, stores the phase steps and sets
// channelGain to the block's targets.
void renderOscillator(const OscillatorBlock& block, WavetableGenerator& generator,
                      float channelGain[2], StereoBuffer out, uint32_t frames);
