// Reverb: eight parallel damped feedback combs and four series all-passes per channel,
// mixed with the dry signal. Fixed filter lengths; parameters are read every block.
// setReverb decodes the reverb parameters; processReverb reads it and processes a block.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

struct InstrumentParams;

constexpr uint32_t REVERB_FILTER_CAPACITY = 4096;
constexpr int REVERB_COMB_COUNT = 8;
constexpr int REVERB_ALLPASS_COUNT = 4;
constexpr uint32_t REVERB_MAX_FRAMES = 4096;   // larger blocks pass unchanged

struct ReverbComb {
  float delayBuffer[REVERB_FILTER_CAPACITY];   // the first `length` entries are used
  int32_t length;
  int32_t index;
  float lowpass;   // one-pole low-pass in the feedback path
};

struct ReverbAllpass {
  float delayBuffer[REVERB_FILTER_CAPACITY];
  int32_t length;
  int32_t index;
};

struct Reverb {
  ReverbComb combsLeft[REVERB_COMB_COUNT];
  ReverbComb combsRight[REVERB_COMB_COUNT];
  ReverbAllpass allpassesLeft[REVERB_ALLPASS_COUNT];
  ReverbAllpass allpassesRight[REVERB_ALLPASS_COUNT];
  // Working memory of one block: the combs' common mono input.
  alignas(16) float combInput[REVERB_MAX_FRAMES];
  alignas(16) float accumulatorLeft[REVERB_MAX_FRAMES];
  alignas(16) float accumulatorRight[REVERB_MAX_FRAMES];
};

// One block's gains, decoded from the parameters.
struct ReverbSettings {
  float damp1;      // share of the combs' low-pass kept from its last value
  float damp2;      // share of the line's output, 1 - damp1
  float feedback;   // of each comb (the room size)
  float wet1;       // wet gain of a channel's own combs
  float wet2;       // wet gain of the other channel's combs
  float dry;
};
ReverbSettings setReverb(const InstrumentParams& params);

void* createReverb();
void processReverb(void* state, uint32_t sampleRate, const InstrumentParams& params,
                   StereoBuffer buffer, uint32_t frames);
