// The engine's lookup tables at the output rate, made once for every picture the panel
// draws from the engine's own functions.
#pragma once
#include <cstdint>

#include "synth/params.h"

struct SynthTables;

constexpr uint32_t PANEL_RATE = 44100;
const SynthTables& panelTables();
// A patch's stored bytes as the values the engine reads.
InstrumentParams panelValues(const uint8_t* params);
