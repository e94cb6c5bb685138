/*
 * Pins down how the bit reader turns bytes into bits and fields, and how it owns its data.
 * Initialising copies the source bytes; reads then advance through that copy, lowest bit first,
 * and yield zeros once it runs out; releasing empties the buffer. A copy that cannot be made
 * leaves an empty stream to read from.
 */
#include "player/bit_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Ties release to scope, so the copy is freed even when a test returns early.
struct Reader {
  Reader(const void* data, uint32_t size) { initBitReader(reader, data, size); }
  ~Reader() { releaseBitReader(reader); }
  BitReader reader;
};

TEST(BitReader, ReadsEachByteLeastSignificantBitFirst) {
  const uint8_t bytes[] = {0xA5, 0x01};
  Reader r(bytes, sizeof bytes);
  const bool expected[] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
  for (bool bit : expected) EXPECT_EQ(readBit(r.reader), bit);
}

TEST(BitReader, FieldsAreLittleEndianAndMayStraddleBytes) {
  const uint8_t bytes[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFE, 0b10110110, 0b00000001};
  Reader r(bytes, sizeof bytes);
  EXPECT_EQ(readU16(r.reader), 0x1234u);
  EXPECT_EQ(readU32(r.reader), 0x12345678u);
  EXPECT_EQ(readU8(r.reader), 0xFEu);
  // The k-th bit read becomes bit k of the value.
  EXPECT_EQ(readBits(r.reader, 3), 0b110u);
  // The three bits read before came from the low end of 0b10110110, leaving 10110. The sixth bit
  // is the lowest of the next byte, a 1, and lands on top: 0b110110.
  EXPECT_EQ(readBits(r.reader, 6), 0b110110u);
}

TEST(BitReader, ReadsItsOwnCopyOfTheBytes) {
  std::vector<uint8_t> bytes = {0x11, 0x22};
  Reader r(bytes.data(), 2);
  EXPECT_EQ(r.reader.bytes.elementSize, 1u);
  EXPECT_EQ(r.reader.bytes.count, 2u);
  EXPECT_EQ(r.reader.bitIndex, 8u);
  EXPECT_EQ(r.reader.bytePosition, 0u);
  // Overwrites the source after the copy was taken; a reader that had kept the pointer could not
  // be relied on to return 0x2211.
  bytes.assign(2, 0xFF);
  bytes.shrink_to_fit();
  EXPECT_EQ(readU16(r.reader), 0x2211u);
}

TEST(BitReader, ReadsZerosPastTheEndOfItsBytes) {
  const uint8_t bytes[] = {0xFF};
  Reader r(bytes, 1);
  EXPECT_EQ(readU8(r.reader), 0xFFu);
  EXPECT_EQ(readU32(r.reader), 0u);
  EXPECT_EQ(readU16(r.reader), 0u);
}

TEST(BitReader, EmptyInputStartsClearAndReadsZeros) {
  const uint8_t bytes[] = {0xFF};
  for (auto [data, size] : {std::pair<const void*, uint32_t>{nullptr, 4},
                            std::pair<const void*, uint32_t>{bytes, 0}}) {
    Reader r(data, size);
    EXPECT_EQ(r.reader.bytes.count, 0u);
    EXPECT_EQ(r.reader.bytes.data, nullptr);
    EXPECT_EQ(r.reader.bitIndex, 0u);
    EXPECT_EQ(r.reader.bytePosition, 0u);
    EXPECT_EQ(r.reader.currentByte, 0u);
    EXPECT_EQ(readU32(r.reader), 0u);
  }
}

// Bytes of address space the process uses now.
uint64_t addressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string key;
  uint64_t kilobytes = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kilobytes;
      break;
    }
  }
  // VmSize is given in kB. Without that entry the result is 0, which the test below asserts
  // against.
  return kilobytes * 1024;
}

TEST(BitReader, WithoutRoomForItsCopyReadsAnEmptyStream) {
  const uint8_t bytes[] = {0xFF, 0xFF};
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit tight = saved;
  // Leaves 256 MiB above present use, against the 3.75 GiB requested below.
  tight.rlim_cur = addressSpaceInUse() + (256u << 20);
  ASSERT_GT(addressSpaceInUse(), 0u);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  // Far more bytes than the address space left: the copy cannot be made.
  BitReader reader;
  initBitReader(reader, bytes, 0xF0000000u);
  const uint32_t first = readU32(reader);
  // The limit is lifted before the expectations, since reporting a failure may itself need memory.
  setrlimit(RLIMIT_AS, &saved);
  EXPECT_EQ(reader.bytes.count, 0u);
  EXPECT_EQ(first, 0u);
  releaseBitReader(reader);
}

TEST(BitReader, ReleaseGivesTheCopyBack) {
  const uint8_t bytes[] = {1, 2, 3};
  BitReader reader;
  initBitReader(reader, bytes, 3);
  releaseBitReader(reader);
  EXPECT_EQ(reader.bytes.data, nullptr);
  EXPECT_EQ(reader.bytes.count, 0u);
  EXPECT_EQ(reader.bytes.capacity, 0u);
}

}  // namespace
