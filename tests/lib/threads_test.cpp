// The library's promise for threads (include/brplayer.h): players on several threads at
// once, one player's calls from several threads taking turns, a close that waits for the
// call in progress, progress callbacks of their own callers; and handles that never
// repeat. `make test-threads` runs these under ThreadSanitizer, `make test-sanitize`
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "../../include/brplayer.h"
#include "support/song_builder.h"

namespace {

constexpr uint64_t SEED = 5;

// Four seconds of notes on two instruments: a few hundred blocks.
const std::vector<uint8_t>& shortSong() {
  static const std::vector<uint8_t> song = [] {
    TestTrack lead = neutralTrack();
    TestTrack bass = neutralTrack();
    for (uint32_t tick = 0; tick < 32; tick += 2) addNote(lead, tick, 1, 60 + tick % 12);
    for (uint32_t tick = 0; tick < 32; tick += 8) addNote(bass, tick, 4, 36);
    return buildSong(120, {lead, bass});
  }();
  return song;
}

br_player openShortSong(uint64_t seed = SEED) {
  br_player player = 0;
  EXPECT_EQ(br_open(shortSong().data(), static_cast<uint32_t>(shortSong().size()), BR_SEEDED,
                    seed, &player),
            BR_OK);
  return player;
}

uint32_t blocksOf(br_player player) {
  br_song_info info = {};
  EXPECT_EQ(br_song_info_of(player, &info), BR_OK);
  return info.blocks;
}

// br_render's whole song in pieces of `piece` frames.
std::vector<int16_t> renderAll(br_player player, uint32_t piece) {
  const uint64_t frames = static_cast<uint64_t>(blocksOf(player)) * BR_BLOCK_FRAMES;
  std::vector<int16_t> pcm(frames * 2);
  for (uint64_t done = 0; done < frames; done += piece) {
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(piece, frames - done));
    EXPECT_EQ(br_render(player, pcm.data() + done * 2, take), BR_OK);
  }
  return pcm;
}

