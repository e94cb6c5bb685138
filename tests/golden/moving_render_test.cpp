// Golden renders of second-version songs: one short song per feature (a cutoff sweep, a
// ramp of each kind of parameter, steps of choices, a slide, a tempo ramp, 7/8, swing,
// notes on their frame, the song gain), at the golden seed, on one thread and on four,
// against moving_digests.txt. The first version's digests are golden_digests.txt's.
//
// A song added here has no digest yet: BR_ADD_MOVING_GOLDEN=1 appends the missing ones
// and leaves every stored line as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/song_player.h"
#include "platform/posix/posix_platform.h"
#include "player/block_pieces.h"
#include "player/instrument_stream.h"
#include "player/moving_song.h"
#include "player/moving_song_layout.h"
#include "player/player_fixture.h"
#include "player/tempo_map.h"
#include "runtime/memory.h"
#include "support/moving_song_builder.h"
#include "support/song_builder.h"
#include "support/test_process.h"
#include "synth/mod_matrix.h"
#include "synth/params.h"

namespace {

constexpr uint64_t SEED = 20261224;
constexpr uint32_t RATE = 44100;
const char* const DIGEST_FILE = BR_SOURCE_DIR "/tests/golden/moving_digests.txt";
constexpr int AUDIBLE_PEAK = 300;

uint8_t sourceByte(int source) { return uint8_t(source * 100 / 14.0 + 0.5); }
uint8_t targetByte(int target) { return uint8_t(target * 100 / 39.0 + 0.5); }

// The golden tests' plain voice: one oscillator, ENV1 on its level, nothing else.
MovingTestTrack plainTrack() {
  MovingTestTrack t = movingTrackOf(neutralTrack().params);
  for (int k = 0; k < 8; ++k) t.params[modSource(k)] = 0;
  for (int k = 0; k < 10; ++k) t.params[fxType(k)] = 0;
  for (int p : {LOWPASS_ON, HIGHPASS_ON, BANDPASS_ON, NOTCH_ON, NOISE_LEVEL, UNISON_COUNT,
                GLIDE_TIME, OSC_FIXED_FREQ, OSC_DETUNE, OSC_DRIVE})
    t.params[p] = 0;
  t.params[modSource(0)] = sourceByte(MOD_SOURCE_ENV1);
  t.params[modAmount(0)] = 50;
  t.params[modTarget(0)] = targetByte(TARGET_OSC_LEVEL);
  t.params[ENV1_ATTACK] = 0;
  t.params[ENV1_DECAY] = 40;
  t.params[ENV1_SUSTAIN] = 60;
  t.params[ENV1_RELEASE] = 30;
  return t;
}

// A run of eighths over two held notes, two bars at 4 ticks a beat.
MovingTestTrack withPhrase(MovingTestTrack t, uint32_t tpb = 4) {
  addMovingNote(t, 0, 8 * tpb, 48, 100);
  addMovingNote(t, 0, 8 * tpb, 55, 90);
  const uint8_t run[] = {60, 63, 67, 70, 72, 67, 63, 60};
  for (uint32_t i = 0; i < 8; ++i)
    addMovingNote(t, i * tpb / 2 * 2, tpb / 2, run[i], uint8_t(60 + 8 * i));
  return t;
}

MovingTestPoint ramp(uint32_t tick, int param, uint16_t value) { return {tick, uint8_t(param), MOVING_RAMP, value}; }
MovingTestPoint step(uint32_t tick, int param, uint16_t value) { return {tick, uint8_t(param), MOVING_STEP, value}; }

MovingTestSong songOf(MovingTestTrack track) {
  MovingTestSong song;
  song.tracks.push_back(track);
  return song;
}

struct MovingGolden {
  const char* name;
  MovingTestSong song;
  float seconds;
};

std::vector<MovingGolden> goldenSongs() {
  std::vector<MovingGolden> songs;
  {
    MovingTestTrack t = withPhrase(plainTrack());
    t.params[LOWPASS_ON] = 100;
    t.params[LOWPASS_RESO] = 70;
    t.points = {ramp(0, LOWPASS_CUTOFF, 1000), step(32, LOWPASS_CUTOFF, 9550)};
    songs.push_back({"moving_cutoff_sweep", songOf(t), 4.5f});
  }
  {
    // An amount, a pan, a gain and an effect's mix ramp together; filter switches and an
    // effect kind change by steps.
    MovingTestTrack t = withPhrase(plainTrack());
    t.params[REVERB_WET] = 0;
    t.points = {ramp(0, SPEC_WIDTH, 500),      ramp(0, OSC_PAN, 0),         ramp(0, OUT_GAIN, 3000),
                ramp(0, REVERB_WET, 0),        step(8, LOWPASS_ON, 10000),  step(8, FX1_TYPE, 5000),
                step(16, HIGHPASS_ON, 10000),  step(24, FX1_TYPE, 2000),    ramp(32, SPEC_WIDTH, 9000),
                ramp(32, OSC_PAN, 10000),      ramp(32, OUT_GAIN, 6500),    ramp(32, REVERB_WET, 7000)};
    songs.push_back({"moving_ramps_and_steps", songOf(t), 4.5f});
  }
  {
    MovingTestTrack t = plainTrack();
    addMovingNote(t, 0, 12, 48, 110, 60, 6);
    addMovingNote(t, 0, 12, 55, 110, 51, 10);
    addMovingNote(t, 16, 8, 72, 100, 67, 2);
    t.params[modSource(1)] = sourceByte(MOD_SOURCE_KEY);
    t.params[modAmount(1)] = 70;
    t.params[modTarget(1)] = targetByte(TARGET_SPEC_WIDTH);
    songs.push_back({"moving_slides_and_key", songOf(t), 3.5f});
  }
  {
    MovingTestSong song = songOf(plainTrack());
    song.tempo = {{0, 9000, MOVING_RAMP}, {64, 16000, MOVING_RAMP}, {96, 7000, MOVING_STEP}};
    for (uint32_t t = 0; t < 112; t += 2) addMovingNote(song.tracks[0], t, 1, uint8_t(60 + t % 12));
    songs.push_back({"moving_tempo_ramp", song, 0.0f});
  }
  {
    MovingTestSong song = songOf(plainTrack());
    song.ticksPerBeat = 2;
    song.metres = {{0, 7, 8}};
    for (uint32_t bar = 0; bar < 3; ++bar)
      for (uint32_t beat = 0; beat < 7; ++beat)
        addMovingNote(song.tracks[0], bar * 14 + beat * 2, 1, uint8_t(beat == 0 ? 72 : beat % 2 ? 60 : 64));
    song.tempo = {{0, 22000, MOVING_STEP}};
    songs.push_back({"moving_seven_eight", song, 0.0f});
  }
  {
    MovingTestSong song = songOf(plainTrack());
    song.ticksPerBeat = 12;
    song.tracks[0].swing = 400;
    for (uint32_t t = 0; t < 96; t += 6) addMovingNote(song.tracks[0], t, 3, uint8_t(t % 12 ? 67 : 60));
    songs.push_back({"moving_swing", song, 0.0f});
  }
  {
    // Onsets off every block and step: 112 bpm eighths, a frame apart from the grid each.
    MovingTestTrack t = plainTrack();
    t.params[ENV1_DECAY] = 15;
    t.params[ENV1_SUSTAIN] = 0;
    MovingTestSong song = songOf(t);
    song.tempo = {{0, 11200, MOVING_STEP}};
    song.ticksPerBeat = 2;
    for (uint32_t n = 0; n < 16; ++n) addMovingNote(song.tracks[0], n, 1, 64);
    songs.push_back({"moving_frame_onsets", song, 0.0f});
  }
  {
    MovingTestSong song = songOf(withPhrase(plainTrack()));
    song.gain = 2500;
    songs.push_back({"moving_song_gain", song, 0.0f});
  }
  return songs;
}

uint64_t digest(const int16_t* samples, uint32_t count) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t v = uint16_t(samples[i]);
    for (uint8_t byte : {uint8_t(v & 0xff), uint8_t(v >> 8)}) hash = (hash ^ byte) * 0x100000001b3ull;
  }
  return hash;
}

