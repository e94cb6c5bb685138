// Chorus: per channel three delayed taps in series, their 1..10 ms delays swept by six
// slow sine LFOs that start at random phases.
// setChorus decodes the chorus parameters; processChorus reads it and processes a block.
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

// One block's sweep and gain, decoded from the parameters.
struct ChorusSettings {
  float depth;       // the sweep's depth parameter, as chorusTapMs takes it
  float gain;        // of each tap
  float increment;   // of every sweep phase over the block, in radians
};
ChorusSettings setChorus(uint32_t sampleRate, const InstrumentParams& params, uint32_t frames);
// A tap's delay where its sweep's sine is `sine`, limited to 1..10 ms.
float chorusTapMs(float depth, float sine);

struct RandomSource;

void* createChorus();   // draws nothing: its phases come with startChorus
// The sweeps' start phases, drawn from a generator seeded from the player's source.
void startChorus(void* state, RandomSource& random);
void processChorus(void* state, uint32_t sampleRate, const InstrumentParams& params,
                   StereoBuffer buffer, uint32_t frames);
