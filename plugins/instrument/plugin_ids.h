// The instrument's fixed names in every format: hosts find saved sessions by them, so
// none of them may change.
#pragma once
#include <cstdint>

#include "synth/params.h"

// LV2: today's bundle's URI, so that its sessions and presets open in this build.
#define INSTRUMENT_LV2_URI "urn:brplayer:brsynth"
// CLAP: reverse-domain id.
#define INSTRUMENT_CLAP_ID "org.brplayer.brsynth"
#define INSTRUMENT_NAME "brsynth"
#define INSTRUMENT_MAKER "brplayer"
#define INSTRUMENT_DESCRIPTION "One instrument of the brplayer engine with its effect chain."
#define INSTRUMENT_HOME_PAGE "https://brplayer.invalid/"
// VST3: the class id is {'DPF ', 'clas', INSTRUMENT_UNIQUE_ID, 0}.
constexpr uint32_t INSTRUMENT_UNIQUE_ID = ('b' << 24) | ('r' << 16) | ('S' << 8) | 'y';

// State keys (LV2: INSTRUMENT_LV2_URI "#" key, as today's bundle names them).
#define INSTRUMENT_PATCH_KEY "patch"    // the 112 stored bytes, as 224 hex digits
#define INSTRUMENT_SEEDED_KEY "seeded"  // "1": random details drawn from the seed
#define INSTRUMENT_SEED_KEY "seed"      // the counter's start, decimal
// The stored bytes' values as a host set them, between bytes too: 112 floats, 8 hex
// digits of each one's bits; each refines the patch's byte it rounds to.
#define INSTRUMENT_VALUES_KEY "values"

// The largest seed a float parameter carries exactly (a float's whole numbers).
constexpr uint32_t INSTRUMENT_SEED_MAX = 16777215;
// The engine's own rate: the sound is defined there; other host rates are resampled.
constexpr uint32_t INSTRUMENT_ENGINE_RATE = 44100;

// Host parameters: the used stored bytes in the engine's order, then the seed's two.
constexpr uint32_t USED_PARAM_COUNT = PARAM_COUNT - 8;
constexpr uint32_t HOST_PARAM_SEEDED = USED_PARAM_COUNT;
constexpr uint32_t HOST_PARAM_SEED = USED_PARAM_COUNT + 1;
constexpr uint32_t HOST_PARAM_COUNT = USED_PARAM_COUNT + 2;

// Host parameter k's stored byte: the used ones in the engine's order (the panel maps
// its controls to host parameters by it too).
struct UsedParams {
  int index[USED_PARAM_COUNT];
  constexpr UsedParams() : index() {
    uint32_t k = 0;
    for (int j = 0; j < PARAM_COUNT; ++j) {
      bool unused = false;
      for (int u : UNUSED_PARAMS) unused = unused || u == j;
      if (!unused) index[k++] = j;
    }
  }
};
constexpr UsedParams USED;
