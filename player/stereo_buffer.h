// Stereo block helpers shared by the whole block pipeline.
// Takes blocks of float samples; gives sums, levels and 16-bit PCM.
#pragma once
#include <cstdint>

// Left and right channel of one block. In four-lane vector code the left channel sits
// in lane 3 and the right in lane 2; lanes 0 and 1 stay zero.
struct StereoBuffer {
  float* left;
  float* right;
};

float mixGain(float parameter);   // the gain curve: (2x)^2 up to 0.5, then (x - 0.5) * 20 + 1
// With ontoCleared the destination is taken as +0s, neither read nor cleared first.
bool mixInto(StereoBuffer destination, StereoBuffer source, uint32_t count, float parameter,
             bool ontoCleared = false);
void blockLevel(StereoBuffer buffer, float* leftLevel, float* rightLevel, uint32_t count);
void toPcm16(StereoBuffer buffer, int16_t* output, float gain, uint32_t count);
