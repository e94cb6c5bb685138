// Flanger: per channel a short feedback comb y[n] = x[n] - fb y[n - d], its delay swept
// by a cosine LFO whose speed follows a fast triangle sweep. Output limited to +-1.
// setFlanger decodes the flanger parameters; processFlanger reads it and processes a block.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

struct InstrumentParams;

constexpr uint32_t FLANGER_BUFFER_SIZE = 8192;   // only the first 4,096 positions are used
constexpr uint32_t FLANGER_POSITIONS = 4096;

struct Flanger {
  int32_t writeIndex;   // 0..4095
  int32_t sweepDown;    // 0 rising, 1 falling
  float bufferLeft[FLANGER_BUFFER_SIZE];    // past outputs
  float bufferRight[FLANGER_BUFFER_SIZE];
  int32_t sampleCount;  // samples since the phases were last brought up to date
  float phaseLeft;
  float phaseRight;
  float sweep;
  float lastSweep;
};

// One block's sweep, delays and feedback, decoded from the parameters.
struct FlangerSettings {
  float minDelay;         // samples
  float depthRange;       // samples the delay swings each way of its middle
  float step;             // of the triangle sweep per frame
  float top;              // the sweep's upper turning point
  float feedback;
  float phaseDivisor;     // of the cosines' phase steps
  float runningDivisor;   // of the phase run since the sweep last moved
};
FlangerSettings setFlanger(uint32_t sampleRate, const InstrumentParams& params, uint32_t frames);
// The comb's delay in samples where its cosine is `lfo` (-1 gives the longest).
double flangerDelay(const FlangerSettings& settings, float lfo);

void* createFlanger();
void processFlanger(void* state, uint32_t sampleRate, const InstrumentParams& params,
                    StereoBuffer buffer, uint32_t frames);
