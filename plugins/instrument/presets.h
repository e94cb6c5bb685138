// The instrument's programs: Lumentide's patches and the patch library's, written into
// presets_table.cpp by instrument_presets from the songs (a test keeps it current).
#pragma once
#include <cstdint>

#include "synth/params.h"

struct InstrumentPreset {
  const char* name;
  uint8_t bytes[PARAM_COUNT];
};

extern const InstrumentPreset INSTRUMENT_PRESETS[];
extern const uint32_t INSTRUMENT_PRESET_COUNT;
