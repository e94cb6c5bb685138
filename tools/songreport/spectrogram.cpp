/*
 * Turns a render into a picture with time running across and frequency rising on a logarithmic
 * scale. Each pixel column sums the power of the spectrum windows that start in it, and each row
 * takes the strongest bin of its band and colours it by its mean level in dB. The bar ruler is
 * drawn last, with extra image height set aside for it.
 */
#include "tools/songreport/spectrogram.h"

#include <cmath>

#include "tools/songreport/bar_ruler.h"
#include "tools/songreport/heat_colours.h"
#include "tools/songreport/spectrum.h"

namespace {

constexpr uint32_t HOP = SPECTRUM_WINDOW / 2;
constexpr uint32_t HEIGHT = 360;
constexpr double LOWEST_HZ = 30.0;
constexpr double HIGHEST_HZ = 20000.0;
constexpr double FLOOR_DB = -105.0;
constexpr double TOP_DB = 0.0;

}  // namespace

RgbImage drawSpectrogram(const Pcm& pcm, const SpectrogramLayout& layout) {
  const uint32_t width = layout.bars * layout.barPixels;
  RgbImage image = makeImage(width, HEIGHT + RULER_HEIGHT);
  const double framesPerPixel = layout.barSeconds * layout.sampleRate / layout.barPixels;
  const double binHz = double(layout.sampleRate) / SPECTRUM_WINDOW;

  for (uint32_t column = 0; column < width; ++column) {
    // Averages the windows that start within the column: one at least.
    size_t first = static_cast<size_t>(column * framesPerPixel);
    size_t end = static_cast<size_t>((column + 1) * framesPerPixel);
    std::vector<double> power(SPECTRUM_BINS, 0.0);
    uint32_t windows = 0;
    // The first window is taken unconditionally, which also keeps the division by windows below
    // from dividing by zero.
    for (size_t at = first; windows == 0 || at < end; at += HOP, ++windows)
      addPowerSpectrum(pcm, at, power);

    for (uint32_t row = 0; row < HEIGHT; ++row) {
      // The row's band on the logarithmic axis, top row highest; its loudest bin.
      double low = LOWEST_HZ * std::pow(HIGHEST_HZ / LOWEST_HZ, double(HEIGHT - 1 - row) / HEIGHT);
      // A row's high is the low of the row above it: the bottom row starts at 30 Hz and the top
      // one ends at 20000 Hz.
      double high = LOWEST_HZ * std::pow(HIGHEST_HZ / LOWEST_HZ, double(HEIGHT - row) / HEIGHT);
      size_t k0 = static_cast<size_t>(std::floor(low / binHz));
      // Rounding outwards gives a band narrower than one bin something to show; neighbouring low
      // rows may then share bins.
      size_t k1 = static_cast<size_t>(std::ceil(high / binHz));
      double loudest = 0.0;
      for (size_t k = k0; k <= k1 && k < power.size(); ++k)
        if (power[k] > loudest) loudest = power[k];
      uint8_t rgb[3];
      heatColour(10.0 * std::log10(loudest / windows), FLOOR_DB, TOP_DB, rgb);
      setPixel(image, column, row, rgb);
    }
  }
  drawBarRuler(image, HEIGHT, layout.bars, layout.barPixels);
  return image;
}
