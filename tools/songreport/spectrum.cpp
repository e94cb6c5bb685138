/*
 * Measures how the energy of interleaved stereo samples spreads over frequency. Each call
 * transforms one Hann-weighted window of the mono mix and adds the squared magnitudes to the
 * caller's array, so spectra pile up over repeated calls. The octave report walks the signal in
 * windows that do not overlap, then sums bins into bands and sets each band against the total.
 */
#include "tools/songreport/spectrum.h"

#include <cmath>
#include <complex>
#include <limits>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double FULL_SCALE = 32768.0;

using Complex = std::complex<double>;

// In-place radix-2 transform; the size is a power of two.
void fft(std::vector<Complex>& x) {
  const size_t n = x.size();
  // Bit-reversed order is what the butterflies below expect. j counts with its carry running
  // downwards: for n = 8 it goes 4, 2, 6, 1. Swapping only when i < j keeps a pair from being
  // swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    Complex turn = std::polar(1.0, -2.0 * PI / double(length));
    for (size_t start = 0; start < n; start += length) {
      Complex w = 1.0;
      for (size_t k = 0; k < length / 2; ++k, w *= turn) {
        Complex even = x[start + k];
        Complex odd = x[start + k + length / 2] * w;
        x[start + k] = even + odd;
        x[start + k + length / 2] = even - odd;
      }
    }
  }
}

struct HannWindow {
  std::vector<double> weights = std::vector<double>(SPECTRUM_WINDOW);
  double sum = 0.0;
  HannWindow() {
    for (uint32_t i = 0; i < SPECTRUM_WINDOW; ++i) {
      weights[i] = 0.5 - 0.5 * std::cos(2.0 * PI * i / SPECTRUM_WINDOW);
      sum += weights[i];
    }
  }
};

const HannWindow& hann() {
  static const HannWindow window;
  return window;
}

}  // namespace

void addPowerSpectrum(const Pcm& pcm, size_t firstFrame, std::vector<double>& power) {
  const HannWindow& window = hann();
  std::vector<Complex> x(SPECTRUM_WINDOW);
  const size_t frames = pcm.size() / 2;
  for (uint32_t i = 0; i < SPECTRUM_WINDOW; ++i) {
    size_t f = firstFrame + i;
    double mono = f < frames ? (pcm[2 * f] + pcm[2 * f + 1]) / (2.0 * FULL_SCALE) : 0.0;
    x[i] = mono * window.weights[i];
  }
  fft(x);
  // A full-scale sine centred on a bin comes out of the transform with magnitude sum / 2.
  const double scale = 2.0 / window.sum;
  for (uint32_t k = 0; k < SPECTRUM_BINS; ++k) power[k] += std::norm(x[k] * scale);
}

std::vector<double> octaveBandShares(const Pcm& pcm, uint32_t sampleRate) {
  std::vector<double> power(SPECTRUM_BINS, 0.0);
  for (size_t at = 0; at < pcm.size() / 2; at += SPECTRUM_WINDOW) addPowerSpectrum(pcm, at, power);
  const double binHz = double(sampleRate) / SPECTRUM_WINDOW;
  std::vector<double> bands(OCTAVE_BANDS, 0.0);
  double total = 0.0;
  // Bin 0, the constant offset, counts neither in a band nor in the total.
  for (uint32_t k = 1; k < SPECTRUM_BINS; ++k) {
    double hz = k * binHz;
    for (int b = 0; b < OCTAVE_BANDS; ++b) {
      // Edges lie half an octave either side: the 1000 Hz band takes about 707 to 1414 Hz.
      if (hz >= OCTAVE_CENTRES_HZ[b] / std::sqrt(2.0) && hz < OCTAVE_CENTRES_HZ[b] * std::sqrt(2.0))
        bands[b] += power[k];
    }
    total += power[k];
  }
  for (double& band : bands)
    band = total > 0.0 && band > 0.0 ? 10.0 * std::log10(band / total)
                                     : -std::numeric_limits<double>::infinity();
  return bands;
}
