// The colour ramp of the pictures: black through blue, red and yellow to white.
#pragma once
#include <cstdint>

// Colour of a level in decibels between floor (black) and top (white), clamped.
void heatColour(double decibels, double floor, double top, uint8_t rgb[3]);
