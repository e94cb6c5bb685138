/*
 * Draws short labels into an RgbImage from glyphs packed into 15 bits each. drawText looks up the
 * bits of each character, tests them one by one and paints each set bit as a square block through
 * fillRect. textWidth uses the same pitch of four columns, so a caller can work out a label's
 * place before drawing it.
 */
#include "tools/songreport/pixel_font.h"

#include <cctype>

namespace {

// Five rows of three pixels, top row first, the left pixel the high bit.
constexpr uint16_t glyph(int r0, int r1, int r2, int r3, int r4) {
  // Each row is one octal digit of three bits: r0 lands in bits 14 to 12, r4 in bits 2 to 0.
  return static_cast<uint16_t>(r0 << 12 | r1 << 9 | r2 << 6 | r3 << 3 | r4);
}

constexpr uint16_t DIGITS[10] = {
    glyph(07, 05, 05, 05, 07), glyph(02, 06, 02, 02, 07), glyph(07, 01, 07, 04, 07),
    glyph(07, 01, 07, 01, 07), glyph(05, 05, 07, 01, 01), glyph(07, 04, 07, 01, 07),
    glyph(07, 04, 07, 05, 07), glyph(07, 01, 01, 01, 01), glyph(07, 05, 07, 05, 07),
    glyph(07, 05, 07, 01, 07)};

constexpr uint16_t LETTERS[26] = {
    glyph(02, 05, 07, 05, 05), glyph(06, 05, 06, 05, 06), glyph(03, 04, 04, 04, 03),
    glyph(06, 05, 05, 05, 06), glyph(07, 04, 06, 04, 07), glyph(07, 04, 06, 04, 04),
    glyph(03, 04, 05, 05, 03), glyph(05, 05, 07, 05, 05), glyph(07, 02, 02, 02, 07),
    glyph(01, 01, 01, 05, 02), glyph(05, 05, 06, 05, 05), glyph(04, 04, 04, 04, 07),
    glyph(05, 07, 07, 05, 05), glyph(06, 05, 05, 05, 05), glyph(02, 05, 05, 05, 02),
    glyph(06, 05, 06, 04, 04), glyph(02, 05, 05, 06, 03), glyph(06, 05, 06, 05, 05),
    glyph(03, 04, 02, 01, 06), glyph(07, 02, 02, 02, 02), glyph(05, 05, 05, 05, 07),
    glyph(05, 05, 05, 05, 02), glyph(05, 05, 07, 07, 05), glyph(05, 05, 02, 05, 05),
    glyph(05, 05, 02, 02, 02), glyph(07, 01, 02, 04, 07)};

uint16_t glyphOf(char c) {
  // The inner cast matters because toupper is undefined for negative char values other than EOF.
  unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
  if (u >= '0' && u <= '9') return DIGITS[u - '0'];
  if (u >= 'A' && u <= 'Z') return LETTERS[u - 'A'];
  if (u == '_') return glyph(0, 0, 0, 0, 07);
  if (u == '-') return glyph(0, 0, 07, 0, 0);
  return 0;
}

}  // namespace

uint32_t textWidth(const std::string& text, uint32_t scale) {
  if (text.empty()) return 0;
  // Three characters at scale 2 take (3 * 4 - 1) * 2 = 22 pixels, as the last glyph has no gap
  // after it. Empty text has to return earlier, since 0 - 1 would wrap.
  return static_cast<uint32_t>(text.size() * (GLYPH_WIDTH + 1) - 1) * scale;
}

void drawText(RgbImage& image, uint32_t x, uint32_t y, const std::string& text,
              const uint8_t rgb[3], uint32_t scale) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint16_t bits = glyphOf(text[i]);
    uint32_t left = x + static_cast<uint32_t>(i) * (GLYPH_WIDTH + 1) * scale;
    for (uint32_t row = 0; row < GLYPH_HEIGHT; ++row) {
      for (uint32_t column = 0; column < GLYPH_WIDTH; ++column) {
        // The top left pixel is bit 4 * 3 + 2 = 14, the bottom right one bit 0.
        if (!(bits >> ((GLYPH_HEIGHT - 1 - row) * GLYPH_WIDTH + (GLYPH_WIDTH - 1 - column)) & 1)) continue;
        uint32_t px = left + column * scale, py = y + row * scale;
        // A block that would cross the right or bottom edge is dropped whole, not cut.
        if (px + scale > image.width || py + scale > image.height) continue;
        fillRect(image, px, py, scale, scale, rgb);
      }
    }
  }
}
