#include "synth/controller_map.h"

#include "synth/param_meanings.h"
#include "synth/params.h"

namespace {
constexpr int CONTROLLER_VALUE_MAX = 127;
}

const ControllerTarget CONTROLLER_MAP[] = {
    {1, LFO1_DEPTH},        // modulation wheel: the first LFO's depth
    {7, OUT_GAIN},          // volume
    {10, OSC_PAN},          // pan
    {11, OSC_LEVEL},        // expression: the oscillator's level, before drive and filter
    {71, LOWPASS_RESO},     // resonance
    {74, LOWPASS_CUTOFF},   // brightness: the low-pass cutoff
};
const int CONTROLLER_MAP_SIZE = sizeof CONTROLLER_MAP / sizeof CONTROLLER_MAP[0];

int controllerParam(uint8_t controller) {
  for (int i = 0; i < CONTROLLER_MAP_SIZE; ++i)
    if (CONTROLLER_MAP[i].controller == controller) return CONTROLLER_MAP[i].param;
  return -1;
}

uint8_t controllerByte(uint8_t value) {
  const int v = value > CONTROLLER_VALUE_MAX ? CONTROLLER_VALUE_MAX : value;
  return static_cast<uint8_t>((v * STORED_BYTE_MAX + CONTROLLER_VALUE_MAX / 2) / CONTROLLER_VALUE_MAX);
}
