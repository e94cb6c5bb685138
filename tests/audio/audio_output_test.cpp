// The sound output driven for real: AudioOutput, its writer thread and the Linux sound
// buffer, whose played bytes go to a capture sink instead of a sound card.
#include "audio/audio_output.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/exit_table.h"
#include "audio/output_thread.h"
#include "synth/instrument.h"
#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "runtime/float_mode.h"
#include "support/heap_counter.h"
#include "support/song_builder.h"
#include "synth/params.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t RATE = 44100;
constexpr size_t BYTES_PER_SECOND = RATE * 4;
constexpr size_t BUFFER_BYTES = BYTES_PER_SECOND;  // 176,400: not a multiple of 2,048
constexpr size_t LEAD_BYTES = BUFFER_BYTES / 2;    // the silence before the first block
constexpr uint64_t SEED = 7007;

// Everything the sound buffer played, in order.
struct Capture {
  std::mutex mutex;
  std::vector<uint8_t> bytes;

  static void sink(void* context, const void* data, uint32_t count) {
    Capture& capture = *static_cast<Capture*>(context);
    std::lock_guard<std::mutex> guard(capture.mutex);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    capture.bytes.insert(capture.bytes.end(), bytes, bytes + count);
  }
  size_t size() {
    std::lock_guard<std::mutex> guard(mutex);
    return bytes.size();
  }
  bool waitFor(size_t count, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

// Two instruments whose ten slots hold all seven effect kinds, playing notes and chords
// for about 22 seconds at 125 beats per minute.
std::vector<uint8_t> everyEffectSong() {
  const uint8_t forward[EFFECT_SLOT_COUNT] = {10, 20, 30, 40, 50, 60, 70, 0, 0, 0};
  const uint8_t backward[EFFECT_SLOT_COUNT] = {70, 60, 50, 40, 30, 20, 10, 0, 0, 0};
  std::vector<TestTrack> tracks;
  for (const auto* slots : {&forward, &backward}) {
    TestTrack track = neutralTrack();
    for (int k = 0; k < EFFECT_SLOT_COUNT; ++k) track.params[fxType(k)] = (*slots)[k];
    track.params[DIST_AMOUNT] = 30;
    track.params[DELAY_FEEDBACK] = 40;
    track.params[REVERB_WET] = 30;
    track.params[FLANGER_FEEDBACK] = 30;
    track.params[FORMANT_WET] = 40;
    tracks.push_back(track);
  }
  for (uint32_t tick = 0; tick < 184; tick += 4) {
    addNote(tracks[0], tick, 3, static_cast<uint8_t>(45 + tick % 24));
    addNote(tracks[1], tick + 2, 5, static_cast<uint8_t>(60 + tick % 12));
    addNote(tracks[1], tick + 2, 5, static_cast<uint8_t>(64 + tick % 12));
  }
  return buildSong(125, tracks);
}

// A player with the song, its random details drawn from the counter seeded with SEED.
std::unique_ptr<Player> seededPlayer(const std::vector<uint8_t>& song) {
  auto player = std::make_unique<Player>();
  initPlayer(*player, seededSource(SEED));
  setSampleRate(*player, RATE);
  loadSong(*player, song.data(), static_cast<uint32_t>(song.size()), 0.0f);
  return player;
}

std::vector<uint8_t> renderedBytes(const std::vector<uint8_t>& song, float seconds) {
  std::unique_ptr<Player> player = seededPlayer(song);
  int16_t* pcm = nullptr;
  uint32_t values = renderSong(*player, seconds, &pcm);
  std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(pcm),
                             reinterpret_cast<uint8_t*>(pcm) + size_t{values} * 2);
  std::free(pcm);
  return bytes;
}

class AudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);  // as the writer renders
    clearExitTable();
    initAudioOutput();
    platformUseSoundSink(Capture::sink, &capture);
  }
  void TearDown() override {
    closeOutput();
    runExitFunctions();
    platformUseSoundSink(nullptr, nullptr);
  }

  // Plays the player from time 0 until `bytes` were played (with `during` run once the
  // capture reached `at` bytes), then stops, removes and closes as the listen flow does.
  void play(Player& player, size_t bytes, size_t at = 0, const std::function<void()>& during = {}) {
    ASSERT_TRUE(openOutput(RATE));
    EXPECT_EQ(audioOutput.bufferBytes, BUFFER_BYTES);
    addPlayer(&player);
    startOutputPlayback(&player, 0.0f);
    if (during) {
      ASSERT_TRUE(capture.waitFor(at, 30s));
      during();
    }
    ASSERT_TRUE(capture.waitFor(bytes, 60s)) << "played " << capture.size() << " bytes";
    stopOutputPlayback(&player);
    removePlayer(&player);
    closeOutput();
  }

  Capture capture;
};

