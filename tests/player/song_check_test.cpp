/*
 * Runs checkSong over built byte streams, whole, padded, cut short and with too many instruments,
 * and pins both the verdict and the exact message. Most cases share one small song of known layout
 * and a helper that folds the result and the error pointer into one string, so that each cut can
 * be tabled against its message. Null data is tested directly, once with size zero and once
 * without.
 */
#include "player/song_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "song/lumentide.h"
#include "support/song_builder.h"

namespace {

// Two instruments with 3 and 2 events: header 4 + counts 4, "INST" at 8, parameters
// 12..235, "SONG" at 236, events 240..259, "ENDS" at 260..263.
std::vector<uint8_t> twoTrackSong() {
  TestTrack a = neutralTrack(), b = neutralTrack();
  addNote(a, 0, 2, 60);
  // The first value is an absolute tick, so this follows the note held over ticks 0 to 2. It has
  // no note-off, which makes the count 3.
  a.events.push_back({4, 62, 127});
  addNote(b, 1, 1, 48);
  return buildSong(125, {a, b});
}

// The "unset" start value shows whether checkSong wrote the pointer: success must clear it to
// null, and a failure that leaves it alone returns "unset", which matches no expected message.
std::string check(const std::vector<uint8_t>& song, uint32_t size) {
  const char* error = "unset";
  bool ok = checkSong(song.data(), size, &error);
  if (ok) return error == nullptr ? "ok" : "ok with a message";
  return error != nullptr ? error : "no message";
}

TEST(CheckSong, AcceptsCompleteSongs) {
  const std::vector<uint8_t> song = twoTrackSong();
  ASSERT_EQ(song.size(), 264u);
  EXPECT_EQ(check(song, 264), "ok");

  std::vector<uint8_t> longer = song;
  longer.resize(300, 0xEE);   // trailing bytes are ignored
  EXPECT_EQ(check(longer, 300), "ok");

  std::vector<uint8_t> noMarkers = song;   // markers are not compared
  for (size_t at : {8u, 236u, 260u}) std::memset(&noMarkers[at], 0, 4);
  EXPECT_EQ(check(noMarkers, 264), "ok");

  // With no instruments only the 4 header bytes and three 4-byte markers remain, 16 in all.
  EXPECT_EQ(check(buildSong(125, {}), 16), "ok");
  std::vector<TestTrack> full(32, neutralTrack());
  std::vector<uint8_t> fullSong = buildSong(125, full);
  EXPECT_EQ(check(fullSong, uint32_t(fullSong.size())), "ok");

  const char* error = "unset";
  EXPECT_TRUE(checkSong(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE, &error));
  EXPECT_EQ(error, nullptr);
}

TEST(CheckSong, SizeZeroIsTheEmptySong) {
  const char* error = "unset";
  EXPECT_TRUE(checkSong(nullptr, 0, &error));
  EXPECT_EQ(error, nullptr);
}

TEST(CheckSong, RejectsAStreamShorterThanItsCounts) {
  const std::vector<uint8_t> song = twoTrackSong();
  const struct { uint32_t size; const char* error; } cases[] = {
      {1, "song ends inside its header"},
      {2, "song ends inside its header"},
      {3, "song ends inside its header"},
      {4, "song ends inside its event counts"},
      {7, "song ends inside its event counts"},
      {8, "song ends inside its instrument parameters"},     // no "INST"
      {11, "song ends inside its instrument parameters"},
      {235, "song ends inside its instrument parameters"},
      {236, "song ends inside its note events"},             // no "SONG"
      {240, "song ends inside its note events"},
      {259, "song ends inside its note events"},
      {260, "song ends inside its end marker"},
      {263, "song ends inside its end marker"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(song, c.size), c.error) << c.size;
  // And every other cut as well.
  for (uint32_t size = 1; size < song.size(); ++size) {
    // Passing null for the message also shows that a caller may decline it.
    EXPECT_FALSE(checkSong(song.data(), size, nullptr)) << size;
  }
}

TEST(CheckSong, RejectsMoreThan32Instruments) {
  std::vector<TestTrack> tracks(33, neutralTrack());
  std::vector<uint8_t> song = buildSong(125, tracks);
  EXPECT_EQ(check(song, uint32_t(song.size())), "song has more than 32 instruments");
  // The count alone decides, before any length.
  const std::vector<uint8_t> header = {0xFF, 0xFF, 125, 0};
  // These 4 bytes hold a count of 65535 and no event counts, so a length check made first would
  // report a different message.
  EXPECT_EQ(check(header, 4), "song has more than 32 instruments");
}

TEST(CheckSong, RejectsMissingData) {
  const char* error = nullptr;
  EXPECT_FALSE(checkSong(nullptr, 20, &error));
  EXPECT_STREQ(error, "song data is missing");
}

}  // namespace
