// songtool: the stream it writes for a small source, the bytes it picks for symbolic
// parameter values, and its error reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "songtool_runner.h"
#include "tools/songtool/param_doc.h"
#include "tools/songtool/param_values.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stream.h"
#include "support/song_builder.h"
#include "effects/effect_chain.h"
#include "synth/mod_matrix.h"
#include "synth/param_meanings.h"
#include "synth/params.h"

namespace {

// A source compiled in process, with the library of song/patches.
struct SourceSong {
  // One byte vector per patch, in patch order; each inner vector is indexed by the parameter
  // constants, as in params[0][OSC_PAN].
  std::vector<std::vector<uint8_t>> params;
  // Runs parallel to params: names[i] belongs to the bytes in params[i].
  std::vector<std::string> names;
  std::vector<SongError> warnings;
  // Empty when the source compiled, otherwise "line: message". Check it before indexing params,
  // which stays empty after a SongError.
  std::string problem;
};

// Turns a SongError into the problem text, so a test can assert on it and print it. The results
// are copied only after compileSong returns, so a failed source leaves params, names and warnings
// empty. Any other kind of exception passes through to the test framework.
SourceSong compileText(const std::string& text) {
  SourceSong song;
  try {
    ParseOptions options;
    // The folder in which "from library:NAME" is looked up. It is built from the source directory,
    // so sources compiled here need no patch files of their own.
    options.libraryFolders = {BR_SOURCE_DIR "/song/patches"};
    CompiledSong compiled = compileSong(parseSong(text, options));
    song.params = compiled.params;
    song.names = compiled.names;
    song.warnings = compiled.warnings;
  } catch (const SongError& error) {
    song.problem = std::to_string(error.line) + ": " + error.message;
  }
  return song;
}

// A path that cannot be opened is read as empty text, so it is not reported as a file error here.
SourceSong compileFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return compileText(std::string((std::istreambuf_iterator<char>(in)), {}));
}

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

