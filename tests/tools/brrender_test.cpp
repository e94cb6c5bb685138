// The command-line renderer end to end: good and bad song files, options, output rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "song/songtool_runner.h"
#include "support/test_process.h"
#include "support/song_builder.h"
#include "synth/instrument.h"
#include "synth/params.h"

namespace {

using namespace test_process;

const std::string BRRENDER = BRRENDER_PATH;

// Two instruments, six events: about a second at tempo 125.
std::vector<TestTrack> tinyTracks() {
  TestTrack lead = neutralTrack();
  addNote(lead, 0, 4, 60);
  addNote(lead, 4, 4, 64, 66);
  TestTrack bass = neutralTrack();
  addNote(bass, 2, 6, 48);
  return {lead, bass};
}

std::vector<uint8_t> tinySong() { return buildSong(125, tinyTracks()); }

// Byte offsets of the tiny song's parts.
constexpr size_t INST_AT = 8, PARAMS_AT = 12, SONG_AT = PARAMS_AT + 2 * 112;
constexpr size_t LEAD_DELTAS_AT = SONG_AT + 4, LEAD_NOTES_AT = LEAD_DELTAS_AT + 8,
                 LEAD_VELOCITIES_AT = LEAD_NOTES_AT + 4, BASS_DELTAS_AT = LEAD_VELOCITIES_AT + 4,
                 BASS_NOTES_AT = BASS_DELTAS_AT + 4, BASS_VELOCITIES_AT = BASS_NOTES_AT + 2,
                 ENDS_AT = BASS_VELOCITIES_AT + 2, TINY_SIZE = ENDS_AT + 4;

std::vector<uint8_t> truncated(size_t size) {
  std::vector<uint8_t> song = tinySong();
  song.resize(size);
  return song;
}

bool isOneErrorLine(const std::string& err) {
  return err.rfind("brrender: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

size_t wavDataBytes(const std::vector<uint8_t>& wav) {
  return wav.size() < 44 ? 0 : u32At(wav, 40);
}

TEST(BrrenderTest, TinySongLayoutIsAsExpected) { ASSERT_EQ(tinySong().size(), TINY_SIZE); }

TEST(BrrenderTest, BadSongFilesAreRejectedWithoutOutput) {
  TestTrack slow = neutralTrack();
  addNote(slow, 65535, 1, 60);
  std::vector<uint8_t> tooLong = buildSong(1, {slow});  // the note comes after 11 days
  std::vector<uint8_t> tempoZero = buildSong(0, tinyTracks());
  std::vector<uint8_t> tooMany = buildSong(125, std::vector<TestTrack>(33, neutralTrack()));

  struct Case {
    const char* what;
    std::vector<uint8_t> song;
  };
  const Case cases[] = {
      {"header", truncated(3)},
      {"event counts", truncated(INST_AT - 1)},
      {"INST marker", truncated(INST_AT + 2)},
      {"parameters", truncated(PARAMS_AT + 100)},
      {"SONG marker", truncated(SONG_AT + 3)},
      {"lead deltas", truncated(LEAD_DELTAS_AT + 5)},
      {"lead notes", truncated(LEAD_NOTES_AT + 1)},
      {"lead velocities", truncated(LEAD_VELOCITIES_AT + 3)},
      {"bass deltas", truncated(BASS_DELTAS_AT)},
      {"bass notes", truncated(BASS_NOTES_AT + 1)},
      {"bass velocities", truncated(BASS_VELOCITIES_AT + 1)},
      {"ENDS marker", truncated(ENDS_AT)},
      {"last byte of ENDS", truncated(TINY_SIZE - 1)},
      {"33 instruments", tooMany},
      {"tempo 0", tempoZero},
      {"too long", tooLong},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeBytes(dir / "bad.song", c.song);
    RunResult run = runProgram(BRRENDER, "bad.song", "", dir.path());
    EXPECT_EQ(run.exitCode, 2) << c.what;
    EXPECT_TRUE(isOneErrorLine(run.err)) << c.what << ": " << run.err;
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"bad.song"}) << c.what;
  }

  ScratchDir dir;
  RunResult run = runProgram(BRRENDER, "missing.song", "", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(isOneErrorLine(run.err)) << run.err;
  EXPECT_TRUE(listDir(dir.path()).empty());
}

TEST(BrrenderTest, BadOptionsAreUsageErrors) {
  const char* cases[] = {"--bogus", "-o", "--seconds", "--seconds abc", "--seconds -1",
                         "--seconds 1e300", "--seed", "--seed x", "--seed -3", "a.song b.song",
                         "--seconds 1e30", "--solo", "--solo 32", "--solo x", "--mute -1",
                         "--mute 1.5", "--threads", "--threads 0", "--threads two",
                         "--threads -2", "--threads 99999999999"};
  for (const char* arguments : cases) {
    ScratchDir dir;
    RunResult run = runProgram(BRRENDER, arguments, "", dir.path());
    EXPECT_EQ(run.exitCode, 2) << arguments;
    EXPECT_TRUE(isOneErrorLine(run.err)) << arguments << ": " << run.err;
    EXPECT_TRUE(listDir(dir.path()).empty()) << arguments;
  }
  ScratchDir dir;
  RunResult help = runProgram(BRRENDER, "--help", "", dir.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: brrender"), std::string::npos);
  EXPECT_TRUE(listDir(dir.path()).empty());
}

TEST(BrrenderTest, SeedGivesIdenticalFilesAndTheLoaderIgnoresMarkersAndTrailingBytes) {
  ScratchDir dir;
  std::vector<uint8_t> song = tinySong();
  std::vector<uint8_t> zeroedMarkers = song;
  for (size_t at : {INST_AT, SONG_AT, ENDS_AT})
    for (size_t i = 0; i < 4; ++i) zeroedMarkers[at + i] = 0;
  std::vector<uint8_t> trailing = song;
  trailing.insert(trailing.end(), 100, 0xAB);
  writeBytes(dir / "tiny.song", song);
  writeBytes(dir / "zeroed.song", zeroedMarkers);
  writeBytes(dir / "trailing.song", trailing);

  for (const char* arguments : {"--seed 42 -o a.wav tiny.song", "--seed 42 -o b.wav tiny.song",
                                "--seed 42 zeroed.song", "--seed 42 trailing.song"}) {
    RunResult run = runProgram(BRRENDER, arguments, "", dir.path());
    EXPECT_EQ(run.exitCode, 0) << arguments << ": " << run.err;
    EXPECT_EQ(run.err, "");
  }
  std::vector<uint8_t> first = readBytes(dir / "a.wav");
  // Last event at tick 8 (0.96 s): 42,336 frames, so 83 blocks.
  ASSERT_EQ(wavDataBytes(first), 83u * 2048);
  ASSERT_EQ(first.size(), 44u + 83 * 2048);
  EXPECT_TRUE(readBytes(dir / "b.wav") == first);
  EXPECT_TRUE(readBytes(dir / "zeroed.wav") == first);
  EXPECT_TRUE(readBytes(dir / "trailing.wav") == first);
  EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{"tiny.song", "zeroed.song", "trailing.song",
                                                       "a.wav", "b.wav", "zeroed.wav",
                                                       "trailing.wav"}));
}

std::vector<int16_t> samplesOf(const std::vector<uint8_t>& wav) {
  std::vector<int16_t> samples;
  for (size_t at = 44; at + 1 < wav.size(); at += 2) samples.push_back(static_cast<int16_t>(u16At(wav, at)));
  return samples;
}

// The tiny song with no effects and quiet oscillators, so that its mix stays clear of
// the 16-bit limits.
std::vector<uint8_t> quietTinySong() {
  std::vector<TestTrack> tracks = tinyTracks();
  for (TestTrack& track : tracks) {
    track.params[OSC_LEVEL] = 10;
    for (int slot = FX1_TYPE; slot <= FX10_TYPE; ++slot) track.params[slot] = 0;
  }
  return buildSong(125, tracks);
}

// Five instruments, each with a chorus (whose creation draws random phases) and one
// more effect kind, notes overlapping: about two seconds.
std::vector<uint8_t> chorusQuintet() {
  constexpr uint8_t CHORUS_BYTE = 30, FIRST_KIND_BYTE = 10;
  std::vector<TestTrack> tracks;
  for (int i = 0; i < 5; ++i) {
    TestTrack track = neutralTrack();
    for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) track.params[fxType(slot)] = 0;
    track.params[fxType(0)] = CHORUS_BYTE;
    track.params[fxType(1)] = static_cast<uint8_t>(FIRST_KIND_BYTE * (1 + (2 * i) % 7));
    addNote(track, static_cast<uint32_t>(i), 8, static_cast<uint8_t>(48 + 5 * i));
    addNote(track, static_cast<uint32_t>(i + 6), 8, static_cast<uint8_t>(55 + 5 * i));
    tracks.push_back(track);
  }
  return buildSong(125, tracks);
}

