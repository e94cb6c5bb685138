// A small bitmap font for the pictures' labels: digits, capital letters, '_' and '-',
// 3 x 5 pixels a glyph, drawn at a whole-number scale. Other characters draw as blanks;
// small letters draw as capitals.
#pragma once
#include <cstdint>
#include <string>
#include "tools/songreport/png_writer.h"

constexpr uint32_t GLYPH_WIDTH = 3;
constexpr uint32_t GLYPH_HEIGHT = 5;

// The width in pixels of `text` at `scale`, one glyph column of space between glyphs.
uint32_t textWidth(const std::string& text, uint32_t scale);
// Draws `text` with its top left corner at x, y; pixels outside the image are skipped.
void drawText(RgbImage& image, uint32_t x, uint32_t y, const std::string& text,
              const uint8_t rgb[3], uint32_t scale);
