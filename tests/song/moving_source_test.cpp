// The song language's second-version statements: a source that uses them compiles to a
// second-version stream the player's check accepts, with its times where the source
// puts them; one that uses none keeps the first version's bytes; mistakes name a line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "player/moving_song_check.h"
#include "player/moving_song_layout.h"
#include "player/song_check.h"
#include "synth/params.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stream.h"

namespace {

// Runs both stages in one go, so an error thrown while parsing or while compiling reaches the
// caller through the same call.
CompiledSong compiled(const std::string& text) { return compileSong(parseSong(text)); }

// Turns a failure into "line: message" so that the table of mistakes can compare plain strings.
// The compiled song is dropped; a source without a mistake gives the empty string. Only SongError
// is caught, so another exception type still escapes to the test.
std::string problemOf(const std::string& text) {
  try {
    compiled(text);
  } catch (const SongError& error) {
    return std::to_string(error.line) + ": " + error.message;
  }
  return "";
}

const char* const HEAD = "tempo 120\nbars 4\npatch 0\nend\npattern p 1\n  0 C4 2 100\nend\n";

// Each pattern is placed only in bars of its own meter. A beat takes 6 ticks whatever its unit, so
// the bars last 24, 42, 18 and 18 ticks and start at ticks 0, 24, 66 and 84.
TEST(MovingSource, TimeLanesAndSlidesCompileToTheSecondVersion) {
  const std::string text = std::string("tempo 100\ntempo 100 at 2 ramp\ntempo 80.5 at 3:3\ntempo 90 at 3:3:5\nticks 6\n") +
                           "time 4/4\ntime 7/8 from 2\ntime 3/4 from 3\ngain 0.75\nbars 4\n" +
                           "patch 0\nend\n"
                           "pattern p 1\n  0 C4 2 100 slide E4 3\nend\n"
                           "pattern q 1 in 7/8\n  0 C4 2 100\nend\n"
                           "pattern r 1 in 3/4\n  17 C4 1 100\nend\n"
                           "track 0\n  swing 0.25\n  1 p\n  2 q\n  3-4 r\n"
                           "  auto LOWPASS_CUTOFF 1 12.34 ramp\n  auto LOWPASS_CUTOFF 2:7:5 98\n"
                           "  auto FX1_TYPE 3 REVERB\nend\n";
  const CompiledSong song = compiled(text);
  ASSERT_TRUE(song.moving);
  EXPECT_EQ(song.ticksPerBeat, 6u);
  // Gain is held in thousandths: 0.75 becomes 750.
  EXPECT_EQ(song.gain, 750u);
  // Bar 2 starts after 4 beats, bar 3 after 7 more; beat 3 of bar 3 two beats later.
  ASSERT_EQ(song.tempos.size(), 4u);
  EXPECT_EQ(song.tempos[1].tick, 24u);
  EXPECT_TRUE(song.tempos[1].ramp);
  EXPECT_EQ(song.tempos[2].tick, 24u + 42 + 12);
  // Tempo is held in hundredths of a beat per minute, so 80.5 becomes 8050.
  EXPECT_EQ(song.tempos[2].centiBpm, 8050u);
  EXPECT_EQ(song.tempos[3].tick, 24u + 42 + 12 + 5);  // the fifth tick past that beat
  // Points of both automated parameters share the track's one list, here at ticks 0, 65 and 66.
  ASSERT_EQ(song.points[0].size(), 3u);
  EXPECT_EQ(song.points[0][0].value, 1234);
  // Beats count from 1 and ticks from 0, so 2:7:5 is six whole beats (36 ticks) and 5 ticks into
  // bar 2.
  EXPECT_EQ(song.points[0][1].tick, 24u + 36 + 5);
  EXPECT_EQ(song.points[0][2].value, 5000);   // the byte of REVERB, in hundredths
  EXPECT_EQ(song.tracks[0][0].slideNote, 64);
  EXPECT_EQ(song.tracks[0][0].slideTicks, 3);
  // Bar 4 starts at 84 and step 17 is the last of its 18 ticks, which gives 101; the expected tick
  // is one later, 102, equal to the length of the four bars.
  EXPECT_EQ(song.tracks[0].back().tick, 24u + 42 + 18 + 17 + 1);
  const std::vector<uint8_t> bytes = encodeSong(song);
  const char* error = nullptr;
  EXPECT_TRUE(checkMovingSong(bytes.data(), uint32_t(bytes.size()), &error)) << error;
  // The two checks must disagree about the same bytes, so a second-version stream cannot pass as a
  // first-version one.
  EXPECT_FALSE(checkSong(bytes.data(), uint32_t(bytes.size()), &error));
}

TEST(MovingSource, ASourceWithoutANewStatementKeepsTheFirstVersion) {
  const CompiledSong song = compiled(std::string(HEAD) + "track 0\n  1-4 p\nend\n");
  EXPECT_FALSE(song.moving);
  const std::vector<uint8_t> bytes = encodeSong(song);
  EXPECT_FALSE(isMovingSong(bytes.data(), uint32_t(bytes.size())));
  EXPECT_TRUE(checkSong(bytes.data(), uint32_t(bytes.size()), nullptr));
}

// VELOCITY and KEY name the sources 6 and 7, which sound in the second version only: a
// patch that names them makes the song move; the same bytes given as numbers keep the
// first version, in which they stay silent.
TEST(MovingSource, VelocityAndKeyByNameCompileToTheSecondVersion) {
  const std::string track = "track 0\n  1-4 p\nend\n";
  for (const auto& [line, byte] : {std::pair<std::string, uint8_t>{"MOD2_SOURCE VELOCITY", 43},
                                   {"MOD8_SOURCE KEY", 50}}) {
    const std::string text = "tempo 120\nbars 4\npatch 0\n  " + line + "\nend\npattern p 1\n  0 C4 2 100\nend\n" + track;
    const CompiledSong song = compiled(text);
    EXPECT_TRUE(song.moving) << line;
    // Character 3 of the line is the slot digit, counted from 1 in the source, while modSource
    // counts from 0.
    const int param = line[3] == '2' ? modSource(1) : modSource(7);
    EXPECT_EQ(song.params[0][param], byte) << line;
    const std::vector<uint8_t> bytes = encodeSong(song);
    const char* error = nullptr;
    EXPECT_TRUE(checkMovingSong(bytes.data(), uint32_t(bytes.size()), &error)) << error;
  }
  const CompiledSong numbered = compiled("tempo 120\nbars 4\npatch 0\n  MOD2_SOURCE 43\nend\n"
                                         "pattern p 1\n  0 C4 2 100\nend\n" + track);
  EXPECT_FALSE(numbered.moving);
}

TEST(MovingSource, MistakesAreReportedWithTheirLine) {
  const struct {
    std::string text;
    std::string problem;
  } cases[] = {
      {std::string(HEAD) + "track 0\n  1 p\n  auto LOWPASS_ON 1 ON ramp\nend\n", "10: parameter LOWPASS_ON is a choice"},
      {std::string(HEAD) + "track 0\n  1 p\n  auto LOWPASS_CUTOFF 1 100.5\nend\n", "10: value 100.5 is outside 0..100"},
      {std::string(HEAD) + "track 0\n  auto LOWPASS_CUTOFF 2 1\n  auto LOWPASS_CUTOFF 1:4 1\nend\n", "10: automation points out of order"},
      {std::string(HEAD) + "track 0\n  auto UNUSED_68 1 1\nend\n", "9: parameter UNUSED_68 has no use"},
      {std::string(HEAD) + "track 0\n  auto NOPE 1 1\nend\n", "9: unknown parameter 'NOPE'"},
      {std::string(HEAD) + "track 0\n  auto LOWPASS_CUTOFF 1:5 1\nend\n", "9: bar 1 has 4 beats, not 5"},
      {std::string(HEAD) + "track 0\n  swing 0.8\nend\n", "9: swing '0.8' is not an amount"},
      {std::string("tempo 120 ramp\n") + (HEAD + 10), "1: a tempo ramp needs a later tempo"},
      {std::string("tempo 0\n") + (HEAD + 10), "1: tempo 0 is outside 1..65535"},
      {std::string(HEAD) + "time 0/4\n", "8: beats per bar"},
      {std::string(HEAD) + "time 7/6\n", "8: the beat unit 6 is no power of two"},
      {std::string("tempo 120\ntime 7/8 from 2\nbars 2\npatch 0\nend\npattern p 1\n  0 C4 2 100\nend\ntrack 0\n  1-2 p\nend\n"),
       "10: pattern 'p' has bars of 4 beats, bar 2 has 7"},
      {std::string("tempo 120\ntempo 90 at 1\n") + (HEAD + 10), "2: tempo points must follow each other in time"},
      {std::string("tempo 120\ntempo 90 at 2:1:1\ntempo 80 at 2:1\n") + (HEAD + 10), "3: tempo points must follow each other in time"},
      {std::string("tempo 120\ntempo 90 at 2:1:4\n") + (HEAD + 10), "2: a beat has 4 ticks (0..3), not tick 4"},
      {std::string("tempo 120\ntempo 90 at 2:1:960\n") + (HEAD + 10), "2: tick 960 is outside 0..959"},
  };
  for (const auto& c : cases) {
    const std::string problem = problemOf(c.text);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and a case may give just the beginning of a message. A source that compiles yields an empty
    // string, which fails here.
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.text << "\n gave: " << problem;
  }
}

}  // namespace
