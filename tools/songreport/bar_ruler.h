// The strip under each picture that marks the bars: a short tick every bar, a long one
// every eight, so sections can be told apart without a caption.
#pragma once
#include <cstdint>
#include "tools/songreport/png_writer.h"

constexpr uint32_t RULER_HEIGHT = 8;
constexpr uint32_t BARS_PER_PHRASE = 8;

void drawBarRuler(RgbImage& image, uint32_t top, uint32_t bars, uint32_t barPixels);
