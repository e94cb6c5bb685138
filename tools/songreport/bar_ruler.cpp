#include "tools/songreport/bar_ruler.h"

namespace {

constexpr uint8_t BACKGROUND[3] = {24, 24, 24};
constexpr uint8_t TICK[3] = {200, 200, 200};
constexpr uint32_t SHORT_TICK = 3;

}  // namespace

void drawBarRuler(RgbImage& image, uint32_t top, uint32_t bars, uint32_t barPixels) {
  fillRect(image, 0, top, image.width, RULER_HEIGHT, BACKGROUND);
  for (uint32_t bar = 0; bar <= bars; ++bar) {
    uint32_t height = bar % BARS_PER_PHRASE == 0 ? RULER_HEIGHT : SHORT_TICK;
    uint32_t x = bar * barPixels;
    fillRect(image, x == image.width ? x - 1 : x, top, 1, height, TICK);
  }
}
