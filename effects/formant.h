// Formant filter: a tenth-order all-pole vowel filter per channel, computed in double
// precision, mixed with the dry input.
// setFormant decodes the vowel and mix parameters; processFormant reads it and processes
// a block.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

struct InstrumentParams;

constexpr int FORMANT_ORDER = 10;
constexpr int FORMANT_VOWEL_COUNT = 5;

struct Formant {
  double history[2][FORMANT_ORDER];   // left row first; most recent output first
};

// c0 scales the input, c1..c10 weight the ten previous outputs.
extern const double FORMANT_COEFFICIENTS[FORMANT_VOWEL_COUNT][FORMANT_ORDER + 1];

// Vowel 0..4 for a parameter value: 4 p rounded to nearest even, limited to the table.
int32_t formantVowel(float parameter);

// One block's vowel row and wet share, decoded from the parameters.
struct FormantSettings {
  int32_t vowel;   // row of FORMANT_COEFFICIENTS
  double wet;      // share of the filtered signal; the dry share is 1 - wet
};
FormantSettings setFormant(const InstrumentParams& params);

void* createFormant();
void processFormant(void* state, uint32_t sampleRate, const InstrumentParams& params,
                    StereoBuffer buffer, uint32_t frames);