// An instrument is silenced without losing its notes, so the random details of the
// others stay as in the mix: solo renders add up to the mix, within the rounding of
// each to 16 bits.
TEST(BrrenderTest, SoloAndMuteSelectInstrumentsOfTheMix) {
  ScratchDir dir;
  writeBytes(dir / "tiny.song", quietTinySong());
  struct Render {
    const char* name;
    const char* options;
  };
  const Render renders[] = {{"mix", ""},
                            {"lead", "--solo 0"},
                            {"bass", "--solo 1"},
                            {"both", "--solo 1 --solo 0"},
                            {"no_lead", "--mute 0"},
                            {"none", "--solo 0 --mute 0"},
                            {"muted", "--mute 1 --mute 0"}};
  std::map<std::string, std::vector<int16_t>> wav;
  for (const Render& r : renders) {
    std::string arguments = std::string("--seed 9 ") + r.options + " -o " + r.name + ".wav tiny.song";
    RunResult run = runProgram(BRRENDER, arguments, "", dir.path());
    ASSERT_EQ(run.exitCode, 0) << arguments << ": " << run.err;
    wav[r.name] = samplesOf(readBytes(dir / (std::string(r.name) + ".wav")));
  }
  EXPECT_EQ(wav["both"], wav["mix"]);
  EXPECT_EQ(wav["no_lead"], wav["bass"]);
  EXPECT_EQ(wav["none"], wav["muted"]);
  EXPECT_EQ(wav["none"], std::vector<int16_t>(wav["mix"].size(), 0));
  EXPECT_NE(wav["lead"], wav["mix"]);
  EXPECT_NE(wav["bass"], wav["mix"]);
  EXPECT_NE(wav["lead"], wav["none"]);
  EXPECT_NE(wav["bass"], wav["none"]);
  for (size_t i = 0; i < wav["mix"].size(); ++i)
    ASSERT_LE(std::abs(wav["lead"][i] + wav["bass"][i] - wav["mix"][i]), 1) << "sample " << i;

  // A slot the song does not fill is an error, found before any file is made.
  ScratchDir empty;
  writeBytes(empty / "tiny.song", tinySong());
  for (const char* arguments : {"--solo 2 tiny.song", "--mute 31 tiny.song"}) {
    RunResult run = runProgram(BRRENDER, arguments, "", empty.path());
    EXPECT_EQ(run.exitCode, 2) << arguments;
    EXPECT_TRUE(isOneErrorLine(run.err)) << arguments << ": " << run.err;
    EXPECT_EQ(listDir(empty.path()), std::set<std::string>{"tiny.song"}) << arguments;
  }
}

