// The plugin's face to its hosts: its URIs and ports, shared by the plugin, the tool that
// writes its .ttl and the tests that host it.
#pragma once
#include <cstdint>

#include "synth/params.h"

#define BRSYNTH_URI "urn:brplayer:brsynth"
#define BRSYNTH_PREFIX BRSYNTH_URI "#"
// State keys: the patch's 112 stored bytes, the seeded counter's switch and its start.
#define BRSYNTH_PATCH_KEY BRSYNTH_PREFIX "patch"
#define BRSYNTH_SEEDED_KEY BRSYNTH_PREFIX "seeded"
#define BRSYNTH_SEED_KEY BRSYNTH_PREFIX "seed"

// Ports 0..111 are the parameters in the engine's order, then the rest.
constexpr uint32_t PORT_EVENTS = PARAM_COUNT;        // atom sequence: MIDI, time:Position
constexpr uint32_t PORT_LEFT = PARAM_COUNT + 1;
constexpr uint32_t PORT_RIGHT = PARAM_COUNT + 2;
constexpr uint32_t PORT_LATENCY = PARAM_COUNT + 3;   // output, in host frames
constexpr uint32_t PORT_SEEDED = PARAM_COUNT + 4;    // 0 or 1: random details from the seed
constexpr uint32_t PORT_SEED = PARAM_COUNT + 5;      // the counter's start, a whole number
constexpr uint32_t PORT_COUNT = PARAM_COUNT + 6;

// The largest seed a control port carries exactly (a float's whole numbers).
constexpr uint32_t SEED_PORT_MAX = 16777215;
// The engine's own rate: the sound is defined there; other host rates are resampled.
constexpr uint32_t ENGINE_RATE = 44100;
