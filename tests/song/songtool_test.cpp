// songtool: the stream it writes for a small source, the bytes it picks for symbolic
// parameter values, and its error reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "songtool_runner.h"
#include "support/song_builder.h"
#include "effects/effect_chain.h"
#include "synth/mod_matrix.h"
#include "synth/param_meanings.h"
#include "synth/params.h"

namespace {

// Chords, a note restarting where the same note ends, a note struck again while held,
// a transposed second bar and a silent second instrument.
const char* const SMALL_SONG = R"(# two bars
tempo 120
bars 2
patch 0 keys
  OUT_GAIN 50
  OSC_LEVEL 20   # a comment after a value
  LOWPASS_CUTOFF 100
end
patch 1
end
pattern p 1
  0  C4,E4 4 100
  4  60    4 66
  8  G4    8 127
  12 G4    4 42
end
track 0 keys
  1 p
  2 p+2
end
)";

TEST(Songtool, WritesTheStreamOfASmallSong) {
  SongtoolResult result = runSongtoolOnText(SMALL_SONG);
  ASSERT_EQ(result.exitCode, 0) << result.errors;

  TestTrack keys, silent;
  std::memset(keys.params, 0, sizeof keys.params);
  std::memset(silent.params, 0, sizeof silent.params);
  keys.params[OUT_GAIN] = 50;
  keys.params[OSC_LEVEL] = 20;
  keys.params[LOWPASS_CUTOFF] = 100;
  // At one tick note-offs come first; the re-struck G4 (12) and the G4 at 8 share the
  // note-off at 16, which precedes the second bar's notes.
  keys.events = {{0, 60, 100},  {0, 64, 100}, {4, 60, 0},   {4, 64, 0},   {4, 60, 66},
                 {8, 60, 0},    {8, 67, 127}, {12, 67, 42}, {16, 67, 0},  {16, 62, 100},
                 {16, 66, 100}, {20, 62, 0},  {20, 66, 0},  {20, 62, 66}, {24, 62, 0},
                 {24, 69, 127}, {28, 69, 42}, {32, 69, 0}};
  EXPECT_EQ(result.stream, buildSong(120, {keys, silent}));
}

// Each symbol's byte, decoded as the engine decodes it, gives the engine's number for it.
TEST(Songtool, SymbolicValuesDecodeToTheirChoice) {
  constexpr float SWITCH = 0.0f;  // decoded by switchOn or retriggerOn
  struct Case {
    const char* param;
    const char* symbol;
    float steps;
    int choice;
  };
  const Case cases[] = {
      {"MOD1_SOURCE", "LFO1", MOD_SOURCE_STEPS, MOD_SOURCE_LFO1},
      {"MOD2_SOURCE", "LFO2", MOD_SOURCE_STEPS, MOD_SOURCE_LFO2},
      {"MOD3_SOURCE", "ENV1", MOD_SOURCE_STEPS, MOD_SOURCE_ENV1},
      {"MOD4_SOURCE", "ENV2", MOD_SOURCE_STEPS, MOD_SOURCE_ENV2},
      {"MOD5_SOURCE", "INPUT", MOD_SOURCE_STEPS, MOD_SOURCE_INPUT},
      {"MOD6_SOURCE", "NONE", MOD_SOURCE_STEPS, MOD_SOURCE_NONE},
      {"MOD1_TARGET", "SPEC_WIDTH", MOD_TARGET_STEPS, TARGET_SPEC_WIDTH},
      {"MOD2_TARGET", "OSC_LEVEL", MOD_TARGET_STEPS, TARGET_OSC_LEVEL},
      {"MOD3_TARGET", "PITCH", MOD_TARGET_STEPS, TARGET_OSC_PITCH},
      {"MOD4_TARGET", "NOISE_LEVEL", MOD_TARGET_STEPS, TARGET_NOISE_LEVEL},
      {"MOD5_TARGET", "LOWPASS_CUTOFF", MOD_TARGET_STEPS, TARGET_LOWPASS_CUTOFF},
      {"MOD6_TARGET", "ENV2_DECAY", MOD_TARGET_STEPS, TARGET_ENV2_DECAY},
      {"MOD7_TARGET", "MOD8_AMOUNT", MOD_TARGET_STEPS, TARGET_SLOT1_SCALE + 7},
      {"MOD8_TARGET", "LFO2_DEPTH", MOD_TARGET_STEPS, TARGET_LFO2_DEPTH},
      {"FX1_TYPE", "DISTORTION", EFFECT_TYPE_STEPS, EFFECT_DISTORTION},
      {"FX2_TYPE", "DELAY", EFFECT_TYPE_STEPS, EFFECT_DELAY},
      {"FX3_TYPE", "CHORUS", EFFECT_TYPE_STEPS, EFFECT_CHORUS},
      {"FX4_TYPE", "FLANGER", EFFECT_TYPE_STEPS, EFFECT_FLANGER},
      {"FX5_TYPE", "REVERB", EFFECT_TYPE_STEPS, EFFECT_REVERB},
      {"FX6_TYPE", "FORMANT", EFFECT_TYPE_STEPS, EFFECT_FORMANT},
      {"FX7_TYPE", "EQUALIZER", EFFECT_TYPE_STEPS, EFFECT_EQUALIZER},
      {"FX10_TYPE", "NONE", EFFECT_TYPE_STEPS, EFFECT_NONE},
      {"LFO1_SHAPE", "SAW_DOWN", LFO_SHAPE_STEPS, 2},
      {"LFO2_SHAPE", "SAMPLE_HOLD", LFO_SHAPE_STEPS, 4},
      {"LOWPASS_ON", "ON", SWITCH, 1},
      {"NOTCH_ON", "OFF", SWITCH, 0},
      {"LFO1_RETRIGGER", "ON", SWITCH, 1},
      {"LFO2_RETRIGGER", "OFF", SWITCH, 0},
  };
  std::string source = "tempo 120\nbars 1\npatch 0\n";
  for (const Case& c : cases) source += std::string("  ") + c.param + " " + c.symbol + "\n";
  source += "end\n";
  SongtoolResult result = runSongtoolOnText(source);
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const uint8_t* params = result.stream.data() + 4 + 2 + 4;  // header, one count, "INST"
  for (const Case& c : cases) {
    const int index = paramIndex(c.param);
    const uint8_t byte = params[index];
    const float value = storedValue(byte);
    const bool retrigger = index == LFO1_RETRIGGER || index == LFO2_RETRIGGER;
    const int decoded = c.steps != SWITCH ? decodeChoice(value, c.steps)
                        : retrigger      ? retriggerOn(value)
                                         : switchOn(value);
    EXPECT_EQ(decoded, c.choice) << c.param << " " << c.symbol << " -> byte " << int(byte);
  }
}

