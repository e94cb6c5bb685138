// The test host's numbers for the instrument's LV2 ports: the stored bytes in the engine's
// order (as sessions of the first LV2 bundle numbered them), then the rest. The bundle's
// own ports are found by their symbols (tests/plugins/lilv_host.cpp), so tests name a
// parameter by its byte's index whatever the build's port order.
#pragma once
#include <cstdint>

#include "plugins/instrument/plugin_ids.h"
#include "synth/params.h"

#define BRSYNTH_URI INSTRUMENT_LV2_URI
#define BRSYNTH_PREFIX BRSYNTH_URI "#"
// State keys: the patch's 112 stored bytes, the seeded counter's switch and its start.
#define BRSYNTH_PATCH_KEY BRSYNTH_PREFIX INSTRUMENT_PATCH_KEY
#define BRSYNTH_SEEDED_KEY BRSYNTH_PREFIX INSTRUMENT_SEEDED_KEY
#define BRSYNTH_SEED_KEY BRSYNTH_PREFIX INSTRUMENT_SEED_KEY

constexpr uint32_t PORT_EVENTS = PARAM_COUNT;        // atom sequence: MIDI, time:Position
constexpr uint32_t PORT_LEFT = PARAM_COUNT + 1;
constexpr uint32_t PORT_RIGHT = PARAM_COUNT + 2;
constexpr uint32_t PORT_LATENCY = PARAM_COUNT + 3;   // output, in host frames
constexpr uint32_t PORT_SEEDED = PARAM_COUNT + 4;    // 0 or 1: random details from the seed
constexpr uint32_t PORT_SEED = PARAM_COUNT + 5;      // the counter's start, a whole number
constexpr uint32_t PORT_COUNT = PARAM_COUNT + 6;