TEST(BrPlayerThreads, PlayersOpenAndCloseOnEveryThreadAtOnce) {
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 400;
  const uint8_t bad[] = {1, 0};
  std::atomic<int> failures{0};
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < ROUNDS; ++round) {
        // A good player answers as its own; a failed one keeps its handle until closed.
        br_player player = openShortSong(SEED + t);
        br_player failed = 0;
        br_sync sync;
        const bool right = br_open(bad, sizeof bad, 0, 0, &failed) == BR_ERROR_BAD_SONG &&
                           blocksOf(player) > 0 && br_sync_at(player, 1, 0, &sync) == BR_OK &&
                           br_sync_at(failed, 0, 0, &sync) == BR_ERROR_FAILED &&
                           br_close(player) == BR_OK && br_close(failed) == BR_OK &&
                           br_close(player) == BR_ERROR_CLOSED &&
                           br_sync_at(failed, 0, 0, &sync) == BR_ERROR_CLOSED;
        if (!right) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// Each caller's context gets its own player's progress, and none after its call returned.
TEST(BrPlayerThreads, PrerendersOnTwoThreadsReportToTheirOwnCallers) {
  struct Progress {
    br_player player;
    uint32_t blocks;
    uint32_t calls = 0;
    uint32_t lastDone = 0;
    bool wrongTotal = false;
  };
  // A callback after the call returned reads freed memory: the sanitizer reports it.
  std::unique_ptr<Progress> progress[2];
  for (auto& each : progress) {
    each = std::make_unique<Progress>();
    each->player = openShortSong();
    each->blocks = blocksOf(each->player);
  }
  auto report = [](void* context, uint32_t done, uint32_t total) {
    Progress& mine = *static_cast<Progress*>(context);
    ++mine.calls;
    mine.lastDone = done;
    if (total != mine.blocks) mine.wrongTotal = true;
  };
  std::latch start(2);
  std::vector<std::thread> threads;
  int32_t status[2] = {};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const int16_t* pcm = nullptr;
      uint64_t frames = 0;
      start.arrive_and_wait();
      status[t] = br_prerender(progress[t]->player, 2, report, progress[t].get(), &pcm, &frames);
      EXPECT_EQ(frames, static_cast<uint64_t>(progress[t]->blocks) * BR_BLOCK_FRAMES);
      const Progress seen = *progress[t];
      progress[t].reset();
      EXPECT_GT(seen.calls, 0u);
      EXPECT_EQ(seen.lastDone, seen.blocks);
      EXPECT_FALSE(seen.wrongTotal);
      br_close(seen.player);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(status[0], BR_OK);
  EXPECT_EQ(status[1], BR_OK);
}

// The sync and the position read on one thread while br_render renders on another: the
// render gives the bytes it gives alone, the position never goes back, and every block
// before the position has its levels.
TEST(BrPlayerThreads, TheSyncReadsWhileAnotherThreadRenders) {
  const br_player alone = openShortSong();
  const std::vector<int16_t> expected = renderAll(alone, 1000);
  br_close(alone);

  const br_player player = openShortSong();
  std::atomic<bool> done{false};
  std::vector<int16_t> rendered;
  std::thread renderer([&] {
    rendered = renderAll(player, 1000);
    done = true;
  });
  uint64_t last = 0;
  uint32_t reads = 0;
  bool backwards = false, levelsMissing = false, failed = false;
  while (!done) {
    uint64_t frame = 0;
    br_sync sync;
    br_bar_beat_tick at;
    failed |= br_position(player, &frame) != BR_OK;
    backwards |= frame < last;
    last = frame;
    if (frame > 0) {
      failed |= br_sync_at(player, 0, frame - 1, &sync) != BR_OK;
      levelsMissing |= sync.has_levels != 1;
    }
    failed |= br_frame_to_bar_beat_tick(player, frame, &at) != BR_OK;
    ++reads;
  }
  renderer.join();
  EXPECT_FALSE(failed);
  EXPECT_FALSE(backwards);
  EXPECT_FALSE(levelsMissing);
  EXPECT_EQ(rendered, expected);
  std::printf("sync reads during the render: %u\n", reads);
  br_close(player);
}

// A close from another thread waits for the render in progress; the renderer's next call
// is refused, not a read of freed memory.
TEST(BrPlayerThreads, ACloseDuringARenderEndsTheRendersCalls) {
  const br_player player = openShortSong();
  std::atomic<uint32_t> calls{0};
  int32_t last = BR_OK;
  std::thread renderer([&] {
    int16_t pcm[2 * 300];
    while ((last = br_render(player, pcm, 300)) == BR_OK) calls.fetch_add(1);
  });
  while (calls.load() < 20) std::this_thread::yield();
  EXPECT_EQ(br_close(player), BR_OK);
  renderer.join();
  EXPECT_EQ(last, BR_ERROR_CLOSED);
}

// The long renders let the player's calls in while they render, so a progress callback
// may ask its own player (and close it, which ends the render).
TEST(BrPlayerThreads, AProgressCallbackMayCallItsOwnPlayer) {
  struct Caller {
    br_player player;
    uint32_t closeAt;
    bool syncFailed = false;
    uint32_t callsAfterClose = 0;
    bool closed = false;
  };
  auto progress = [](void* context, uint32_t done, uint32_t) {
    Caller& caller = *static_cast<Caller*>(context);
    if (caller.closed) {
      ++caller.callsAfterClose;
      return;
    }
    br_sync sync;
    caller.syncFailed |= br_sync_at(caller.player, 0, 0, &sync) != BR_OK;
    if (done >= caller.closeAt) caller.closed = br_close(caller.player) == BR_OK;
  };
  for (bool levels : {false, true}) {
    Caller caller = {openShortSong(), 0};
    caller.closeAt = blocksOf(caller.player) / 2;
    const int16_t* pcm = nullptr;
    uint64_t frames = 0;
    const int32_t status = levels ? br_prepare_levels(caller.player, progress, &caller)
                                  : br_prerender(caller.player, 2, progress, &caller, &pcm, &frames);
    EXPECT_EQ(status, BR_ERROR_CLOSED) << (levels ? "levels" : "prerender");
    EXPECT_TRUE(caller.closed);
    EXPECT_FALSE(caller.syncFailed);
    EXPECT_EQ(caller.callsAfterClose, 0u);
  }
}

// Two seeded players rendering at once on two threads give each the bytes it gives
// alone: each draws from a random source of its own.
TEST(BrPlayerThreads, TwoSeededPlayersOnTwoThreadsRenderTheirOwnBytes) {
  std::vector<int16_t> alone[2], together[2];
  for (int t = 0; t < 2; ++t) {
    const br_player player = openShortSong(SEED + t);
    alone[t] = renderAll(player, 512);
    br_close(player);
  }
  std::latch start(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const br_player player = openShortSong(SEED + t);
      start.arrive_and_wait();
      together[t] = renderAll(player, 512);
      br_close(player);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(together[0], alone[0]);
  EXPECT_EQ(together[1], alone[1]);
}

// A slot's handles never come back: past the generations a handle has room for, the
// slot retires. Failed opens are the quickest way through them (a handle each, no song).
TEST(BrPlayerHandles, AClosedHandleNeverNamesALaterPlayer) {
  constexpr uint32_t GENERATIONS = 1u << 23;
  const uint8_t bad[] = {1, 0};
  br_player stale = 0;
  ASSERT_EQ(br_open(bad, sizeof bad, 0, 0, &stale), BR_ERROR_BAD_SONG);
  ASSERT_EQ(br_close(stale), BR_OK);
  uint32_t repeats = 0, refused = 0;
  for (uint32_t i = 0; i < GENERATIONS; ++i) {
    br_player player = 0;
    if (br_open(bad, sizeof bad, 0, 0, &player) != BR_ERROR_BAD_SONG || player <= 0) ++refused;
    if (player == stale) ++repeats;
    br_close(player);
  }
  EXPECT_EQ(repeats, 0u);
  EXPECT_EQ(refused, 0u);
  const br_player later = openShortSong();
  EXPECT_NE(later, stale);
  EXPECT_EQ(br_close(stale), BR_ERROR_CLOSED);
  EXPECT_GT(blocksOf(later), 0u);
  EXPECT_EQ(br_close(later), BR_OK);
}

}  // namespace
