/*
 * Sums the power spectra of two renders into half-octave bands at each note-on and compares them
 * in the band where the first is loudest. Notes where the other is silent there are only counted;
 * the remaining leads are sorted to give the median, the lowest and the number masked.
 */
#include "tools/songreport/masking.h"

#include <algorithm>
#include <cmath>

#include "tools/songreport/spectrum.h"

namespace {

// Half-octave bands from 30 Hz, fine enough to part a kick from a bass.
constexpr double LOWEST_EDGE_HZ = 30.0;
constexpr int BANDS = 19;                 // up to about 15 kHz
constexpr double FLOOR_POWER = 1e-30;     // keeps the ratio of two silent bands finite
// 1e-12, far above FLOOR_POWER, so a band without power counts as silent.
const double SILENT_POWER = std::pow(10.0, SILENT_BAND_DB / 10.0);

std::vector<double> bandPowers(const Pcm& pcm, size_t firstFrame, uint32_t sampleRate) {
  std::vector<double> power(SPECTRUM_BINS, 0.0);
  addPowerSpectrum(pcm, firstFrame, power);
  const double binHz = double(sampleRate) / SPECTRUM_WINDOW;
  std::vector<double> bands(BANDS, FLOOR_POWER);
  for (int b = 0; b < BANDS; ++b) {
    double low = LOWEST_EDGE_HZ * std::pow(2.0, b / 2.0);
    double high = LOWEST_EDGE_HZ * std::pow(2.0, (b + 1) / 2.0);
    // Low edge included, high edge not: a bin on a shared edge is summed once.
    for (size_t k = size_t(std::ceil(low / binHz)); k < SPECTRUM_BINS && k * binHz < high; ++k)
      bands[b] += power[k];
  }
  return bands;
}

}  // namespace

Masking measureMasking(const Pcm& self, const Pcm& other,
                       const std::vector<double>& noteOns, uint32_t sampleRate) {
  Masking masking;
  std::vector<double> leads;
  for (double seconds : noteOns) {
    size_t frame = static_cast<size_t>(seconds * sampleRate);
    std::vector<double> mine = bandPowers(self, frame, sampleRate);
    std::vector<double> theirs = bandPowers(other, frame, sampleRate);
    // If self is silent too, all bands tie and the first is taken.
    size_t loudest = static_cast<size_t>(std::max_element(mine.begin(), mine.end()) - mine.begin());
    ++masking.notes;
    if (theirs[loudest] < SILENT_POWER) {
      ++masking.alone;
      continue;
    }
    // Powers, hence 10 and not 20: four times the power leads by 6.02 dB, just unmasked.
    leads.push_back(10.0 * std::log10(mine[loudest] / theirs[loudest]));
  }
  if (leads.empty()) return masking;
  std::sort(leads.begin(), leads.end());
  // For an even count this is the upper middle: the third of four.
  masking.medianLead = leads[leads.size() / 2];
  masking.lowestLead = leads.front();
  masking.masked = static_cast<size_t>(
      std::count_if(leads.begin(), leads.end(), [](double lead) { return lead < MASKED_LEAD_DB; }));
  return masking;
}
