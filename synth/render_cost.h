// A rough guess of what an instrument's next block costs to render, for handing the
// dearest instruments of a block to threads first. It orders work only; no sample
// depends on it.
#pragma once
#include <cstdint>

struct Instrument;

// In about tenths of a microsecond of one core.
float renderCost(const Instrument& instrument);
