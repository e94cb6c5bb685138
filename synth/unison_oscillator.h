// Plays the voice's wave as up to ten detuned unison copies, driven, panned and ramped.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"
#include "synth/wavetable.h"

struct SynthTables;
struct InstrumentParams;
struct Voice;

// Random unison phases and drift phase, zero phase steps; channelGain is the voice's.
void resetOscillator(WavetableGenerator& generator);
// Adds frames into out; updates phases, phase steps and the voice's channelGain.
void renderOscillator(const SynthTables& tables, const InstrumentParams& params, Voice& voice,
                      WavetableGenerator& generator, float velocityFactor, StereoBuffer out,
                      uint32_t frames);
