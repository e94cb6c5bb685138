/*
 * Builds the header in a local array and passes it, the samples and the size patches to the
 * platform's file calls. Nothing is remembered here between calls, so the file position carries
 * the state: header first, then samples, then closing, which takes the position it finds as the
 * file's length. Each step reports only its own success, and the caller has to combine the
 * results.
 */
#include "app/wav_writer.h"

#include "runtime/bytes.h"

namespace {

constexpr uint32_t WAV_SAMPLE_RATE = 44100;
constexpr uint16_t WAV_CHANNELS = 2;
constexpr uint16_t WAV_BITS_PER_SAMPLE = 16;
constexpr uint16_t WAV_FRAME_BYTES = WAV_CHANNELS * WAV_BITS_PER_SAMPLE / 8;
constexpr uint32_t WAV_FORMAT_CHUNK_BYTES = 16;
constexpr uint16_t WAV_FORMAT_PCM = 1;
constexpr uint32_t TAG_BYTES = 4;
constexpr int64_t RIFF_SIZE_OFFSET = 4;
constexpr int64_t DATA_SIZE_OFFSET = 40;
// The RIFF size counts the file from offset 8, past the tag and the size itself.
constexpr uint64_t RIFF_SIZE_EXCLUDED = 8;

// Shifting puts the low byte first, as RIFF requires, whatever the host's byte order.
void putU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void putU32(uint8_t* at, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void putTag(uint8_t* at, const char* tag) {
  copyString(reinterpret_cast<char*>(at), tag, TAG_BYTES);
}

// Leaves the position just after the patched field, so the file's length has to be read before the
// first call.
bool writeSizeAt(FileHandle file, int64_t offset, uint32_t value) {
  uint8_t bytes[4];
  putU32(bytes, value);
  return platformSeekFile(file, offset, SEEK_FROM_START) == offset &&
         platformWriteFile(file, bytes, sizeof bytes);
}

// Inlined into the file writer, so that the player program, which never calls
// fillWavHeader, links no second copy of it (its size is counted to the byte).
[[gnu::always_inline]] inline void putHeader(uint8_t* header, uint32_t dataBytes) {
  putTag(header + 0, "RIFF");
  // For one second of sound, 176400 data bytes, this gives 176436; for the provisional 0 it gives
  // 36.
  putU32(header + RIFF_SIZE_OFFSET,
         static_cast<uint32_t>(dataBytes + WAV_HEADER_BYTES - RIFF_SIZE_EXCLUDED));
  putTag(header + 8, "WAVE");
  putTag(header + 12, "fmt ");
  putU32(header + 16, WAV_FORMAT_CHUNK_BYTES);
  putU16(header + 20, WAV_FORMAT_PCM);
  putU16(header + 22, WAV_CHANNELS);
  putU32(header + 24, WAV_SAMPLE_RATE);
  putU32(header + 28, WAV_SAMPLE_RATE * WAV_FRAME_BYTES);
  putU16(header + 32, WAV_FRAME_BYTES);
  putU16(header + 34, WAV_BITS_PER_SAMPLE);
  putTag(header + 36, "data");
  putU32(header + DATA_SIZE_OFFSET, dataBytes);
}

}  // namespace

void fillWavHeader(uint8_t* header, uint32_t dataBytes) { putHeader(header, dataBytes); }

FileHandle createWavFile(const char* name, bool* headerWritten) {
  FileHandle file = platformCreateNewFile(name);
  const bool written = writeWavHeader(file);
  // The handle is returned even after a short header, so the caller still has to close it.
  if (headerWritten) *headerWritten = written;
  return file;
}

bool writeWavHeader(FileHandle file) {
  uint8_t header[WAV_HEADER_BYTES];
  // Both sizes are patched on closing.
  putHeader(header, 0);
  bool written = platformWriteFile(file, header, WAV_HEADER_BYTES);
  // The flush stands first so that it runs even when the write failed.
  return platformFlushFile(file) && written;
}

bool writeWavSamples(FileHandle file, const int16_t* samples, uint32_t count) {
  // Split so that each write's byte count fits 32 bits even for the largest count.
  constexpr uint32_t MAX_VALUES_PER_WRITE = 0x40000000;
  const int16_t* next = samples;
  uint32_t left = count;
  bool written = file != INVALID_FILE;
  while (written && left > 0) {
    // A full piece is 2^31 bytes; a count of 0xFFFFFFFF takes four writes, the last of 0x3FFFFFFF
    // values.
    uint32_t values = minU32(left, MAX_VALUES_PER_WRITE);
    written = platformWriteFile(file, next, values * 2);
    next += values;
    left -= values;
  }
  return written;
}

bool closeWavFile(FileHandle file) {
  int64_t length = platformSeekFile(file, 0, SEEK_FROM_CURRENT);
  // The first test also rejects a negative result from a failed seek, before the unsigned
  // subtraction could wrap.
  bool fits = length >= static_cast<int64_t>(WAV_HEADER_BYTES) &&
              static_cast<uint64_t>(length) - RIFF_SIZE_EXCLUDED <= 0xFFFFFFFFu;
  bool patched = fits &&
                 writeSizeAt(file, DATA_SIZE_OFFSET, static_cast<uint32_t>(length - WAV_HEADER_BYTES)) &&
                 writeSizeAt(file, RIFF_SIZE_OFFSET, static_cast<uint32_t>(length - RIFF_SIZE_EXCLUDED));
  // Runs whether or not the patches succeeded, so the handle is given up on every path.
  bool closed = platformCloseFile(file);
  return patched && closed;
}
