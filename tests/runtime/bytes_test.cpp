/*
 * Checks that the byte helpers write exactly the range they are given and nothing beside it. The
 * tests of filling and copying first flood a larger buffer with a marker, run the helper on part
 * of it, and then look at the bytes inside and outside that part. Short lengths are tried one by
 * one at several offsets, so that the boundaries between wide and single-byte stores are crossed.
 * The remaining tests use small tables or single calls for overlap, comparison, zero padding and
 * unsigned order.
 */
#include "runtime/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The marker must differ from all data the tests write, or a stray write could pass unnoticed. The
// copy pattern i * 7 + 1 does not produce it for the 48 indices used.
constexpr uint8_t SENTINEL = 0xEE;

TEST(FillBytes, EveryLengthAndOffsetFillsExactlyTheRange) {
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t n = 0; n <= 40; ++n) {   // every mix of 16-byte, 4-byte and single stores
      // The furthest range ends at 3 + 40 = 43, which leaves at least five marker bytes behind it
      // to catch an overrun.
      uint8_t buffer[48];
      std::memset(buffer, SENTINEL, sizeof buffer);
      fillBytes(buffer + offset, 0x1234ABCDu, n);  // only the low byte counts
      for (size_t i = 0; i < sizeof buffer; ++i) {
        const bool inside = i >= offset && i < offset + n;
        EXPECT_EQ(buffer[i], inside ? 0xCD : SENTINEL) << "offset " << offset << " n " << n
                                                       << " byte " << i;
      }
    }
  }
}

TEST(ClearStruct, ZeroesTheWholeRecord) {
  struct Record {
    uint32_t a;
    uint8_t b[7];
    double c;
  } record;
  // Dirtying the whole object also covers the padding that alignment puts between b and c, so the
  // memcmp below sees padding that was not cleared.
  std::memset(&record, 0xFF, sizeof record);
  clearStruct(record);
  const uint8_t zeros[sizeof(Record)] = {};
  EXPECT_EQ(std::memcmp(&record, zeros, sizeof record), 0);
}

TEST(CopyBytes, CopiesForwardAndNothingForZero) {
  const char source[] = "abcdefgh";
  char target[10];
  std::memset(target, '.', sizeof target);
  copyBytes(target, source, 0);
  EXPECT_EQ(std::string(target, 10), "..........");
  copyBytes(target + 1, source, 5);
  EXPECT_EQ(std::string(target, 10), ".abcde....");

  // Every length up to two 16-byte moves and a tail, at every offset of both sides.
  uint8_t from[48];
  // Multiplying by an odd number keeps the 48 bytes distinct modulo 256, so a copy shifted by even
  // one position is noticed.
  for (size_t i = 0; i < sizeof from; ++i) from[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t n = 0; n <= 40; ++n) {
      uint8_t to[48];
      std::memset(to, SENTINEL, sizeof to);
      // The source offset runs against the target offset (0 with 3, 1 with 2, and so on), so the
      // two sides are never equally aligned.
      copyBytes(to + offset, from + (3 - offset), n);
      for (size_t i = 0; i < sizeof to; ++i) {
        const bool inside = i >= offset && i < offset + n;
        EXPECT_EQ(to[i], inside ? from[i - offset + (3 - offset)] : SENTINEL)
            << "offset " << offset << " n " << n << " byte " << i;
      }
    }
  }
}

TEST(MoveBytes, OverlapInEitherDirectionKeepsTheRun) {
  struct Case {
    int dst;
    int src;
    size_t n;
    const char* expected;
  };
  const Case cases[] = {
      {1, 0, 5, "aabcdeghij"},  // up by one: no smearing of the first byte
      {3, 0, 5, "abcabcdeij"},
      {0, 1, 5, "bcdeffghij"},  // down by one: forward copy
      {0, 0, 10, "abcdefghij"},
      {5, 0, 5, "abcdeabcde"},  // adjacent, no overlap
      {2, 0, 0, "abcdefghij"},
  };
  for (const Case& c : cases) {
    // Ten letters and a terminator; no case writes past index 9, so the buffer can still be read
    // as a string.
    char buffer[11] = "abcdefghij";
    moveBytes(buffer + c.dst, buffer + c.src, c.n);
    EXPECT_EQ(std::string(buffer), c.expected) << c.dst << " <- " << c.src << " n " << c.n;
  }
}

TEST(BytesEqual, ComparesTheFirstNBytes) {
  const char a[] = "abcd";
  const char b[] = "abcX";
  EXPECT_TRUE(bytesEqual(a, b, 0));
  EXPECT_TRUE(bytesEqual(a, b, 3));
  // The strings differ at index 3, so the difference counts with a length of 4 but not with 3.
  EXPECT_FALSE(bytesEqual(a, b, 4));
  EXPECT_FALSE(bytesEqual("Xbcd", a, 4));
  // Length 5 takes in the terminator, which is compared like any other byte.
  EXPECT_TRUE(bytesEqual(a, a, 5));
}

TEST(CopyString, StopsAtTheTerminatorAndPadsWithZeros) {
  struct Case {
    const char* source;
    size_t n;
    // Expected values with zeros are built with an explicit length, since a plain literal would
    // end at its first zero.
    std::string expected;  // the n written bytes
  };
  const Case cases[] = {
      {"abc", 8, std::string("abc\0\0\0\0\0", 8)},
      {"abcd", 4, "abcd"},  // no terminator fits
      {"abcdef", 3, "abc"},
      {"", 3, std::string("\0\0\0", 3)},
      {"ab", 3, std::string("ab\0", 3)},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[12];
    std::memset(buffer, SENTINEL, sizeof buffer);
    EXPECT_EQ(copyString(buffer, c.source, c.n), buffer);
    EXPECT_EQ(std::string(buffer, c.n), c.expected) << c.source << " into " << c.n;
    // The byte right after the n written ones must keep the marker: neither the padding nor an
    // extra terminator may go past n.
    EXPECT_EQ(static_cast<uint8_t>(buffer[c.n]), SENTINEL) << c.source << " into " << c.n;
  }
}

TEST(MinU32, TakesTheSmaller) {
  EXPECT_EQ(minU32(3, 7), 3u);
  EXPECT_EQ(minU32(7, 3), 3u);
  // Read as a signed number, 0xFFFFFFFF would be -1 and win over 0, so this pins the unsigned
  // comparison.
  EXPECT_EQ(minU32(0, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(minU32(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

}  // namespace
