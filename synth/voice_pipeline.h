// Renders one block of one instrument: every held or sounding voice, then the effects.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

struct SynthTables;
struct Instrument;

// Adds the instrument's block into output (cleared by the caller), runs the effect
// chain and returns the block level it measured. frames is at most 4,096.
float renderInstrument(const SynthTables& tables, Instrument& instrument, StereoBuffer output,
                       uint32_t frames);
// Settles the effect kinds of the instrument's coming block on the caller's thread, so
// that the block itself can render on another one with allocations and counter reads in
// the order of a render on one thread.
void settleInstrumentEffects(Instrument& instrument);
