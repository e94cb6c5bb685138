// The tools' one reading of whole numbers: the parser's table, and the seed range as the
// command lines take it.
#include "tools/common/whole_number.h"

#include <gtest/gtest.h>

#include <string>

#include "support/song_builder.h"
#include "support/test_process.h"

namespace {

using namespace test_process;

// Checks parseWholeNumber against a table of texts and limits, then runs the renderer and the
// report tool to see that --seed accepts the same range. The largest seed is the largest 64-bit
// value, 2^64 - 1. The tool runs use a one-note song to stay short.
constexpr uint64_t LARGEST_SEED = 18446744073709551615ull;

TEST(WholeNumber, DigitsUpToTheLargestAndNothingElse) {
  // An empty value means the text must be refused. The limit is inclusive: with largest 31, "31"
  // gives 31 and "32" gives nothing. Leading zeros don't count towards the length, so a
  // 24-character text can still give the largest seed.
  struct Case {
    const char* text;
    uint64_t largest;
    std::optional<uint64_t> value;
  };
  const Case cases[] = {
      {"0", UINT64_MAX, 0},
      {"007", UINT64_MAX, 7},
      {"9999999999999999999", UINT64_MAX, 9999999999999999999ull},  // 19 digits
      {"18446744073709551615", UINT64_MAX, LARGEST_SEED},
      {"000018446744073709551615", UINT64_MAX, LARGEST_SEED},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"99999999999999999999", UINT64_MAX, std::nullopt},
      {"31", 31, 31},
      {"32", 31, std::nullopt},
      {"4294967296", UINT32_MAX, std::nullopt},
      {"", UINT64_MAX, std::nullopt},
      {"-1", UINT64_MAX, std::nullopt},
      {"+1", UINT64_MAX, std::nullopt},
      {" 1", UINT64_MAX, std::nullopt},
      {"1 ", UINT64_MAX, std::nullopt},
      {"1e3", UINT64_MAX, std::nullopt},
      {"0x10", UINT64_MAX, std::nullopt},
      {"1.0", UINT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseWholeNumber(c.text, c.largest), c.value) << c.text;
}

// One instrument, one note: a render of a fraction of a second.
std::vector<uint8_t> oneNoteSong() {
  TestTrack track = neutralTrack();
  addNote(track, 0, 2, 60);
  return buildSong(125, {track});
}

TEST(WholeNumber, EveryToolTakesTheWholeSeedRangeAndRefusesBeyondIt) {
  struct Tool {
    std::string path;
    std::string output;
  };
  const Tool tools[] = {{BRRENDER_PATH, "-o out.wav"}, {SONGREPORT_PATH, "-o out"}};
  for (const Tool& tool : tools) {
    for (const char* seed : {"9999999999999999999", "18446744073709551615"}) {
      // A new folder for each run, so that no output of an earlier seed is there; the song and
      // output names are relative to it.
      ScratchDir dir;
      writeBytes(dir / "one.song", oneNoteSong());
      RunResult run = runProgram(tool.path, std::string("--seed ") + seed + " " + tool.output + " one.song",
                                 "", dir.path());
      EXPECT_EQ(run.exitCode, 0) << tool.path << " " << seed << ": " << run.err;
    }
    ScratchDir dir;
    writeBytes(dir / "one.song", oneNoteSong());
    // This is 2^64, one past the largest seed; 64-bit arithmetic that wrapped would turn it into 0
    // and render, so the test asks for exit code 2 and the message naming --seed.
    RunResult beyond = runProgram(tool.path, "--seed 18446744073709551616 " + tool.output + " one.song",
                                  "", dir.path());
    EXPECT_EQ(beyond.exitCode, 2) << tool.path;
    EXPECT_NE(beyond.err.find("--seed needs a whole number"), std::string::npos) << beyond.err;
  }
}

}  // namespace
