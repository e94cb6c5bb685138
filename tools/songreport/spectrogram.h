// The spectrogram of a whole render: time across (a fixed number of pixels a bar),
// frequency up on a logarithmic scale, level as colour.
#pragma once
#include <cstdint>
#include <vector>
#include "tools/songreport/pcm.h"
#include "tools/songreport/png_writer.h"

struct SpectrogramLayout {
  uint32_t sampleRate;
  double barSeconds;
  uint32_t bars;
  uint32_t barPixels;
};

RgbImage drawSpectrogram(const Pcm& pcm, const SpectrogramLayout& layout);
