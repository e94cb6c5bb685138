// A rough guess of what an instrument's next block costs to render, for handing the
// dearest instruments of a block to threads first. It orders work only; no sample
// depends on it.
#pragma once
#include <cstdint>

struct Instrument;

// In about tenths of a microsecond of one core: the given number of the instrument's
// voices, and its effect chain.
float voicesCost(const Instrument& instrument, uint32_t voices);
float effectsCost(const Instrument& instrument);
