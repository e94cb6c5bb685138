/*
 * Filters a stereo block in place with a recursive vowel filter and blends the result with the
 * input. processFormant decodes the parameters once per block, picks one coefficient row and runs
 * filterChannel on each channel with that channel's own history row. The histories are the only
 * state carried between blocks.
 */
#include "effects/formant.h"

#include "effects/effect_state.h"
#include "runtime/numeric.h"
#include "synth/params.h"

// The coefficients span magnitudes up to about 185 with alternating signs against a
// tiny input gain; single precision would lose the result to cancellation.
const double FORMANT_COEFFICIENTS[FORMANT_VOWEL_COUNT][FORMANT_ORDER + 1] = {
    {3.11044e-06, 8.943665402, -36.83889529, 92.01697887, -154.337906, 181.6233289,
     -151.8651235, 89.09614114, -35.10298511, 8.388101016, -0.923313471},
    {4.36215e-06, 8.90438318, -36.55179099, 91.05750846, -152.422234, 179.1170248,
     -149.6496211, 87.78352223, -34.60687431, 8.282228154, -0.914150747},
    {3.33819e-06, 8.893102966, -36.49532826, 90.96543286, -152.4545478, 179.4835618,
     -150.315433, 88.43409371, -34.98612086, 8.407803364, -0.932568035},
    {1.13572e-06, 8.994734087, -37.2084849, 93.22900521, -156.6929844, 184.596544,
     -154.3755513, 90.49663749, -35.58964535, 8.478996281, -0.929252233},
    {4.09431e-07, 8.997322763, -37.20218544, 93.11385476, -156.2530937, 183.7080141,
     -153.2631681, 89.59539726, -35.12454591, 8.338655623, -0.910251753},
};

namespace {

constexpr float VOWEL_SCALE = 4.0f;

void filterChannel(const double (&c)[FORMANT_ORDER + 1], double (&row)[FORMANT_ORDER],
                   float* samples, uint32_t frames, double wet) {
  double h[FORMANT_ORDER];
  for (int k = 0; k < FORMANT_ORDER; ++k) h[k] = row[k];
  const double dry = 1.0 - wet;
  for (uint32_t i = 0; i < frames; ++i) {
    const double x = samples[i];
    double r = c[0] * x;
    for (int k = 0; k < FORMANT_ORDER; ++k) r += c[k + 1] * h[k];
    // Shifts from the oldest slot down, so each output is copied before it is overwritten; h[9]
    // drops out. Going upwards would smear h[0] over the whole history.
    for (int k = FORMANT_ORDER - 1; k > 0; --k) h[k] = h[k - 1];
    h[0] = r;   // the history keeps the unmixed output
    samples[i] = static_cast<float>(r * wet + x * dry);
  }
  // Hands the last ten outputs to the next block; without this the recursion would restart from
  // stale values at each block boundary.
  for (int k = 0; k < FORMANT_ORDER; ++k) row[k] = h[k];
}

}  // namespace

// For example, 0.7 gives 2.8 and so row 3, while 0.625 gives 2.5, a tie that goes to row 2.
int32_t formantVowel(float parameter) {
  // Values above 1.125 would point past the last vowel; NaN converts to a negative index.
  const int32_t vowel = roundToInt(VOWEL_SCALE * parameter);
  if (vowel < 0) return 0;
  if (vowel > FORMANT_VOWEL_COUNT - 1) return FORMANT_VOWEL_COUNT - 1;
  return vowel;
}

FormantSettings setFormant(const InstrumentParams& params) {
  FormantSettings s;
  s.vowel = formantVowel(params[FORMANT_VOWEL]);
  s.wet = params[FORMANT_WET];
  return s;
}

void* createFormant() { return allocateState<Formant>(); }

void processFormant(void* state, uint32_t, const InstrumentParams& params,
                    StereoBuffer buffer, uint32_t frames) {
  Formant& f = *static_cast<Formant*>(state);
  const FormantSettings s = setFormant(params);
  // The index needs no check here because formantVowel has already limited it to 0..4. A vowel
  // change keeps the history, so the new row continues from the old row's outputs.
  const double (&c)[FORMANT_ORDER + 1] = FORMANT_COEFFICIENTS[s.vowel];
  filterChannel(c, f.history[0], buffer.left, frames, s.wet);
  filterChannel(c, f.history[1], buffer.right, frames, s.wet);
}