// Two patches from the library, by name, a chorus drawing random phases in one of them.
const char* const DUET = R"(tempo 125
bars 1
patch 0 lead from library:pluck
  FX2_TYPE CHORUS
  CHORUS_DEPTH 4ms
end
patch 1 bass from library:bass
end
pattern a 1
  0 C5 4 100
  4 Eb5 4 90
end
pattern b 1
  2 C3 6 100
end
track 0
  1 a
end
track 1
  1 b
end
)";

// A source renders as the bytes it compiles to, whatever its file is called, and its
// patch names pick instruments as their slots do; bytes carry no names.
TEST(BrrenderTest, ASourceRendersAsItsBytesAndNamesPickInstruments) {
  ScratchDir dir;
  writeBytes(dir / "duet.txt", std::vector<uint8_t>(DUET, DUET + std::string(DUET).size()));
  SongtoolResult compiled = runSongtool(dir / "duet.txt");
  ASSERT_EQ(compiled.exitCode, 0) << compiled.errors;
  writeBytes(dir / "duet.bin", compiled.stream);
  struct Render {
    const char* name;
    const char* arguments;
  };
  const Render renders[] = {{"bytes", "duet.bin"},          {"source", "duet.txt"},
                            {"solo_slot", "--solo 1 duet.bin"}, {"solo_name", "--solo bass duet.txt"},
                            {"mute_slot", "--mute 0 duet.bin"}, {"mute_name", "--mute lead duet.txt"}};
  std::map<std::string, std::vector<uint8_t>> wav;
  for (const Render& r : renders) {
    std::string arguments = std::string("--seed 4 -o ") + r.name + ".wav " + r.arguments;
    RunResult run = runProgram(BRRENDER, arguments, "", dir.path());
    ASSERT_EQ(run.exitCode, 0) << arguments << ": " << run.err;
    wav[r.name] = readBytes(dir / (std::string(r.name) + ".wav"));
  }
  EXPECT_EQ(wav["source"], wav["bytes"]);
  EXPECT_EQ(wav["solo_name"], wav["solo_slot"]);
  EXPECT_EQ(wav["mute_name"], wav["mute_slot"]);
  EXPECT_EQ(wav["mute_name"], wav["solo_name"]);
  EXPECT_NE(wav["solo_name"], wav["source"]);
  std::vector<int16_t> bass = samplesOf(wav["solo_name"]);
  EXPECT_NE(bass, std::vector<int16_t>(bass.size(), 0)) << "the bass sounds";

  // The embedded song's names are those of its source.
  for (const char* solo : {"--solo 5", "--solo kick"}) {
    RunResult run = runProgram(BRRENDER, std::string("--seed 4 --seconds 1 -o ") + (solo + 7) + ".wav " + solo, "", dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  EXPECT_EQ(readBytes(dir / "5.wav"), readBytes(dir / "kick.wav"));
}

// Each bad file or name gets one line that says what went wrong, and no output.
TEST(BrrenderTest, BadSourcesNamesAndFilesOfNeitherKindAreRejected) {
  ScratchDir dir;
  const std::string bad = "tempo 125\nbars 1\npatch 0 lead\n  OSC_PAN middle\nend\n";
  writeBytes(dir / "bad.song", std::vector<uint8_t>(bad.begin(), bad.end()));
  writeBytes(dir / "duet.txt", std::vector<uint8_t>(DUET, DUET + std::string(DUET).size()));
  writeBytes(dir / "tiny.song", tinySong());
  writeBytes(dir / "noise.bin", {0x89, 'P', 'N', 'G', 0, 0, 0x1A, 0xFF, 3, 4});
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"bad.song", "bad.song:4: error: 'middle' is not a value of OSC_PAN"},
      {"--solo drums duet.txt", "no patch named 'drums' (its patches: lead, bass)"},
      {"--mute lead tiny.song", "song bytes carry no patch names: give a slot number, not 'lead'"},
      {"noise.bin", "expected song bytes from songtool --bin, or a song source"},
  };
  for (const Case& c : cases) {
    RunResult run = runProgram(BRRENDER, std::string("-o out.wav ") + c.arguments, "", dir.path());
    EXPECT_EQ(run.exitCode, 2) << c.arguments;
    EXPECT_TRUE(isOneErrorLine(run.err)) << c.arguments << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav")) << c.arguments;
  }
}

