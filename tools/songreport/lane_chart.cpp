#include "tools/songreport/lane_chart.h"

#include "tools/songreport/bar_ruler.h"
#include "tools/songreport/heat_colours.h"

namespace {

constexpr uint32_t LANE_HEIGHT = 14;
constexpr uint32_t LANE_GAP = 2;
constexpr uint32_t MIX_GAP = 6;      // sets the mix lane apart from the instruments
constexpr double FLOOR_DB = -60.0;
constexpr double TOP_DB = -6.0;
constexpr uint8_t GAP_COLOUR[3] = {60, 60, 60};

}  // namespace

RgbImage drawLaneChart(const std::vector<std::vector<double>>& barDbfs, uint32_t barPixels) {
  const uint32_t lanes = static_cast<uint32_t>(barDbfs.size());
  const uint32_t bars = lanes == 0 ? 0 : static_cast<uint32_t>(barDbfs[0].size());
  const uint32_t lanesHeight = lanes * (LANE_HEIGHT + LANE_GAP) + MIX_GAP;
  RgbImage image = makeImage(bars * barPixels, lanesHeight + RULER_HEIGHT);
  fillRect(image, 0, 0, image.width, lanesHeight, GAP_COLOUR);
  uint32_t y = 0;
  for (uint32_t lane = 0; lane < lanes; ++lane) {
    if (lane + 1 == lanes) y += MIX_GAP;
    for (uint32_t bar = 0; bar < bars; ++bar) {
      uint8_t rgb[3];
      heatColour(barDbfs[lane][bar], FLOOR_DB, TOP_DB, rgb);
      // One dark pixel between bars keeps repeated levels countable.
      fillRect(image, bar * barPixels, y, barPixels - 1, LANE_HEIGHT, rgb);
    }
    y += LANE_HEIGHT + LANE_GAP;
  }
  drawBarRuler(image, lanesHeight, bars, barPixels);
  return image;
}
