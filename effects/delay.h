// Delay: a stereo feedback echo built on DelayLine, a long circular sample buffer that
// the chorus also uses as a plain delayed tap.
// setDelay decodes the delay parameters; processDelay reads it and processes a block.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

struct InstrumentParams;

constexpr uint32_t DELAY_LINE_CAPACITY = 192000;   // 4.35 s at 44,100 Hz

struct DelayLine {
  bool tapMode;   // false: feedback echo (Delay); true: delayed tap (Chorus)
  float samples[DELAY_LINE_CAPACITY];
  uint32_t length;       // 1..capacity
  uint32_t readIndex;
  uint32_t writeIndex;
};

// For a line in a zero-filled block: zero length and indices, then the mode. The samples
// are left as the heap cleared them, so pages a short delay never reaches stay untouched.
void initLine(DelayLine& line, bool tapMode);
// Length = sampleRate x ms x 0.001 rounded, limited to 1..capacity; repositions the indices.
void setTime(DelayLine& line, uint32_t sampleRate, float milliseconds);
// Feedback mode: y[n] = g (x[n] + y[n - L]), out x + y. Tap mode: out x[n] + g x[n - L].
void processLine(DelayLine& line, float* samples, uint32_t count, float gain);

struct Delay {
  DelayLine left;
  DelayLine right;
};

// One block's times and gain, decoded from the parameters.
struct DelaySettings {
  float leftMs;    // whole milliseconds
  float rightMs;
  float gain;      // of the input and the feedback
};
DelaySettings setDelay(const InstrumentParams& params);

void* createDelay();
void processDelay(void* state, uint32_t sampleRate, const InstrumentParams& params,
                  StereoBuffer buffer, uint32_t frames);