// Compares the whole stream with one built from engine constants and explicit events, so the order
// of events counts as well as their content.
TEST(Songtool, WritesTheStreamOfASmallSong) {
  SongtoolResult result = runSongtoolOnText(SMALL_SONG);
  ASSERT_EQ(result.exitCode, 0) << result.errors;

  // Events are tick, note and velocity, with velocity 0 for a note-off. Ticks run on through the
  // song at 16 to a bar: bar 2 plays p+2, so C4 (60) at pattern tick 0 becomes note 62 at tick 16.
  // The second instrument has no events but still takes its place in the expected stream.
  TestTrack keys, silent;
  // A patch without a base starts from byte 0 in each parameter, not from the neutral bytes, so
  // zero is the expected value wherever the source gives none.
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
  // A marker in the steps column, not a real step count. It sends the case to an on/off decoder
  // instead of decodeChoice, so it must differ from the real step constants.
  constexpr float SWITCH = 0.0f;  // decoded by switchOn or retriggerOn
  struct Case {
    const char* param;
    const char* symbol;
    // The step count handed to decodeChoice, or SWITCH.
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
  // All cases go into one patch and need a single run of the tool. A parameter may therefore
  // appear only once in the table, since a second value for it is a source error ("given twice").
  std::string source = "tempo 120\nbars 1\npatch 0\n";
  for (const Case& c : cases) source += std::string("  ") + c.param + " " + c.symbol + "\n";
  source += "end\n";
  SongtoolResult result = runSongtoolOnText(source);
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // The bytes of patch 0 begin at offset 10 and are indexed by parameter number. The pointer looks
  // into result.stream, so result must outlive it.
  const uint8_t* params = result.stream.data() + 4 + 2 + 4;  // header, one count, "INST"
  for (const Case& c : cases) {
    const int index = paramIndex(c.param);
    const uint8_t byte = params[index];
    const float value = storedValue(byte);
    // The retrigger parameters are decoded by their own function; the other on/off parameters in
    // the table go through switchOn.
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
      // A block left open is named at its own line, not at the next block's.
      {"tempo 120\nbars 2\npatch 0\n  OSC_LEVEL 20\npatch 1\nend\n", 3,
       "patch opened here has no 'end' (line 5 starts a patch)"},
      {head + "pattern p 1\n  0 C4 2 100\ntrack 0\n  1 p\nend\n", 5,
       "pattern opened here has no 'end' (line 7 starts a track)"},
      {head + "track 0\n  1 p\npattern p 1\nend\n", 5, "track opened here has no 'end'"},
      {"tempo 120\nbars 2\npatch 0\n  OSC_LEVEL 20\n", 3, "patch opened here has no 'end'"},
      {head + "track 0\n  1 nothing\nend\n", 6, "unknown pattern 'nothing'"},
      {head + "pattern p 2\n  0 C4 2 100\nend\ntrack 0\n  1 p\nend\n", 9, "do not fill bars 1-1"},
      {head + "pattern p 1\n  8 C4 32 100\nend\ntrack 0\n  2 p\nend\n", 9,
       "a note at bar 2:3 (pattern line 6) ends at bar 4:3 (tick 56), after the end of the song"},
      {head + "pattern p 1\n  0 C4 8 100\n  2 C4 2 100\nend\ntrack 0\n  1 p\nend\n", 10,
       "at bar 1:1 (tick 0, pattern line 6) would be cut short at bar 1:2"},
      {head + "pattern p 1\n  0 C4 2 100\nend\ntrack 0\n  1 p+80\nend\n", 9, "leaves 1..127"},
      {head + "pattern a = b\npattern b = a\ntrack 0\n  1 a\nend\n", 5, "contains itself"},
      {"tempo 120\nbars 2\npatch 0\nend\npatch 2\nend\n", 5, "patch 1 is missing"},
      {head + "track 1\nend\n", 5, "track 1 has no patch"},
      {"tempo 120\nbars 2\npatch 0\n  OSC_PAN middle\nend\n", 4,
       "'middle' is not a value of OSC_PAN (expected 0..100 or a quantity in left, center"},
      {"tempo 120\nbars 2\npatch 0\n  LOWPASS_CUTOFF 1200ms\nend\n", 4,
       "'1200ms' is not a value of LOWPASS_CUTOFF (expected 0..100 or a quantity in Hz)"},
      {"tempo 120\nbars 2\npatch 0\n  SPEC_WIDTH 0.5\nend\n", 4, "(expected 0..100)"},
      {head + "patch 1 b from c\nend\npatch 2 c\nend\n", 5, "no patch named 'c' before this line"},
      {head + "patch 1 b from library:no_such\nend\n", 5, "no library patch 'no_such' (looked in "},
      {head + "patch 1 b with neutral\nend\n", 5, "expected 'patch INDEX [NAME] [from BASE]'"},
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

// A missing statement has no place in the source, so the file name is followed directly by
// "error:" with no number between.
TEST(Songtool, ReportsAMissingTempoWithoutALine) {
  SongtoolResult result = runSongtoolOnText("bars 1\npatch 0\nend\n");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.errors.find("test.song: error: no 'tempo' statement"), std::string::npos)
      << result.errors;
}

// Every quantity a byte gives, written as songtool writes it, compiles back to the
// lowest byte that gives it and draws no warning.
TEST(SongtoolUnits, EveryQuantityCompilesBackToItsLowestByte) {
  // Counts the round trips really made, so the test cannot pass by skipping nearly everything.
  int checked = 0;
  for (int index = 0; index < PARAM_COUNT; ++index) {
    ParamUnit unit = paramMeaning(index).unit;
    // These units have no measured quantity to write and read back.
    if (unit == ParamUnit::PLAIN || unit == ParamUnit::CHOICE || unit == ParamUnit::SWITCH) continue;
    for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
      float quantity = paramQuantity(index, byte);
      // Neighbouring bytes can share a quantity where the engine works in whole steps, such as
      // octaves. Only the first byte of such a run is expected back, and comparing with the byte
      // before it finds that one.
      if (byte > 0 && paramQuantity(index, byte - 1) == quantity) continue;  // not its lowest
      std::string text = formatQuantity(index, byte);
      // Fresh for each byte, so a warning from an earlier one cannot carry over.
      CompiledValue value;
      std::string problem;
      ASSERT_TRUE(compileParamValue(index, text, value, problem)) << PARAM_NAMES[index] << " " << text << ": " << problem;
      EXPECT_EQ(value.byte, byte) << PARAM_NAMES[index] << " " << text;
      EXPECT_EQ(value.warning, "") << PARAM_NAMES[index] << " " << text;
      ++checked;
    }
  }
  EXPECT_GT(checked, 1500);
}

// Quantities as a musician writes them, the byte each compiles to, and whether it warns.
TEST(SongtoolUnits, QuantitiesCompileToTheNearestByteAndWarnWhenFarOff) {
  struct Case {
    const char* param;
    const char* text;
    int byte;
    bool warns;
  };
  const Case cases[] = {
      {"LOWPASS_CUTOFF", "1200Hz", 24, false},   // 1182 Hz, 1.5 % off
      {"LOWPASS_CUTOFF", "1.2 kHz", 24, false},
      {"LOWPASS_CUTOFF", "10Hz", 0, true},       // 30 Hz is the lowest corner
      {"ENV1_ATTACK", "20ms", 6, true},          // whole blocks: 11.6 or 23.2 ms
      {"ENV1_ATTACK", "1.7s", 100, false},
      {"OSC_PAN", "center", 50, false},
      {"OSC_PAN", "left", 0, false},
      {"OSC_PAN", "R40", 70, false},
      {"OUT_GAIN", "+6dB", 55, false},
      {"OUT_GAIN", "0 dB", 50, false},
      {"OUT_GAIN", "-inf dB", 0, false},
      {"EQ_MID", "+30dB", 100, true},
      {"MOD1_AMOUNT", "x2", 67, false},
      {"OSC_OCTAVE", "-12st", 57, false},         // the lowest byte an octave down
      {"OSC_OCTAVE", "-1oct", 57, false},
      {"OSC_OCTAVE", "5st", 44, true},            // octaves only
      {"VOICE_COUNT", "8voices", 44, false},
      {"VOICE_COUNT", "1 voice", 0, false},
      {"VOICE_COUNT", "17voices", 97, true},
      {"UNISON_COUNT", "1copy", 0, false},
      {"OSC_FIXED_FREQ", "off", 0, false},
      {"FORMANT_VOWEL", "row 2", 38, false},
      {"DELAY_LEFT", "360ms", 36, false},
      {"LFO1_SHAPE", "SQUARE", 75, false},        // symbols as before
      // Far beyond the bytes, the nearest end with a warning, however large the number.
      {"LOWPASS_CUTOFF", "1e30Hz", 100, true},
      {"LOWPASS_CUTOFF", "-1e30Hz", 0, true},
      {"LOWPASS_CUTOFF", "1e400Hz", 100, true},   // past any double: still a huge quantity
      {"LOWPASS_CUTOFF", "1e300kHz", 100, true},  // the unit's scale overflows
      {"ENV1_ATTACK", "1e308s", 100, true},
      {"ENV1_ATTACK", "-1e308s", 0, true},
      {"OUT_GAIN", "+1e300dB", 100, true},
      {"OUT_GAIN", "-1e300dB", 1, true},          // the quietest gain that is not silence
      {"MOD1_AMOUNT", "x1e39", 100, true},        // beyond a float
      {"OSC_OCTAVE", "1e30oct", 0, true},         // byte 0 is its highest, +48 st
  };
  for (const Case& c : cases) {
    int index = paramIndex(c.param);
    CompiledValue value;
    std::string problem;
    ASSERT_TRUE(compileParamValue(index, c.text, value, problem)) << c.param << " " << c.text << ": " << problem;
    EXPECT_EQ(value.byte, c.byte) << c.param << " " << c.text << " (" << formatQuantity(index, value.byte) << ")";
    EXPECT_EQ(!value.warning.empty(), c.warns) << c.param << " " << c.text << ": " << value.warning;
  }
}

// A quantity that is not finite is no value: no end is nearer than the other. Only a
// gain of nothing, which byte 0 gives, is written as -inf dB.
TEST(SongtoolUnits, NonFiniteQuantitiesAreErrors) {
  struct Case {
    const char* param;
    const char* text;
  };
  const Case cases[] = {{"LOWPASS_CUTOFF", "-infHz"}, {"LOWPASS_CUTOFF", "-inf kHz"},
                        {"ENV1_ATTACK", "-infms"},    {"ENV1_ATTACK", "-nan s"},
                        {"MOD1_AMOUNT", "x-inf"},     {"OUT_GAIN", "+inf dB"},
                        {"OSC_OCTAVE", "-inf st"},    {"OUT_GAIN", "nan dB"}};
  for (const Case& c : cases) {
    CompiledValue value;
    std::string problem;
    EXPECT_FALSE(compileParamValue(paramIndex(c.param), c.text, value, problem)) << c.param << " " << c.text;
    EXPECT_NE(problem.find("not"), std::string::npos) << c.param << " " << c.text << ": " << problem;
  }
  for (const char* text : {"infHz", "-infHz"}) {
    SongtoolResult result = runSongtoolOnText("tempo 120\nbars 1\npatch 0\n  LOWPASS_CUTOFF " +
                                              std::string(text) + "\nend\n");
    EXPECT_EQ(result.exitCode, 2) << text;
    EXPECT_NE(result.errors.find("test.song:4: error: "), std::string::npos) << result.errors;
  }
}

// The warnings of a source, as songtool prints them: the value off its quantity, and a
// note outside its track's declaration, at its bar:beat and the arrangement's line.
TEST(Songtool, WarnsWithLineAndBarBeatAndStillWritesTheSong) {
  // The E4 at tick 6 lies in the second beat, third tick, hence 1:2.3. Row "1-2 p" plays it again
  // in bar 2, which is the "1 more time" instead of a second line. C4 and Eb4 belong to C minor
  // and draw nothing.
  SongtoolResult result = runSongtoolOnText(
      "tempo 120\nbars 2\npatch 0 keys from neutral\n  ENV1_ATTACK 20ms\nend\n"  // 1-5
      "pattern p 1\n  0 C4 4 100\n  6 E4 2 100\n  8 Eb4 4 100\nend\n"              // 6-10
      "#: notes in C minor from C4 to C5\ntrack 0\n  1-2 p\nend\n");              // 11-14
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_FALSE(result.stream.empty());
  // Strips the folder before the file name so the text can be compared exactly. The pattern cannot
  // cross a newline, so each warning line loses its own path.
  EXPECT_EQ(std::regex_replace(result.errors, std::regex("[^\n]*/test\\.song"), "test.song"),
            "test.song:4: warning: ENV1_ATTACK 20ms: the nearest byte 6 gives 23.22 ms\n"
            "test.song:13: warning: bar 1:2.3: note E4 (pattern line 8) is outside the track's "
            "'#: notes in C minor from C4 to C5' (line 11), and 1 more time from this line\n")
      << result.errors;
}

// A patch from neutral, from an earlier patch and from the library: the bytes it starts
// from, then its own lines on top.
TEST(Songtool, PatchesStartFromTheirBase) {
  SourceSong song = compileText(
      "tempo 120\nbars 1\n"
      "patch 0 plain from neutral\nend\n"
      "patch 1 wide from plain\n  OSC_PAN L40\n  UNISON_COUNT 3copies\nend\n"
      "patch 2 from library:kick\nend\n"
      "patch 3 own from library:lumentide_lead\n  OSC_PAN right\nend\n");
  // Must stop the test here: after an error params is empty and the indexing below would be out of
  // bounds.
  ASSERT_TRUE(song.problem.empty()) << song.problem;
  for (int i = 0; i < PARAM_COUNT; ++i) EXPECT_EQ(song.params[0][i], paramMeaning(i).neutralByte) << i;
  EXPECT_EQ(song.params[0][OSC_PAN], 50);
  EXPECT_EQ(song.params[0][OUT_GAIN], 50);
  // Starts from the base's bytes and changes the two that the patch sets, so the comparison also
  // shows that the rest were inherited. L40 is 40 % of the way from 50 to 0, giving 30.
  std::vector<uint8_t> wide = song.params[0];
  wide[OSC_PAN] = 30;
  wide[UNISON_COUNT] = 17;
  EXPECT_EQ(song.params[1], wide);
  EXPECT_NE(song.params[2], song.params[0]);
  // Decoded instead of compared as bytes, because several bytes can stand for the same choice.
  EXPECT_EQ(decodeChoice(storedValue(song.params[2][MOD2_SOURCE]), MOD_SOURCE_STEPS), MOD_SOURCE_ENV2);
  EXPECT_EQ(decodeChoice(storedValue(song.params[2][MOD2_TARGET]), MOD_TARGET_STEPS), TARGET_OSC_PITCH);

  SourceSong lumentide = compileFile(BR_SOURCE_DIR "/song/lumentide.song");
  ASSERT_TRUE(lumentide.problem.empty()) << lumentide.problem;
  // Relies on the lead being patch 11 of the song; reordering its patches means changing this
  // index.
  std::vector<uint8_t> lead = lumentide.params[11];
  lead[OSC_PAN] = 100;
  EXPECT_EQ(song.params[3], lead);
}

// Every library patch compiles without a warning, and each of Lumentide's is its patch
// byte for byte.
TEST(Songtool, TheLibraryHoldsLumentidesPatchesAndCleanNewOnes) {
  SourceSong lumentide = compileFile(BR_SOURCE_DIR "/song/lumentide.song");
  ASSERT_TRUE(lumentide.problem.empty()) << lumentide.problem;
  std::string text = "tempo 120\nbars 1\n";
  // Patches with no counterpart in the song; they are only required to compile without a warning.
  const char* const extra[] = {"kick", "snare", "hat", "bass", "pad", "lead", "pluck", "arp"};
  // Runs on through both loops because patch numbers may not have gaps. The song's patches come
  // first, so index i means the same patch in library and lumentide.
  int slot = 0;
  for (const std::string& name : lumentide.names)
    text += "patch " + std::to_string(slot++) + " from library:lumentide_" + name + "\nend\n";
  for (const char* name : extra) text += "patch " + std::to_string(slot++) + " from library:" + name + "\nend\n";
  SourceSong library = compileText(text);
  ASSERT_TRUE(library.problem.empty()) << library.problem;
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(library.warnings.empty()) << library.warnings.front().message;
  for (size_t i = 0; i < lumentide.names.size(); ++i) EXPECT_EQ(library.params[i], lumentide.params[i]) << lumentide.names[i];
}

// Editors that save UTF-8 with a byte-order mark: the page's decoder drops it, and so
// does the compiler, with the lines counted as before.
TEST(Songtool, AByteOrderMarkBeforeTheSourceIsNoPartOfIt) {
  const std::string mark = "\xEF\xBB\xBF";
  SongtoolResult plain = runSongtoolOnText(SMALL_SONG);
  SongtoolResult marked = runSongtoolOnText(mark + SMALL_SONG);
  ASSERT_EQ(plain.exitCode, 0) << plain.errors;
  EXPECT_EQ(marked.exitCode, 0) << marked.errors;
  EXPECT_EQ(marked.stream, plain.stream);
  SongtoolResult wrong = runSongtoolOnText(mark + "tempo 120\nbars 1\nwobble\n");
  EXPECT_NE(wrong.errors.find("test.song:3: error: unknown statement 'wobble'"), std::string::npos)
      << wrong.errors;
  // Only at the start: elsewhere it is a stray character like any other.
  SongtoolResult inside = runSongtoolOnText("tempo 120\n" + mark + "bars 1\n");
  EXPECT_EQ(inside.exitCode, 2) << inside.errors;
}

TEST(Songtool, WithoutAnOutputIsAUsageError) {
  test_process::ScratchDir scratch;
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // tool starts.
  std::ofstream(scratch / "a.song") << "tempo 120\nbars 1\npatch 0\nend\n";
  test_process::RunResult run = test_process::runProgram(SONGTOOL_PATH, "a.song", "", scratch.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("nothing to write"), std::string::npos) << run.err;
  // With --check the same source needs no output file and succeeds.
  run = test_process::runProgram(SONGTOOL_PATH, "a.song --check", "", scratch.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(Songtool, ExplainsAParameter) {
  test_process::ScratchDir scratch;
  test_process::RunResult run =
      test_process::runProgram(SONGTOOL_PATH, "--explain LOWPASS_CUTOFF 25", "", scratch.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "LOWPASS_CUTOFF (parameter 21): low-pass corner\n"
            "  unit: Hz; written as a byte or a quantity in Hz (e.g. 3230 Hz)\n"
            "  modulated by: target LOWPASS_CUTOFF (12)\n"
            "  neutral: 100 (20030 Hz)\n"
            "  bytes: 0 = 30 Hz, 25 = 1280 Hz, 50 = 5030 Hz, 75 = 11280 Hz, 100 = 20030 Hz\n"
            "  byte 25: 1280 Hz\n");
  // A prefix of a parameter name is not accepted as a name, and 101 is one past the highest byte.
  for (const char* bad : {"--explain LOWPASS", "--explain OSC_PAN 101"}) {
    run = test_process::runProgram(SONGTOOL_PATH, bad, "", scratch.path());
    EXPECT_EQ(run.exitCode, 1) << bad;
  }
}

// docs/parameters.md is what the table gives today.
TEST(ParametersDoc, IsCurrent) {
  std::ifstream in(BR_SOURCE_DIR "/docs/parameters.md", std::ios::binary);
  std::string committed((std::istreambuf_iterator<char>(in)), {});
  // A plain truth check, so a mismatch prints the command to run rather than both documents. A
  // file that cannot be opened reads as empty text.
  EXPECT_TRUE(committed == parametersDoc())
      << "docs/parameters.md is stale: run binary/songtool --parameters-doc docs/parameters.md";
}

}  // namespace

// --stats: the song's size after xz -9e is xz's own, and each instrument's share is
// there; an instrument that never plays costs less than the busiest track.
TEST(Songtool, StatsGiveEachInstrumentsShareOfTheCompressedSong) {
  test_process::ScratchDir scratch;
  const std::string source = std::string(BR_SOURCE_DIR) + "/song/lumentide.song";
  test_process::RunResult run = test_process::runProgram(
      SONGTOOL_PATH, test_process::quote(source) + " --stats --bin song.bin", "", scratch.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  test_process::RunResult xz = test_process::runProgram("xz", "-9e -c song.bin | wc -c", "", scratch.path());
  ASSERT_EQ(xz.exitCode, 0) << xz.err;
  const std::string total = std::to_string(std::stoul(xz.out)) + " bytes after xz -9e";
  EXPECT_NE(run.out.find(total), std::string::npos) << run.out;
  std::map<std::string, long> cost;
  std::istringstream lines(run.out.substr(run.out.find(total)));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    size_t raw = 0;
    long compressed = 0;
    fields >> name >> raw >> compressed;
    EXPECT_GT(raw, 0u) << line;
    cost[name] = compressed;
  }
  EXPECT_EQ(cost.size(), 12u) << run.out;
  EXPECT_LT(cost["choir"], cost["arp"]) << run.out;  // the choir is not played
}
