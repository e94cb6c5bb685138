/*
 * Fills a strip across the whole image width, then places bars + 1 ticks, so the end of the last
 * bar is marked too but gets no number.
 */
#include "tools/songreport/bar_ruler.h"

#include <string>

#include "tools/songreport/pixel_font.h"

namespace {

constexpr uint8_t BACKGROUND[3] = {24, 24, 24};
constexpr uint8_t TICK[3] = {200, 200, 200};
constexpr uint32_t SHORT_TICK = 3;
constexpr uint32_t LONG_TICK = 8;
constexpr uint32_t NUMBER_SCALE = 2;
constexpr uint32_t NUMBER_TOP = LONG_TICK + 1;

}  // namespace

void drawBarRuler(RgbImage& image, uint32_t top, uint32_t bars, uint32_t barPixels, uint32_t left) {
  fillRect(image, 0, top, image.width, RULER_HEIGHT, BACKGROUND);
  for (uint32_t bar = 0; bar <= bars; ++bar) {
    bool phrase = bar % BARS_PER_PHRASE == 0;
    uint32_t x = left + bar * barPixels;
    // Four bars of 10 pixels from left 0 end at x = 40; in a 40-pixel image that tick moves to
    // column 39.
    fillRect(image, x == image.width ? x - 1 : x, top, 1, phrase ? LONG_TICK : SHORT_TICK, TICK);
    // The number of the bar that starts at the long tick.
    if (phrase && bar < bars) drawText(image, x + 2, top + NUMBER_TOP, std::to_string(bar + 1), TICK, NUMBER_SCALE);
  }
}