// Index of the first and one past the last byte where the capture differs from the
// render delayed by the half second of lead, over the capture's first `length` bytes.
std::pair<size_t, size_t> mismatchRange(const std::vector<uint8_t>& captured,
                                        const std::vector<uint8_t>& rendered, size_t length) {
  size_t first = length;
  size_t last = 0;
  for (size_t p = 0; p < length; ++p) {
    uint8_t expected = p < LEAD_BYTES ? 0 : rendered[p - LEAD_BYTES];
    if (captured[p] != expected) {
      first = std::min(first, p);
      last = p + 1;
    }
  }
  return {first, last};
}

TEST_F(AudioOutputTest, PlaysTheRenderedSongByteForByteAfterHalfASecondOfLead) {
  const std::vector<uint8_t> song = everyEffectSong();
  const std::vector<uint8_t> rendered = renderedBytes(song, 21.0f);
  const size_t length = LEAD_BYTES + 20 * BYTES_PER_SECOND;
  ASSERT_GE(rendered.size(), length - LEAD_BYTES);

  std::unique_ptr<Player> player = seededPlayer(song);
  play(*player, length);
  ASSERT_GE(capture.bytes.size(), length);
  // Twenty seconds pass the buffer's end twenty times, each time with a block split over
  // the end and the start (88,200 + 2,048 k is never a multiple of 176,400 there).
  auto [first, last] = mismatchRange(capture.bytes, rendered, length);
  EXPECT_EQ(first, length) << "first difference at byte " << first << ", last before " << last;
  size_t loud = 0;
  for (size_t p = LEAD_BYTES; p < length; p += 2) loud += capture.bytes[p] | capture.bytes[p + 1];
  EXPECT_GT(loud, 0u);
}

TEST_F(AudioOutputTest, AWriterThatFellBehindCatchesUpWithoutSkippingABlock) {
  const std::vector<uint8_t> song = everyEffectSong();
  const std::vector<uint8_t> rendered = renderedBytes(song, 8.0f);
  const size_t stallAt = LEAD_BYTES + 2 * BYTES_PER_SECOND;
  const size_t length = LEAD_BYTES + 6 * BYTES_PER_SECOND;

  std::unique_ptr<Player> player = seededPlayer(song);
  // Held off while 0.8 s of sound plays, more than its lead, the writer lets the play
  // position overtake its write cursor. Read after the unlock, heldBytes is at least what
  // played while it was held.
  size_t heldBytes = 0;
  play(*player, length, stallAt, [&] {
    lockOutput();
    const size_t atLock = capture.size();
    const bool held = capture.waitFor(atLock + BYTES_PER_SECOND * 8 / 10, 30s);
    unlockOutput();
    heldBytes = capture.size() - atLock;
    ASSERT_TRUE(held);
  });
  // The stretch the play position passed unwritten sounds stale; afterwards every byte is
  // again the render's byte at the same place, so the writer went on where it stopped.
  auto [first, last] = mismatchRange(capture.bytes, rendered, length);
  ASSERT_LT(first, length) << "the stall should have been heard";
  EXPECT_GE(first, stallAt);
  EXPECT_LE(last - first, heldBytes);
  EXPECT_LE(last, length - 2 * BYTES_PER_SECOND);
}