// The instruments of a block render side by side; the file must not tell how many
// threads made it. every_kind.song runs every filter and effect kind, the quintet five
// choruses that draw their random phases while the song renders.
TEST(BrrenderTest, EveryThreadCountGivesTheSameFile) {
  ScratchDir dir;
  SongtoolResult everyKind = runSongtool(BR_SOURCE_DIR "/tests/web/every_kind.song");
  ASSERT_EQ(everyKind.exitCode, 0) << everyKind.errors;
  writeBytes(dir / "every_kind.song", everyKind.stream);
  writeBytes(dir / "quintet.song", chorusQuintet());
  for (const char* song : {"every_kind.song", "quintet.song"}) {
    std::vector<uint8_t> first;
    for (const char* threads : {"--threads 1", "--threads 3", ""}) {
      const std::string arguments =
          std::string("--seed 77 --force -o out.wav ") + threads + " " + song;
      RunResult run = runProgram(BRRENDER, arguments, "", dir.path());
      ASSERT_EQ(run.exitCode, 0) << arguments << ": " << run.err;
      std::vector<uint8_t> wav = readBytes(dir / "out.wav");
      ASSERT_GT(wavDataBytes(wav), 100u * 2048) << arguments;
      if (first.empty()) {
        first = wav;
      } else {
        EXPECT_TRUE(wav == first) << arguments;
      }
    }
  }
}

TEST(BrrenderTest, DefaultsRenderTheEmbeddedSongIntoTheCurrentFolder) {
  ScratchDir dir;
  fs::create_directory(dir / "songs");
  writeBytes(dir / "songs" / "tiny.song", tinySong());
  EXPECT_EQ(runProgram(BRRENDER, "--seconds 1", "", dir.path()).exitCode, 0);
  EXPECT_EQ(runProgram(BRRENDER, "--seconds 0 songs/tiny.song", "", dir.path()).exitCode, 0);
  EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{"songs", "lumentide.wav", "tiny.wav"}));
  // One second is 44,100 frames: 86 full blocks and one more.
  EXPECT_EQ(wavDataBytes(readBytes(dir / "lumentide.wav")), 87u * 2048);
  EXPECT_EQ(wavDataBytes(readBytes(dir / "tiny.wav")), 2048u);
}

