// Reads the song stream least significant bit first from its own copy of the bytes.
#pragma once
#include <cstdint>
#include "runtime/dyn_array.h"

struct BitReader {
  DynArray bytes;
  uint32_t bytePosition;
  uint32_t bitIndex;    // 0..8; 8 means the current byte is used up
  uint8_t currentByte;
};

void initBitReader(BitReader& reader, const void* data, uint32_t size);
void releaseBitReader(BitReader& reader);
bool readBit(BitReader& reader);
uint32_t readBits(BitReader& reader, uint32_t count);   // 1..32
uint8_t readU8(BitReader& reader);
uint16_t readU16(BitReader& reader);
uint32_t readU32(BitReader& reader);
