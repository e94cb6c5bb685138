// Chorus: per channel three delayed taps in series, their 1..10 ms delays swept by six
// slow sine LFOs that start at random phases.
// Takes the chorus parameters and the sample rate; gives the block processed.
#pragma once
#include <cstdint>
#include "effects/delay.h"
#include "player/stereo_buffer.h"

struct InstrumentParams;

constexpr int CHORUS_LINE_COUNT = 6;   // lines 0, 2, 4 on the left channel, 1, 3, 5 on the right

struct Chorus {
  DelayLine lines[CHORUS_LINE_COUNT];
  float phases[CHORUS_LINE_COUNT];   // radians, growing without wrap
};

struct RandomSource;

void* createChorus();   // draws nothing: its phases come with startChorus
// The sweeps' start phases, drawn from a generator seeded from the player's source.
void startChorus(void* state, RandomSource& random);
void processChorus(void* state, uint32_t sampleRate, const InstrumentParams& params,
                   StereoBuffer buffer, uint32_t frames);