TEST_F(AudioOutputTest, ARegisteredButStoppedPlayerYieldsSilentBlocks) {
  const std::vector<uint8_t> song = everyEffectSong();
  std::unique_ptr<Player> player = seededPlayer(song);
  ASSERT_TRUE(openOutput(RATE));
  addPlayer(player.get());
  ASSERT_TRUE(capture.waitFor(BYTES_PER_SECOND + LEAD_BYTES, 30s));
  closeOutput();
  EXPECT_FALSE(player->playing);
  EXPECT_EQ(player->playTime, 0.0f);
  EXPECT_TRUE(std::all_of(capture.bytes.begin(), capture.bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(AudioOutputTest, ABlockAcrossTheBufferEndIsSplitAndTheCursorWraps) {
  ASSERT_TRUE(openOutput(RATE));
  lockOutput();  // the writer waits; with the buffer stopped it would write nothing anyway
  ASSERT_EQ(platformStopSound(audioOutput.buffer), SOUND_OK);
  uint8_t block[OUTPUT_BLOCK_BYTES];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
  audioOutput.writeCursor = BUFFER_BYTES - 1000;
  EXPECT_TRUE(writeBlock(block, sizeof block));
  EXPECT_EQ(audioOutput.writeCursor, OUTPUT_BLOCK_BYTES - 1000);

  void* whole = nullptr;
  void* none = nullptr;
  uint32_t wholeBytes = 0, noneBytes = 0;
  ASSERT_EQ(platformLockSound(audioOutput.buffer, 0, BUFFER_BYTES, &whole, &wholeBytes, &none, &noneBytes),
            SOUND_OK);
  ASSERT_EQ(wholeBytes, BUFFER_BYTES);
  const uint8_t* bytes = static_cast<const uint8_t*>(whole);
  EXPECT_EQ(std::memcmp(bytes + BUFFER_BYTES - 1000, block, 1000), 0);
  EXPECT_EQ(std::memcmp(bytes, block + 1000, OUTPUT_BLOCK_BYTES - 1000), 0);
  EXPECT_EQ(bytes[OUTPUT_BLOCK_BYTES - 1000], 0);
  platformUnlockSound(audioOutput.buffer, whole, wholeBytes, none, noneBytes);
  unlockOutput();
}

TEST_F(AudioOutputTest, RegistryFollowsAddAndRemoveAndIsReleasedAtExit) {
  EXPECT_EQ(audioOutput.players.elementSize, sizeof(Player*));
  EXPECT_EQ(audioOutput.device, nullptr);
  EXPECT_EQ(audioOutput.thread, nullptr);
  auto first = std::make_unique<Player>();
  auto second = std::make_unique<Player>();
  auto stranger = std::make_unique<Player>();
  ASSERT_TRUE(openOutput(RATE));
  addPlayer(first.get());
  addPlayer(second.get());
  EXPECT_EQ(first->tables.sampleRate, RATE);
  Player** registered = elements<Player*>(audioOutput.players);
  ASSERT_EQ(audioOutput.players.count, 2u);
  EXPECT_EQ(registered[0], first.get());
  EXPECT_EQ(registered[1], second.get());

  removePlayer(stranger.get());
  ASSERT_EQ(audioOutput.players.count, 2u);
  EXPECT_EQ(registered[0], first.get());
  EXPECT_EQ(registered[1], second.get());
  removePlayer(first.get());
  ASSERT_EQ(audioOutput.players.count, 1u);
  EXPECT_EQ(registered[0], second.get());

  closeOutput();
  EXPECT_EQ(audioOutput.players.count, 1u);  // the registry outlives the device
  runExitFunctions();
  EXPECT_EQ(audioOutput.players.data, nullptr);
  EXPECT_EQ(audioOutput.players.count, 0u);
}

TEST_F(AudioOutputTest, WithoutADeviceTheOutputStaysClosedAndPlayersStillGetTheRate) {
  platformUseSoundSink(nullptr, nullptr);
  setenv("ALSA_CONFIG_PATH", BR_SOURCE_DIR "/tests/fixtures/alsa_no_device.conf", 1);
  auto player = std::make_unique<Player>();
  EXPECT_FALSE(openOutput(RATE));
  addPlayer(player.get());
  EXPECT_EQ(player->tables.sampleRate, RATE);
  EXPECT_EQ(audioOutput.thread, nullptr);
  closeOutput();
  EXPECT_EQ(audioOutput.device, nullptr);
  unsetenv("ALSA_CONFIG_PATH");
}

size_t threadCount() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

bool rendersWithin(Player& player, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    lockOutput();
    bool rendered = player.playTime > 0.0f;
    unlockOutput();
    if (rendered) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
}

TEST_F(AudioOutputTest, OpenPlayStopAndCloseFiftyTimesNeitherHangNorLeak) {
  const std::vector<uint8_t> song = everyEffectSong();
  std::unique_ptr<Player> player = seededPlayer(song);
  auto cycle = [&] {
    ASSERT_TRUE(openOutput(RATE));
    addPlayer(player.get());
    startOutputPlayback(player.get(), 0.0f);
    // Until the writer has rendered a block, so each cycle is a real one.
    ASSERT_TRUE(rendersWithin(*player, 10s));
    stopOutputPlayback(player.get());
    removePlayer(player.get());
    closeOutput();
  };
  cycle();  // the registry's storage and the effect states are made once and kept
  const size_t threads = threadCount();
  heap_counter::Window window;
  for (int i = 0; i < 50; ++i) cycle();
  window.close();
  EXPECT_EQ(window.allocations(), window.frees());
  EXPECT_EQ(threadCount(), threads);
  EXPECT_EQ(audioOutput.thread, nullptr);
  EXPECT_EQ(audioOutput.buffer, nullptr);
}

}  // namespace
