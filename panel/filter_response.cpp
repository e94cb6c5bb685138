/*
 * Measures a filter by running sines through it instead of deriving the curve from its
 * coefficients. filterResponse picks the frequencies and filterResponseAt does the work: for each
 * one it starts a cleared filter, lets it settle, then compares output power with input power over
 * the same frames.
 */
#include "panel/filter_response.h"

#include <cmath>

#include "panel/panel_tables.h"
#include "player/stereo_buffer.h"
#include "runtime/numeric.h"
#include "synth/params.h"

namespace {

// Quiet enough that the ladder's saturation stays out of the curve.
constexpr float PROBE_LEVEL = 0.05f;
// The filter settles for a while, then its output is measured over whole blocks.
constexpr uint32_t SETTLE_FRAMES = 4096;
constexpr uint32_t MEASURE_FRAMES = 4096;
// Divides both frame counts evenly, 8 chunks each, so settling ends exactly on a chunk's edge.
constexpr uint32_t CHUNK = 512;
constexpr double TWO_PI = 6.283185307179586;

struct FilterParams {
  int cutoff;
  int resonance;
};
FilterParams paramsOf(FilterMode mode) {
  switch (mode) {
    case FILTER_LOWPASS: return {LOWPASS_CUTOFF, LOWPASS_RESO};
    case FILTER_HIGHPASS: return {HIGHPASS_CUTOFF, HIGHPASS_RESO};
    case FILTER_BANDPASS: return {BANDPASS_CUTOFF, BANDPASS_Q};
    case FILTER_NOTCH: return {NOTCH_CUTOFF, NOTCH_Q};
  }
  return {LOWPASS_CUTOFF, LOWPASS_RESO};
}

float levelDb(double output, double input) {
  // The negated test catches not-a-number as well as silence. The inputs are powers, hence 10 and
  // not 20: a tenth of the amplitude is 0.01 of the power, -20 dB.
  if (!(output > 0.0)) return -__builtin_inff();
  return static_cast<float>(10.0 * std::log10(output / input));
}

}  // namespace

std::vector<ResponsePoint> filterResponseAt(const uint8_t* params, FilterMode mode,
                                            const std::vector<float>& hz) {
  const InstrumentParams values = panelValues(params);
  const FilterParams at = paramsOf(mode);
  std::vector<ResponsePoint> response;
  Filter* filter = createFilter();
  if (!filter) return response;
  float left[CHUNK], right[CHUNK];
  for (float frequency : hz) {
    *filter = Filter{};
    setFilterCoefficients(panelTables(), *filter, values[at.cutoff], values[at.resonance], mode);
    double inputPower = 0.0, outputPower = 0.0;
    uint32_t frame = 0;
    for (uint32_t done = 0; done < SETTLE_FRAMES + MEASURE_FRAMES; done += CHUNK) {
      for (uint32_t i = 0; i < CHUNK; ++i, ++frame) {
        const double phase = TWO_PI * static_cast<double>(frequency) * frame / PANEL_RATE;
        left[i] = right[i] = PROBE_LEVEL * static_cast<float>(std::sin(phase));
        // Summed before processFilter, which overwrites the buffers with its output.
        if (done >= SETTLE_FRAMES) inputPower += static_cast<double>(left[i]) * left[i];
      }
      processFilter(*filter, mode, StereoBuffer{left, right}, CHUNK);
      if (done < SETTLE_FRAMES) continue;
      for (uint32_t i = 0; i < CHUNK; ++i) outputPower += static_cast<double>(left[i]) * left[i];
    }
    response.push_back({frequency, levelDb(outputPower, inputPower)});
  }
  destroyFilter(filter);
  return response;
}

std::vector<ResponsePoint> filterResponse(const uint8_t* params, FilterMode mode, uint32_t points) {
  std::vector<float> hz;
  // Equal steps of the logarithm are equal ratios: 4 points give 20, 200, 2000 and 20000 Hz.
  const double span = std::log(RESPONSE_HIGH_HZ / RESPONSE_LOW_HZ);
  for (uint32_t i = 0; i < points; ++i)
    hz.push_back(static_cast<float>(RESPONSE_LOW_HZ * std::exp(span * i / (points - 1))));
  return filterResponseAt(params, mode, hz);
}
