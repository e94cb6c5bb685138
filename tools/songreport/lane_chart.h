// The per-bar level of each instrument as a lane chart: one lane per instrument slot,
// top to bottom, and the mix in the bottom lane; one cell per bar, its colour the bar's
// RMS level.
#pragma once
#include <cstdint>
#include <vector>
#include "tools/songreport/png_writer.h"

// barDbfs[lane][bar]: the RMS in dBFS of each lane's bars (the mix last).
RgbImage drawLaneChart(const std::vector<std::vector<double>>& barDbfs, uint32_t barPixels);
