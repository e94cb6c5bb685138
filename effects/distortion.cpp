#include "effects/distortion.h"

#include <xmmintrin.h>
#include "effects/effect_state.h"
#include "runtime/numeric.h"
#include "synth/params.h"

namespace {

constexpr float UNBUILT_EXPONENT = -1.0f;          // no amount in 0..1 gives it
constexpr float CURVE_STEP = 1.0f / 32768.0f;      // the table is built with 1/32768 ...
constexpr float CURVE_READ_SCALE = 32767.0f;       // ... but read with 32767
constexpr float MAGNITUDE_LIMIT = 1.0f;

void buildCurve(Distortion& d, float exponent) {
  d.curveExponent = exponent;
  for (uint32_t i = 0; i < DISTORTION_CURVE_SIZE; ++i)
    d.curve[i] = mathPow(static_cast<float>(i) * CURVE_STEP, exponent);
}

// Limited to at most 1. The vector minimum returns its second operand for a NaN, so a
// NaN sample also lands on the last entry instead of outside the table.
inline float limitMagnitude(float a) {
  return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(a), _mm_set_ss(MAGNITUDE_LIMIT)));
}

void shapeChannel(const Distortion& d, float* samples, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    const float x = samples[i];
    const float sign = mathSign(x);
    const float magnitude = limitMagnitude(mathAbs(x));
    const int32_t index = roundToInt(CURVE_READ_SCALE * magnitude);
    samples[i] = d.curve[index] * sign;
  }
}

}  // namespace

void* createDistortion() {
  Distortion* d = allocateState<Distortion>();
  if (d) d->curveExponent = UNBUILT_EXPONENT;
  return d;
}

void setDistortion(Distortion& distortion, float amount) {
  const float exponent = distortionExponent(amount);
  // Written as "not equal" so that a NaN on either side also rebuilds.
  if (!(distortion.curveExponent == exponent)) buildCurve(distortion, exponent);
}

void renderDistortion(const Distortion& distortion, StereoBuffer buffer, uint32_t frames) {
  shapeChannel(distortion, buffer.left, frames);
  shapeChannel(distortion, buffer.right, frames);
}

void processDistortion(void* state, uint32_t, const InstrumentParams& params,
                       StereoBuffer buffer, uint32_t frames) {
  Distortion& distortion = *static_cast<Distortion*>(state);
  setDistortion(distortion, params[DIST_AMOUNT]);
  renderDistortion(distortion, buffer, frames);
}