struct Rendered {
  uint32_t count;
  uint64_t hash;
  int peak;
};

// brrender's order: the tables, the rate, the song, the volume.
Rendered render(const MovingGolden& golden, uint32_t threads) {
  PlayerHolder holder(seededSource(SEED));
  holder.load(buildMovingSong(golden.song));
  Player& player = *holder.player;
  player.masterVolume = OUTPUT_MASTER_VOLUME;
  const float length = golden.seconds > 0.0f ? golden.seconds : songLength(player) + 0.5f;
  int16_t* samples = nullptr;
  const uint32_t count = renderSong(player, length, &samples, nullptr, threads);
  int peak = 0;
  for (uint32_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(int(samples[i])));
  const Rendered rendered = {count, digest(samples, count), peak};
  heapFree(samples);
  return rendered;
}

std::map<std::string, std::pair<uint32_t, std::string>> stored() {
  std::map<std::string, std::pair<uint32_t, std::string>> digests;
  std::ifstream in(DIGEST_FILE);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, hash;
    uint32_t count = 0;
    fields >> name >> count >> hash;
    digests[name] = {count, hash};
  }
  return digests;
}

std::string hex(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

TEST(MovingGolden, EachFeatureSongMatchesItsDigestOnOneThreadAndOnFour) {
  const auto digests = stored();
  const bool add = std::getenv("BR_ADD_MOVING_GOLDEN") != nullptr;
  std::ofstream out;
  if (add) out.open(DIGEST_FILE, std::ios::app);
  for (const MovingGolden& golden : goldenSongs()) {
    const Rendered one = render(golden, 1);
    EXPECT_GE(one.peak, AUDIBLE_PEAK) << golden.name;
    const Rendered four = render(golden, 4);
    EXPECT_EQ(hex(one.hash), hex(four.hash)) << golden.name;
    const auto it = digests.find(golden.name);
    if (it == digests.end()) {
      if (add) out << golden.name << " " << one.count << " " << hex(one.hash) << "\n";
      if (!add) ADD_FAILURE() << golden.name << " has no stored digest";
      continue;
    }
    EXPECT_EQ(one.count, it->second.first) << golden.name;
    EXPECT_EQ(hex(one.hash), it->second.second) << golden.name;
  }
}

// --- pieces --------------------------------------------------------------------------

// Call sizes for the pieces: 1, primes around a step and a block, the largest, and
// random ones in 1..8192 from a fixed seed.
std::vector<uint32_t> callSizes(uint32_t seed, size_t count) {
  std::vector<uint32_t> sizes = {1, 1, 2, 3, 31, 1, 37, 509, 521, 8191, 1, 4099, 8192, 7};
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> size(1, 8192), small(1, 64);
  while (sizes.size() < count) sizes.push_back(sizes.size() % 3 == 0 ? small(random) : size(random));
  return sizes;
}

// The song's whole blocks, at the golden seed and brrender's volume.
std::vector<int16_t> wholeBlocks(Player& player, uint32_t blocks) {
  std::vector<int16_t> pcm;
  startPlayback(player, 0.0f);
  for (uint32_t b = 0; b < blocks; ++b) {
    const int16_t* block = nullptr;
    renderBlock(player, &block);
    pcm.insert(pcm.end(), block, block + 2 * BLOCK_FRAMES);
  }
  return pcm;
}

std::vector<uint8_t> exampleSong() {
  using namespace test_process;
  ScratchDir dir;
  const RunResult compile = runProgram(SONGTOOL_PATH, BR_SOURCE_DIR "/song/examples/moving.song --bin " +
                                                          (dir / "moving.bin").string(), "", dir.path());
  EXPECT_EQ(compile.exitCode, 0) << compile.err;
  return readBytes(dir / "moving.bin");
}

// Every feature song, and the example of several instruments, rendered in pieces of any
// size gives the bytes of its whole blocks.
TEST(MovingPieces, SongsRenderedInPiecesOfAnySizeGiveTheirWholeBlocks) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> songs;
  for (const MovingGolden& golden : goldenSongs()) songs.push_back({golden.name, buildMovingSong(golden.song)});
  songs.push_back({"song/examples/moving.song", exampleSong()});
  uint32_t seed = 1;
  for (const auto& [name, bytes] : songs) {
    PlayerHolder whole(seededSource(SEED)), pieces(seededSource(SEED));
    whole.load(bytes);
    pieces.load(bytes);
    whole.player->masterVolume = pieces.player->masterVolume = OUTPUT_MASTER_VOLUME;
    const uint32_t blocks = songBlockCount(*whole.player, songLength(*whole.player) + 0.5f);
    const std::vector<int16_t> expected = wholeBlocks(*whole.player, blocks);

    std::vector<int16_t> got(expected.size());
    BlockPieces cut = {};
    startPlayback(*pieces.player, 0.0f);
    const uint32_t frames = blocks * BLOCK_FRAMES;
    uint32_t done = 0;
    for (uint32_t size : callSizes(seed++, 4096)) {
      if (done == frames) break;
      const uint32_t take = std::min(size, frames - done);
      ASSERT_EQ(renderFrames(*pieces.player, cut, got.data() + 2 * done, take), take) << name;
      done += take;
    }
    ASSERT_EQ(done, frames) << name;
    EXPECT_TRUE(got == expected) << name;
  }
}

