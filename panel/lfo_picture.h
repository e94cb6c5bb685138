// One period of an LFO's output as the engine gives it: the factor w x depth^2 + 1 -
// depth^2 it multiplies its routes by, at evenly spaced phases.
#pragma once
#include <cstdint>
#include <vector>

struct LfoPicture {
  float periodMs;               // infinite for a rate of 0
  std::vector<float> factors;   // one per phase step, from phase 0
};

// lfo: 0 or 1.
LfoPicture lfoPicture(const uint8_t* params, int lfo, uint32_t points);
