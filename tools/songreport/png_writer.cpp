/*
 * Keeps an RGB image in one flat byte vector and turns it into a PNG file in memory. Drawing goes
 * through setPixel, which does the clipping but trusts that pixels matches width and height, as
 * makeImage sets it up. encodePng puts a filter byte before each row, compresses all rows as one
 * zlib stream and stores that in a single data chunk.
 */
#include "tools/songreport/png_writer.h"

#include <zlib.h>

namespace {

constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t BIT_DEPTH = 8;
constexpr uint8_t COLOUR_TYPE_RGB = 2;
constexpr uint8_t FILTER_NONE = 0;

void put32(std::vector<uint8_t>& out, uint32_t value) {
  // Most significant byte first, as PNG stores its integers: 258 becomes 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Length, type, data, then the CRC over type and data.
void putChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The checksum starts at typeAt because the four length bytes before it do not belong to it.
  uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  put32(out, static_cast<uint32_t>(crc));
}

}  // namespace

RgbImage makeImage(uint32_t width, uint32_t height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  // Widening width first keeps the product out of 32-bit arithmetic. The image starts out black.
  image.pixels.assign(size_t{width} * height * 3, 0);
  return image;
}

void setPixel(RgbImage& image, uint32_t x, uint32_t y, const uint8_t rgb[3]) {
  if (x >= image.width || y >= image.height) return;
  uint8_t* p = &image.pixels[(size_t{y} * image.width + x) * 3];
  p[0] = rgb[0];
  p[1] = rgb[1];
  p[2] = rgb[2];
}

void fillRect(RgbImage& image, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint8_t rgb[3]) {
  for (uint32_t row = y; row < y + h; ++row)
    for (uint32_t col = x; col < x + w; ++col) setPixel(image, col, row, rgb);
}

std::vector<uint8_t> encodePng(const RgbImage& image) {
  std::vector<uint8_t> raw;
  raw.reserve((size_t{image.width} * 3 + 1) * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    raw.push_back(FILTER_NONE);
    auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(size_t{y} * image.width * 3);
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(image.width) * 3);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  // packedSize goes in as the buffer's capacity and comes back as the bytes used, hence the resize
  // afterwards.
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    return {};
  packed.resize(packedSize);

  std::vector<uint8_t> header;
  put32(header, image.width);
  put32(header, image.height);
  // The zeros stand for the compression method, the filter method and no interlacing; they bring
  // the header to its required 13 bytes.
  header.insert(header.end(), {BIT_DEPTH, COLOUR_TYPE_RGB, 0, 0, 0});

  std::vector<uint8_t> png(SIGNATURE, SIGNATURE + sizeof SIGNATURE);
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", packed);
  putChunk(png, "IEND", {});
  return png;
}