TEST(BrrenderTest, ExistingOutputIsReplacedOnlyWithForce) {
  ScratchDir dir;
  std::vector<uint8_t> old = {'o', 'l', 'd'};
  writeBytes(dir / "out.wav", old);

  RunResult refused = runProgram(BRRENDER, "--seconds 0.1 -o out.wav", "", dir.path());
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(isOneErrorLine(refused.err)) << refused.err;
  EXPECT_EQ(readBytes(dir / "out.wav"), old);

  RunResult forced = runProgram(BRRENDER, "--force --seconds 0.1 -o out.wav", "", dir.path());
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  std::vector<uint8_t> wav = readBytes(dir / "out.wav");
  EXPECT_EQ(wavDataBytes(wav), 9u * 2048);
  EXPECT_EQ(wav.size(), 44u + 9 * 2048);
  EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"out.wav"});
}

// brrender ignores the file-size limit's signal itself: the write fails and is reported.
TEST(BrrenderTest, FailedWriteLeavesNeitherOutputNorTemporary) {
  // ulimit -f counts KiB: 1 stops the samples at once, 2048 part of the way. (The limit
  // holds for the captured output too, so it cannot be below the one error line.)
  for (const char* limit : {"ulimit -f 1;", "ulimit -f 2048;"}) {
    ScratchDir dir;
    RunResult run = runProgram(BRRENDER, "--seconds 30", "", dir.path(), limit);
    EXPECT_EQ(run.exitCode, 1) << limit;
    EXPECT_TRUE(isOneErrorLine(run.err)) << run.err;
    EXPECT_TRUE(listDir(dir.path()).empty()) << limit;
  }
}

TEST(BrrenderTest, FullDiskLeavesTheReplacedFileAndNoTemporary) {
  SmallDisk disk("1m");
  // CI runs as root, which may mount one; elsewhere a missing privilege is told, not hidden.
  if (!disk.mounted()) {
    if (std::getenv("CI") != nullptr) FAIL() << disk.whyNotMounted();
    GTEST_SKIP() << disk.whyNotMounted();
  }
  std::vector<uint8_t> old = {'o', 'l', 'd'};
  writeBytes(disk.path() / "out.wav", old);
  RunResult run = runProgram(BRRENDER, "--force --seconds 30 -o out.wav", "", disk.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(isOneErrorLine(run.err)) << run.err;
  EXPECT_EQ(listDir(disk.path()), std::set<std::string>{"out.wav"});
  EXPECT_EQ(readBytes(disk.path() / "out.wav"), old);
}

}  // namespace

namespace {

// The example song that moves: its source and its compiled bytes render the same file on
// one thread and on all, and a cut of its bytes is refused in one line, nothing written.
TEST(BrrenderTest, ASongThatMovesRendersAlikeFromSourceAndBytesOnEveryThreadCount) {
  ScratchDir dir;
  const std::string example = BR_SOURCE_DIR "/song/examples/moving.song";
  RunResult compile = runProgram(SONGTOOL_PATH, example + " --bin " + (dir / "moving.bin").string(), "", dir.path());
  ASSERT_EQ(compile.exitCode, 0) << compile.err;
  for (const std::string& arguments :
       {"--seed 9 --threads 1 -o one.wav " + example, "--seed 9 -o all.wav " + example,
        std::string("--seed 9 --threads 3 -o bytes.wav moving.bin")}) {
    RunResult run = runProgram(BRRENDER, arguments, "", dir.path());
    ASSERT_EQ(run.exitCode, 0) << arguments << ": " << run.err;
  }
  const std::vector<uint8_t> one = readBytes(dir / "one.wav");
  ASSERT_GT(one.size(), 44u + 30u * 44100 * 4);
  EXPECT_TRUE(readBytes(dir / "all.wav") == one);
  EXPECT_TRUE(readBytes(dir / "bytes.wav") == one);

  std::vector<uint8_t> cut = readBytes(dir / "moving.bin");
  cut.resize(cut.size() - 3);
  writeBytes(dir / "cut.song", cut);
  RunResult run = runProgram(BRRENDER, "cut.song", "", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(isOneErrorLine(run.err)) << run.err;
  EXPECT_NE(run.err.find("ENDS"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "cut.wav"));
}

}  // namespace
