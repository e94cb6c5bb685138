/*
 * Checks unpackSong against the embedded song, a hand-made stream and broken streams. The packed
 * form alternates control bytes with data: a control below 0x80 is followed by control + 1 literal
 * bytes, while one from 0x80 up copies (control & 0x7F) + 3 earlier output bytes from a two-byte
 * distance, low byte first. The output size is fixed by the caller and has to be met exactly.
 */
#include "player/packed_song.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "song/lumentide.h"

namespace {

std::vector<uint8_t> unpacked(const std::vector<uint8_t>& packed, uint32_t size, bool* ok) {
  // The 0xEE fill makes a byte that was not unpacked differ from the expected text.
  std::vector<uint8_t> out(size, 0xEE);
  *ok = unpackSong(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), size);
  return out;
}

TEST(PackedSong, TheCarriedSongUnpacksToTheSongStream) {
  std::vector<uint8_t> song(LUMENTIDE_SONG_SIZE);
  ASSERT_TRUE(unpackSong(LUMENTIDE_SONG_PACKED, LUMENTIDE_SONG_PACKED_SIZE, song.data(),
                         LUMENTIDE_SONG_SIZE));
  EXPECT_EQ(std::memcmp(song.data(), LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE), 0);
  EXPECT_LT(LUMENTIDE_SONG_PACKED_SIZE, LUMENTIDE_SONG_SIZE / 4);
}

TEST(PackedSong, LiteralsAndOverlappingCopies) {
  bool ok = false;
  // "ab", then five bytes from two back: the copy reads what it has just written.
  std::vector<uint8_t> out = unpacked({0x01, 'a', 'b', 0x82, 0x02, 0x00}, 7, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abababa");
}

TEST(PackedSong, MalformedStreamsAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packed;
    uint32_t size;
  };
  // Control 0x80 copies three bytes, which after one literal fills size 4 exactly, so in those
  // cases only the distance is at fault.
  const Case cases[] = {
      {"literal run past the input", {0x03, 'a', 'b'}, 4},
      {"literal run past the output", {0x02, 'a', 'b', 'c'}, 2},
      {"copy without its distance", {0x00, 'a', 0x80, 0x01}, 4},
      {"copy from distance 0", {0x00, 'a', 0x80, 0x00, 0x00}, 4},
      {"copy from before the start", {0x00, 'a', 0x80, 0x02, 0x00}, 4},
      {"copy past the output", {0x00, 'a', 0x81, 0x01, 0x00}, 4},
      {"too few bytes made", {0x01, 'a', 'b'}, 3},
      {"nothing for a song", {}, 1},
  };
  for (const Case& c : cases) {
    bool ok = true;
    unpacked(c.packed, c.size, &ok);
    EXPECT_FALSE(ok) << c.what;
  }
}

}  // namespace
