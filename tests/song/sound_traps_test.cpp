// Warnings where a patch hides its sound: songtool --check on fixtures of traps and of
// patches that only look like them, the route ranges the warnings read, and the levels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_process.h"
#include "synth/mod_matrix.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "tools/songtool/sound_traps.h"

namespace {

using namespace test_process;

const std::string FIXTURE = BR_SOURCE_DIR "/tests/fixtures/sound_traps/traps.song";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

TEST(SoundTraps, CheckWarnsOnEachTrapOnItsPatchLineAndPassesTheLookalikes) {
  ScratchDir scratch;
  const RunResult run = runProgram(SONGTOOL_PATH, quote(FIXTURE) + " --check", "", scratch.path());
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> warnings = lines(run.err);
  ASSERT_EQ(warnings.size(), 3u) << run.err;
  EXPECT_NE(warnings[0].find("traps.song:6: warning: patch closing: modulation slot 2 (LFO1 x1 on "
                             "LOWPASS_CUTOFF): the low-pass closes to 30 Hz"),
            std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find(":17: warning: patch vibrato: modulation slot 2 (LFO1 x0.02 on PITCH): "
                             "the pitch is x0.02 at full depth (-68 semitones)"),
            std::string::npos) << warnings[1];
  EXPECT_NE(warnings[2].find(":26: warning: patch tremolo: modulation slot 3 (LFO2 x1 on "
                             "OSC_LEVEL): the oscillator falls to x0 of its level, silent"),
            std::string::npos) << warnings[2];
  // A compile without --check says nothing of them: the warnings are the check's.
  const RunResult build = runProgram(SONGTOOL_PATH, quote(FIXTURE) + " --bin out.song", "", scratch.path());
  EXPECT_EQ(build.exitCode, 0);
  EXPECT_EQ(build.err, "");
}

// Levels from the song's own render: the instrument that clips alone, the one 28 dB under
// the one it plays with; the usual one passes.
TEST(SoundTraps, CheckWarnsOfAnInstrumentThatClipsAndOneBuriedInTheMix) {
  ScratchDir scratch;
  const std::string fixture = BR_SOURCE_DIR "/tests/fixtures/sound_traps/levels.song";
  const RunResult run = runProgram(SONGTOOL_PATH, quote(fixture) + " --check", "", scratch.path());
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> warnings = lines(run.err);
  ASSERT_EQ(warnings.size(), 2u) << run.err;
  EXPECT_NE(warnings[0].find("levels.song:9: warning: patch clipping: its peak reaches full scale"),
            std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("levels.song:14: warning: patch buried: 28 dB below the mix where it plays"),
            std::string::npos) << warnings[1];
}

// The bytes of a patch with one LFO route; the rest silent.
std::vector<uint8_t> lfoRoute(int depthByte, int amountByte, int32_t target) {
  std::vector<uint8_t> params(PARAM_COUNT, 0);
  params[OSC_LEVEL] = 25;
  params[LFO1_DEPTH] = static_cast<uint8_t>(depthByte);
  params[MOD1_SOURCE] = 7;   // LFO1
  params[MOD1_AMOUNT] = static_cast<uint8_t>(amountByte);
  params[MOD1_TARGET] = static_cast<uint8_t>(target * 100 / 39 + 1);
  return params;
}

TEST(SoundTraps, RouteRangesFollowTheLfoDepthAndTheAmountCurve) {
  struct Case {
    int depth, amount;
    float low, high;
  };
  // The LFO's factor runs from 1 - depth^2 to 1, times the slot's amount (byte 50: x1,
  // byte 100: x10); a byte above 100 is decoded as the engine plays it.
  const Case cases[] = {{100, 50, 0.0f, 1.0f}, {50, 50, 0.75f, 1.0f}, {0, 100, 10.0f, 10.0f},
                        {120, 50, 0.0f, 1.0f}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> params = lfoRoute(c.depth, c.amount, TARGET_LOWPASS_CUTOFF);
    const std::vector<ModRoute> routes = modRoutes(params.data());
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].target, TARGET_LOWPASS_CUTOFF);
    EXPECT_FLOAT_EQ(routes[0].low, c.low) << c.depth;
    EXPECT_FLOAT_EQ(routes[0].high, c.high) << c.depth;
  }
  // Two routes on one target multiply; a route on another target leaves it at 1.
  std::vector<uint8_t> two = lfoRoute(50, 50, TARGET_OSC_LEVEL);
  two[MOD2_SOURCE] = 7;
  two[MOD2_AMOUNT] = 50;
  two[MOD2_TARGET] = two[MOD1_TARGET];
  EXPECT_FLOAT_EQ(smallestProduct(modRoutes(two.data()), TARGET_OSC_LEVEL), 0.75f * 0.75f);
  EXPECT_FLOAT_EQ(smallestProduct(modRoutes(two.data()), TARGET_LOWPASS_CUTOFF), 1.0f);
}

TEST(SoundTraps, PitchWarningsStopAtHalfAndDoubleButLetAnEnvelopeSweepDown) {
  struct Case {
    int source, amountByte;
    bool warned;
  };
  // Amount bytes: 24 is x0.48, 25 x0.5; 67 is x2.04 (above x2), 66 x1.92.
  const Case cases[] = {{7, 24, true}, {7, 25, false}, {7, 66, false}, {7, 67, true},
                        {21, 67, false}, {21, 24, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> params = lfoRoute(10, c.amountByte, TARGET_OSC_PITCH);
    params[MOD1_SOURCE] = static_cast<uint8_t>(c.source);
    EXPECT_EQ(soundTraps(params.data()).size(), c.warned ? 1u : 0u) << c.source << " " << c.amountByte;
  }
}

}  // namespace
