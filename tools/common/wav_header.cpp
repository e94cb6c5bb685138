/*
 * Builds the header from the number of sample values alone, so a tool has to know the length
 * before writing it.
 */
#include "tools/common/wav_header.h"

#include <cstring>

#include "app/song_player.h"
#include "app/wav_writer.h"

std::vector<uint8_t> wavHeader(uint64_t sampleValues) {
  const uint32_t dataBytes = static_cast<uint32_t>(sampleValues * 2);
  std::vector<uint8_t> header(WAV_HEADER_BYTES);
  // Stores a value lowest byte first, as WAV requires.
  auto put = [&](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) header[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  std::memcpy(header.data(), "RIFF", 4);
  // Counts what follows the first 8 bytes: 100 values give 200 + 44 - 8 = 236.
  put(4, dataBytes + WAV_HEADER_BYTES - 8, 4);
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);  // PCM
  put(22, 2, 2);
  put(24, OUTPUT_SAMPLE_RATE, 4);
  put(28, OUTPUT_SAMPLE_RATE * 4, 4);
  put(32, 4, 2);
  put(34, 16, 2);
  std::memcpy(header.data() + 36, "data", 4);
  put(40, dataBytes, 4);
  return header;
}
