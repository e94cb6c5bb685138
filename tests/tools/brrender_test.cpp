// The command-line renderer end to end: good and bad song files, options, output rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song/songtool_runner.h"
#include "support/test_process.h"
#include "support/song_builder.h"
#include "synth/instrument.h"
#include "synth/params.h"

namespace {

using namespace test_process;

const std::string BRRENDER = BR_BINARY_DIR "/brrender";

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
                         "--seconds 1e30", "--threads", "--threads 0", "--threads two",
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

TEST(BrrenderTest, FailedWriteLeavesNeitherOutputNorTemporary) {
  ScratchDir dir;
  RunResult run = runProgram(BRRENDER, "--seconds 30", "", dir.path(), "trap '' XFSZ; ulimit -f 2048;");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(isOneErrorLine(run.err)) << run.err;
  EXPECT_TRUE(listDir(dir.path()).empty());
}

}  // namespace
