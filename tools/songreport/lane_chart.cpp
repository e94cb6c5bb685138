/*
 * Sizes the image from the label column, the bar count and the lane count, fills the backgrounds,
 * then paints the lanes downwards with a running y and puts the bar ruler beneath them. The label
 * column's width is also the ruler's left offset, which keeps its ticks on the cell edges.
 */
#include "tools/songreport/lane_chart.h"

#include "tools/songreport/bar_ruler.h"
#include "tools/songreport/heat_colours.h"
#include "tools/songreport/pixel_font.h"

namespace {

constexpr uint32_t LANE_HEIGHT = 14;
constexpr uint32_t LANE_GAP = 2;
constexpr uint32_t MIX_GAP = 6;      // sets the mix lane apart from the instruments
constexpr double FLOOR_DB = -60.0;
constexpr double TOP_DB = -6.0;
constexpr uint8_t GAP_COLOUR[3] = {60, 60, 60};
constexpr uint8_t LABEL_BACKGROUND[3] = {24, 24, 24};
constexpr uint8_t LABEL_COLOUR[3] = {220, 220, 220};
constexpr uint32_t LABEL_SCALE = 2;
constexpr uint32_t LABEL_MARGIN = 4;

}  // namespace

uint32_t laneLabelWidth(const std::vector<std::string>& labels) {
  uint32_t widest = 0;
  for (const std::string& label : labels) {
    uint32_t width = textWidth(label, LABEL_SCALE);
    if (width > widest) widest = width;
  }
  return widest + 2 * LABEL_MARGIN;
}

RgbImage drawLaneChart(const std::vector<std::vector<double>>& barDbfs,
                       const std::vector<std::string>& labels, uint32_t barPixels) {
  const uint32_t lanes = static_cast<uint32_t>(barDbfs.size());
  // The first lane sets the bar count, and the cell loop reads that many values from every lane,
  // so no lane may be shorter.
  const uint32_t bars = lanes == 0 ? 0 : static_cast<uint32_t>(barDbfs[0].size());
  // Three lanes take 3 * 16 + 6 = 54 pixels, with the last one starting at y = 38.
  const uint32_t lanesHeight = lanes * (LANE_HEIGHT + LANE_GAP) + MIX_GAP;
  const uint32_t left = laneLabelWidth(labels);
  RgbImage image = makeImage(left + bars * barPixels, lanesHeight + RULER_HEIGHT);
  fillRect(image, 0, 0, left, lanesHeight, LABEL_BACKGROUND);
  fillRect(image, left, 0, image.width - left, lanesHeight, GAP_COLOUR);
  uint32_t y = 0;
  for (uint32_t lane = 0; lane < lanes; ++lane) {
    if (lane + 1 == lanes) y += MIX_GAP;
    // A lane without a label is still drawn, just unnamed.
    if (lane < labels.size())
      drawText(image, LABEL_MARGIN, y + (LANE_HEIGHT - GLYPH_HEIGHT * LABEL_SCALE) / 2, labels[lane],
               LABEL_COLOUR, LABEL_SCALE);
    for (uint32_t bar = 0; bar < bars; ++bar) {
      uint8_t rgb[3];
      heatColour(barDbfs[lane][bar], FLOOR_DB, TOP_DB, rgb);
      // One dark pixel between bars keeps repeated levels countable.
      fillRect(image, left + bar * barPixels, y, barPixels - 1, LANE_HEIGHT, rgb);
    }
    y += LANE_HEIGHT + LANE_GAP;
  }
  drawBarRuler(image, lanesHeight, bars, barPixels, left);
  return image;
}
