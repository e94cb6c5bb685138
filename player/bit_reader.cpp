#include "player/bit_reader.h"

#include "runtime/bytes.h"

namespace {
constexpr uint32_t BITS_PER_BYTE = 8;
}

void initBitReader(BitReader& reader, const void* data, uint32_t size) {
  init(reader.bytes, 1);
  reader.bytePosition = 0;
  reader.bitIndex = 0;
  reader.currentByte = 0;
  if (data != nullptr && size != 0) {
    resize(reader.bytes, size);
    // Without room for the copy the stream stays empty and reads as zero bytes.
    if (reader.bytes.count == size) {
      copyBytes(reader.bytes.data, data, size);
      reader.bitIndex = BITS_PER_BYTE;
    }
  }
}

void releaseBitReader(BitReader& reader) { release(reader.bytes); }

bool readBit(BitReader& reader) {
  if (reader.bitIndex == BITS_PER_BYTE) {
    // Past the end of the copy the stream reads as zero bytes instead of whatever
    // memory follows it.
    uint8_t next = 0;
    if (reader.bytePosition < reader.bytes.count) {
      next = elements<uint8_t>(reader.bytes)[reader.bytePosition];
    }
    reader.currentByte = next;
    ++reader.bytePosition;
    reader.bitIndex = 0;
  }
  bool bit = (reader.currentByte >> reader.bitIndex) & 1u;
  ++reader.bitIndex;
  return bit;
}

uint32_t readBits(BitReader& reader, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t k = 0; k < count; ++k) {
    if (readBit(reader)) value |= 1u << k;
  }
  return value;
}

uint8_t readU8(BitReader& reader) { return static_cast<uint8_t>(readBits(reader, 8)); }
uint16_t readU16(BitReader& reader) { return static_cast<uint16_t>(readBits(reader, 16)); }
uint32_t readU32(BitReader& reader) { return readBits(reader, 32); }
