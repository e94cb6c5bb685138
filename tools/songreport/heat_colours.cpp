/*
 * Turns a level into a position from 0 to 1, finds the two ramp stops around it and blends each
 * channel linearly.
 */
#include "tools/songreport/heat_colours.h"

#include <cmath>

namespace {

struct Stop {
  double at;
  double r, g, b;
};

constexpr Stop RAMP[] = {{0.00, 0, 0, 0},     {0.25, 30, 20, 140}, {0.50, 190, 30, 60},
                         {0.75, 250, 170, 0}, {1.00, 255, 255, 230}};
constexpr int STOPS = sizeof RAMP / sizeof RAMP[0];

}  // namespace

void heatColour(double decibels, double floor, double top, uint8_t rgb[3]) {
  // Silence comes in as -infinity and takes the floor's colour, as does NaN.
  double t = std::isfinite(decibels) ? (decibels - floor) / (top - floor) : 0.0;
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  int i = 0;
  while (i + 2 < STOPS && t > RAMP[i + 1].at) ++i;
  // With floor -60 and top -6, -33 dB gives t = 0.5, i = 1 and u = 1: exactly the middle stop.
  double u = (t - RAMP[i].at) / (RAMP[i + 1].at - RAMP[i].at);
  rgb[0] = static_cast<uint8_t>(std::lround(RAMP[i].r + u * (RAMP[i + 1].r - RAMP[i].r)));
  rgb[1] = static_cast<uint8_t>(std::lround(RAMP[i].g + u * (RAMP[i + 1].g - RAMP[i].g)));
  rgb[2] = static_cast<uint8_t>(std::lround(RAMP[i].b + u * (RAMP[i + 1].b - RAMP[i].b)));
}
