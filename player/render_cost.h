// A rough guess of what an instrument's next block costs to render, for sharing the
// instruments out over threads. It places work only; no sample depends on it.
#pragma once
#include <cstdint>

struct Instrument;

// In about tenths of a microsecond of one core: the given number of the instrument's
// voices, and its effect chain while awake.
float voicesCost(const Instrument& instrument, uint32_t voices);
float chainCost(const Instrument& instrument);
