// A minimal PNG writer: 8-bit RGB, no interlace, zlib-compressed rows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // rows top to bottom, three bytes a pixel
};

RgbImage makeImage(uint32_t width, uint32_t height);
void setPixel(RgbImage& image, uint32_t x, uint32_t y, const uint8_t rgb[3]);
void fillRect(RgbImage& image, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint8_t rgb[3]);
// The PNG file's bytes; empty when compression fails.
std::vector<uint8_t> encodePng(const RgbImage& image);