// The notes of a one-instrument song played live into the instrument's stream, in calls
// of any size, each call's notes known at its start as a host gives them: the frames
// come out as the song renders them, at most STREAM_LAG frames behind each call's end.
TEST(MovingPieces, OneInstrumentsNotesPlayedLiveGiveTheSongsSamples) {
  uint32_t seed = 100;
  for (const MovingGolden& golden : goldenSongs()) {
    const MovingTestTrack& track = golden.song.tracks[0];
    bool slides = false;
    for (const MovingTestEvent& event : track.events) slides |= event.slideNote != 0;
    if (golden.song.tracks.size() != 1 || !track.points.empty() || slides) continue;
    const std::vector<uint8_t> bytes = buildMovingSong(golden.song);
    PlayerHolder whole(seededSource(SEED)), live(seededSource(SEED));
    whole.load(bytes);
    live.load(bytes);
    whole.player->masterVolume = OUTPUT_MASTER_VOLUME;
    const uint32_t blocks = songBlockCount(*whole.player, songLength(*whole.player) + 0.5f);
    const std::vector<int16_t> expected = wholeBlocks(*whole.player, blocks);

    // The loaded song's notes at their frames, as a host would send them.
    Player& player = *live.player;
    const MovingTrack& notes = player.moving->tracks[0];
    const MovingEvent* events = elements<MovingEvent>(notes.events);
    auto stream = std::make_unique<InstrumentStream>();
    openInstrumentStream(*stream, player.instruments[0],
                         OUTPUT_MASTER_VOLUME * PCM_GAIN_FACTOR * player.songGain);
    const uint64_t frames = uint64_t(blocks) * BLOCK_FRAMES;
    std::vector<float> left(frames + 8192), right(frames + 8192);
    uint64_t end = 0, written = 0;
    uint32_t next = 0;
    for (uint32_t size : callSizes(seed++, 1u << 20)) {
      if (end >= frames) break;
      end += size;
      for (; next < notes.events.count && frameOfSeconds(events[next].seconds, RATE) < end; ++next) {
        if (events[next].note == 0) continue;
        ASSERT_TRUE(queueStreamNote(*stream, frameOfSeconds(events[next].seconds, RATE),
                                    events[next].note, events[next].velocity));
      }
      written += streamFrames(player.tables, *stream, end, &left[written], &right[written], 8192);
      ASSERT_EQ(written, streamWritten(*stream));
      ASSERT_GE(written + STREAM_LAG, end) << golden.name;
    }
    std::vector<int16_t> got(2 * frames);
    for (uint64_t i = 0; i < frames; ++i) {
      // The stream's samples are over full scale: scaled back exactly, as 32768 is a
      // power of two, and rounded as the player's PCM.
      StereoBuffer one = {&left[i], &right[i]};
      toPcm16(one, &got[2 * i], 32768.0f, 1);
    }
    EXPECT_TRUE(got == expected) << golden.name;
  }
}

}  // namespace
