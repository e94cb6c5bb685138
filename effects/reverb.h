// Reverb: eight parallel damped feedback combs and four series all-passes per channel,
// mixed with the dry signal. Fixed filter lengths; parameters are read every block.
// Takes the reverb parameters; gives the block processed.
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

void* createReverb();
void processReverb(void* state, uint32_t sampleRate, const InstrumentParams& params,
                   StereoBuffer buffer, uint32_t frames);