TEST(Songtool, ReportsSourceErrorsWithTheirLine) {
  const std::string head = "tempo 120\nbars 2\npatch 0\nend\n";  // lines 1-4
  struct Case {
    std::string source;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"tempo 120\nbars 2\npatch 0\n  OSC_LEVLE 20\nend\n", 4, "unknown parameter 'OSC_LEVLE'"},
      {"tempo 120\nbars 2\npatch 0\n  OSC_LEVEL 101\nend\n", 4,
       "OSC_LEVEL value 101 is outside 0..100"},
      {"tempo 120\nbars 2\npatch 0\n  FX1_TYPE ENV1\nend\n", 4,
       "'ENV1' is not a value of FX1_TYPE"},
      {"tempo 120\nbars 2\npatch 0\n  OSC_LEVEL 1\n  OSC_LEVEL 2\nend\n", 5, "given twice"},
      {head + "wobble 3\n", 5, "unknown statement 'wobble'"},
      {head + "pattern p 1\n  0 C4 2\nend\n", 6, "expected 'TICK NOTE"},
      {head + "pattern p 1\n  16 C4 2 100\nend\n", 6, "tick 16 is outside 0..15"},
      {head + "pattern p 1\n  0 H4 2 100\nend\n", 6, "'H4' is not a note"},
      {head + "pattern p 1\n  0 C4 2 0\nend\n", 6, "velocity 0 is outside 1..255"},
      {head + "pattern p 1\n  0 C4 2 100\n", 5, "has no 'end'"},
      {head + "track 0\n  1 nothing\nend\n", 6, "unknown pattern 'nothing'"},
      {head + "pattern p 2\n  0 C4 2 100\nend\ntrack 0\n  1 p\nend\n", 9, "do not fill bars 1-1"},
      {head + "pattern p 1\n  8 C4 32 100\nend\ntrack 0\n  2 p\nend\n", 9,
       "after the end of the song"},
      {head + "pattern p 1\n  0 C4 8 100\n  2 C4 2 100\nend\ntrack 0\n  1 p\nend\n", 10,
       "cut short at tick 4"},
      {head + "pattern p 1\n  0 C4 2 100\nend\ntrack 0\n  1 p+80\nend\n", 9, "leaves 1..127"},
      {head + "pattern a = b\npattern b = a\ntrack 0\n  1 a\nend\n", 5, "contains itself"},
      {"tempo 120\nbars 2\npatch 0\nend\npatch 2\nend\n", 5, "patch 1 is missing"},
      {head + "track 1\nend\n", 5, "track 1 has no patch"},
  };
  for (const Case& c : cases) {
    SongtoolResult result = runSongtoolOnText(c.source);
    EXPECT_EQ(result.exitCode, 2) << c.source;
    std::string expected = "test.song:" + std::to_string(c.line) + ": error: ";
    EXPECT_NE(result.errors.find(expected), std::string::npos) << "got: " << result.errors;
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << "got: " << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1)
        << "one line: " << result.errors;
    EXPECT_TRUE(result.stream.empty()) << c.source;
  }
}

TEST(Songtool, ReportsAMissingTempoWithoutALine) {
  SongtoolResult result = runSongtoolOnText("bars 1\npatch 0\nend\n");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.errors.find("test.song: error: no 'tempo' statement"), std::string::npos)
      << result.errors;
}

}  // namespace
