/*
 * Runs each channel through two filters, sums the squared output in short steps, joins overlapping
 * runs of steps into block powers and averages those twice, the second time with a gate derived
 * from the first result. Averages are taken over power; decibels serve only for the gates and the
 * returned value.
 */
#include "tools/songreport/loudness.h"

#include <cmath>
#include <limits>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double FULL_SCALE = 32768.0;
constexpr double BLOCK_SECONDS = 0.4;
constexpr double STEP_SECONDS = 0.1;        // 75 % overlap
constexpr double ABSOLUTE_GATE_LUFS = -70.0;
constexpr double RELATIVE_GATE_LU = -10.0;
constexpr double LOUDNESS_OFFSET = -0.691;  // puts a 1 kHz sine's loudness at its level

// The K-weighting's two stages, given as analogue prototypes so that they fit any
// sample rate: a high shelf of about +4 dB above 1.5 kHz (the head's effect) and a
// second-order high-pass near 38 Hz.
constexpr double SHELF_HZ = 1681.974450955533;
constexpr double SHELF_GAIN_DB = 3.999843853973347;
constexpr double SHELF_Q = 0.7071752369554196;
constexpr double SHELF_BAND_EXPONENT = 0.4996667741545416;
constexpr double HIGH_PASS_HZ = 38.13547087602444;
constexpr double HIGH_PASS_Q = 0.5003270373238773;

// Coefficients are stored already divided by a0. z1 and z2 carry over from sample to sample, so
// each channel needs its own instance, fed in order.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double z1 = 0.0, z2 = 0.0;
};

double step(Biquad& f, double x) {
  double y = f.b0 * x + f.z1;
  // Uses the z2 of the previous sample, so this must run before z2 is overwritten.
  f.z1 = f.b1 * x - f.a1 * y + f.z2;
  f.z2 = f.b2 * x - f.a2 * y;
  return y;
}

Biquad shelf(uint32_t rate) {
  // The tangent compensates for the frequency warping of the bilinear transform, which keeps the
  // corner in place at any rate.
  double k = std::tan(PI * SHELF_HZ / rate);
  double vh = std::pow(10.0, SHELF_GAIN_DB / 20.0);
  double vb = std::pow(vh, SHELF_BAND_EXPONENT);
  double a0 = 1.0 + k / SHELF_Q + k * k;
  return {(vh + vb * k / SHELF_Q + k * k) / a0, 2.0 * (k * k - vh) / a0,
          (vh - vb * k / SHELF_Q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
          (1.0 - k / SHELF_Q + k * k) / a0};
}

Biquad highPass(uint32_t rate) {
  double k = std::tan(PI * HIGH_PASS_HZ / rate);
  double a0 = 1.0 + k / HIGH_PASS_Q + k * k;
  // The numerator 1, -2, 1 sums to zero, so a constant offset fades out of the result.
  return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / HIGH_PASS_Q + k * k) / a0};
}

double blockLoudness(double meanSquare) { return LOUDNESS_OFFSET + 10.0 * std::log10(meanSquare); }

}  // namespace

double integratedLoudness(const Pcm& pcm, uint32_t sampleRate) {
  const size_t frames = pcm.size() / 2;
  const size_t stepFrames = static_cast<size_t>(std::lround(STEP_SECONDS * sampleRate));
  const size_t blockSteps = static_cast<size_t>(std::lround(BLOCK_SECONDS / STEP_SECONDS));

  // Sum of both weighted channels' squares per 100 ms step; a block is four steps.
  std::vector<double> stepEnergy;
  Biquad filters[2][2] = {{shelf(sampleRate), highPass(sampleRate)},
                          {shelf(sampleRate), highPass(sampleRate)}};
  double energy = 0.0;
  for (size_t frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < 2; ++channel) {
      double x = pcm[frame * 2 + channel] / FULL_SCALE;
      double y = step(filters[channel][1], step(filters[channel][0], x));
      energy += y * y;
    }
    // Energy left over from an incomplete last step is never pushed and does not count.
    if ((frame + 1) % stepFrames == 0) {
      stepEnergy.push_back(energy);
      energy = 0.0;
    }
  }

  std::vector<double> blockPower;
  // Counts frames, not values, so the powers of the two channels add up. At 48000 Hz this is 4800
  // * 4 = 19200.
  const double blockFrames = double(stepFrames * blockSteps);
  // Ten steps give seven blocks, fewer than four give none.
  for (size_t first = 0; first + blockSteps <= stepEnergy.size(); ++first) {
    double sum = 0.0;
    for (size_t k = 0; k < blockSteps; ++k) sum += stepEnergy[first + k];
    blockPower.push_back(sum / blockFrames);
  }

  auto gatedLoudness = [&](double gate) {
    double sum = 0.0;
    size_t count = 0;
    for (double power : blockPower) {
      if (power > 0.0 && blockLoudness(power) > gate) {
        sum += power;
        ++count;
      }
    }
    return count == 0 ? -std::numeric_limits<double>::infinity() : blockLoudness(sum / count);
  };
  double ungated = gatedLoudness(ABSOLUTE_GATE_LUFS);
  if (!std::isfinite(ungated)) return ungated;
  double relativeGate = ungated + RELATIVE_GATE_LU;
  // A first result of -20 puts the gate at -30; one of -65 would put it at -75, so -70 stays in
  // force.
  return gatedLoudness(relativeGate > ABSOLUTE_GATE_LUFS ? relativeGate : ABSOLUTE_GATE_LUFS);
}
