// The strip under each picture that marks the bars: a short tick every bar, a long one
// every eight with the bar's number under it, so sections can be told apart and found.
#pragma once
#include <cstdint>
#include "tools/songreport/png_writer.h"

constexpr uint32_t RULER_HEIGHT = 20;
constexpr uint32_t BARS_PER_PHRASE = 8;

// The ruler's bar 1 starts at x = left.
void drawBarRuler(RgbImage& image, uint32_t top, uint32_t bars, uint32_t barPixels,
                  uint32_t left = 0);
