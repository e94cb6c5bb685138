// The per-bar level of each instrument as a lane chart: one lane per instrument slot,
// top to bottom, and the mix in the bottom lane; one cell per bar, its colour the bar's
// RMS level. Each lane is named at its left, the bars are numbered under the chart.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "tools/songreport/png_writer.h"

// barDbfs[lane][bar]: the RMS in dBFS of each lane's bars (the mix last); labels[lane]
// the name written beside it.
RgbImage drawLaneChart(const std::vector<std::vector<double>>& barDbfs,
                       const std::vector<std::string>& labels, uint32_t barPixels);
// The width of the label column drawLaneChart puts left of the bars.
uint32_t laneLabelWidth(const std::vector<std::string>& labels);
