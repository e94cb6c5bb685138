// Plays the voice's wave as up to ten detuned unison copies, driven, panned and ramped.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"
#include "synth/wavetable.h"

struct SynthTables;
struct InstrumentParams;
struct ModMatrix;
struct Filter;

// Random unison phases and drift phase, zero phase steps; channelGain is the voice's.
void resetOscillator(WavetableGenerator& generator);
// Adds frames into out; updates phases, phase steps and channelGain.
// frequency is the voice's pitch after glide; channelGain, left and right, is the voice's
// gain ramp, read as the start and updated to the block's target.
// With lowPass (its coefficients made), that ladder then runs over out as processFilter
// would run it; its recursion waits on itself, so the copies of the next frames are
// made beside it.
void renderOscillator(const SynthTables& tables, const InstrumentParams& params,
                      const ModMatrix& matrix, float frequency, float channelGain[2],
                      WavetableGenerator& generator, float velocityFactor, StereoBuffer out,
                      uint32_t frames, Filter* lowPass = nullptr);
